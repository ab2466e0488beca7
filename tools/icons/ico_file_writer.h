#pragma once

#include <QByteArray>
#include <QImage>
#include <QVector>

// Packs several square renderings of one picture into a Windows icon file.
// Sizes below 128 px are stored as 32-bit DIBs, which every reader (Windows
// XP, Qt's ico plugin) accepts; larger ones as PNG, as Windows expects them.
class IcoFileWriter
{
public:
    static constexpr int kPngMinSizePx = 128;
    static constexpr int kMaxSizePx = 256;

    // Empty when an image is not square, or larger than kMaxSizePx.
    static QByteArray encode(const QVector<QImage> &images);

private:
    static QByteArray dibEntry(const QImage &image);
    static QByteArray pngEntry(const QImage &image);
};

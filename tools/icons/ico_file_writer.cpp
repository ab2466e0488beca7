/*
 * Builds a Windows icon file in memory from square images. encode() checks the images, turns each
 * into a PNG or a bitmap depending on its size, and then writes the header, the directory and the
 * image data. The directory holds offsets computed in advance, so the data must follow in the same
 * order and without gaps.
 */
#include "ico_file_writer.h"

#include <QBuffer>
#include <QDataStream>

namespace {

constexpr int kIconDirBytes = 6;
// Both sizes must match what encode() streams, as the offsets are computed from them.
constexpr int kDirEntryBytes = 16;
constexpr int kBitmapInfoHeaderBytes = 40;
constexpr quint16 kIconResourceType = 1;
constexpr quint16 kBitsPerPixel = 32;

// A width of 16 needs 4 bytes, 48 needs 8.
int maskRowBytes(int width)
{
    // 1 bit per pixel, rows padded to whole 32-bit words
    return ((width + 31) / 32) * 4;
}

}  // namespace

// Expects a square image and takes its width for both sides. At 16 px the entry has 40 header
// bytes, 1024 of pixels and 64 of mask.
QByteArray IcoFileWriter::dibEntry(const QImage &image)
{
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    const int size = argb.width();
    QByteArray out;
    QDataStream ds(&out, QIODevice::WriteOnly);
    ds.setByteOrder(QDataStream::LittleEndian);
    const quint32 pixelBytes = quint32(size) * quint32(size) * 4;
    const quint32 maskBytes = quint32(maskRowBytes(size)) * quint32(size);
    ds << quint32(kBitmapInfoHeaderBytes) << qint32(size)
       << qint32(size * 2)  // the colour rows and the mask rows
       << quint16(1) << kBitsPerPixel << quint32(0) << quint32(pixelBytes + maskBytes)
       << qint32(0) << qint32(0) << quint32(0) << quint32(0);
    for (int y = size - 1; y >= 0; --y) {  // DIB rows run bottom-up
        const auto *line = reinterpret_cast<const QRgb *>(argb.constScanLine(y));
        for (int x = 0; x < size; ++x)
            ds << quint8(qBlue(line[x])) << quint8(qGreen(line[x])) << quint8(qRed(line[x]))
               << quint8(qAlpha(line[x]));
    }
    // The alpha channel carries the transparency; old readers still want a
    // mask, so transparent pixels are marked there as well.
    for (int y = size - 1; y >= 0; --y) {
        const auto *line = reinterpret_cast<const QRgb *>(argb.constScanLine(y));
        QByteArray row(maskRowBytes(size), '\0');
        // The leftmost pixel is the highest bit: x = 10 sets 0x20 in byte 1.
        for (int x = 0; x < size; ++x)
            if (qAlpha(line[x]) == 0)
                row[x / 8] = char(row[x / 8] | (0x80 >> (x % 8)));
        // Written raw, since << would put a length before the bytes.
        ds.writeRawData(row.constData(), row.size());
    }
    return out;
}

QByteArray IcoFileWriter::pngEntry(const QImage &image)
{
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    image.convertToFormat(QImage::Format_ARGB32).save(&buffer, "PNG");
    return out;
}

// Returns an empty array if the list is empty or any image is null, not square or too large; no
// image is skipped silently.
QByteArray IcoFileWriter::encode(const QVector<QImage> &images)
{
    QVector<QByteArray> entries;
    for (const QImage &image : images) {
        if (image.isNull() || image.width() != image.height() || image.width() > kMaxSizePx)
            return {};
        entries.append(image.width() >= kPngMinSizePx ? pngEntry(image) : dibEntry(image));
    }
    if (entries.isEmpty())
        return {};

    QByteArray out;
    QDataStream ds(&out, QIODevice::WriteOnly);
    ds.setByteOrder(QDataStream::LittleEndian);
    ds << quint16(0) << kIconResourceType << quint16(entries.size());
    // The first image starts right after the directory, with two images at 6 + 2 * 16 = 38.
    quint32 offset = quint32(kIconDirBytes + kDirEntryBytes * entries.size());
    for (int i = 0; i < entries.size(); ++i) {
        const int size = images[i].width();
        // a stored 0 means 256 px
        ds << quint8(size % 256) << quint8(size % 256) << quint8(0) << quint8(0) << quint16(1)
           << kBitsPerPixel << quint32(entries[i].size()) << offset;
        offset += quint32(entries[i].size());
    }
    for (const QByteArray &entry : entries)
        ds.writeRawData(entry.constData(), entry.size());
    return out;
}

#pragma once

#include <QImage>
#include <QString>
#include <QVector>

// The program's icons, drawn with vector shapes on a 32 x 32 unit grid so
// every size comes from the same drawing. Flat colours, thick strokes and
// no text keep them readable at 16 px.
class IconPainter
{
public:
    static constexpr int kGridUnits = 32;

    struct Icon
    {
        QString fileName;  // the name under res/image
        void (*draw)(class QPainter &);
    };

    static const QVector<Icon> &icons();
    static const Icon *find(const QString &fileName);

    // One rendering on a transparent square of sizePx pixels.
    static QImage render(const Icon &icon, int sizePx);
};

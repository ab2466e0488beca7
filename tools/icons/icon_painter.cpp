/*
 * Paints the icons and looks them up by file name. render() clears a square image, scales a
 * painter from grid units to pixels and hands it to the icon's draw function, which is a plain
 * function pointer taken from the table in icons(). The draw functions build their pictures from
 * the small helpers at the top, back to front, so the order of calls decides what covers what. Pen
 * and brush live in the shared painter and stay as the last helper left them, so a step that needs
 * its own must set them first.
 */
#include "icon_painter.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QtMath>

namespace {

// Palette shared by all icons; orange and green match the busy and success
// colours of the status texts.
const QColor kBlue(0x1e, 0x78, 0xd2);
const QColor kGreen(0x1f, 0x9d, 0x3a);
const QColor kRed(0xd3, 0x2f, 0x2f);
const QColor kOrange(0xff, 0x64, 0x00);
const QColor kYellow(0xf9, 0xb2, 0x1b);
const QColor kPurple(0x7b, 0x3f, 0xb5);
const QColor kSlate(0x45, 0x55, 0x64);
const QColor kGrey(0x9a, 0xa5, 0xb0);
const QColor kPaper(0xfa, 0xfa, 0xfa);

// In grid units, so it scales with the picture: 0.75 px wide at 16 px, 12 px at 256 px.
constexpr qreal kOutlineUnits = 1.5;

// The outline is a darker shade of the fill, so a shape needs only one colour from the palette.
QPen outlinePen(const QColor &fill)
{
    return QPen(fill.darker(150), kOutlineUnits, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
}

// Round caps lengthen a line by half its width at both ends, which counts when a stroke must stay
// inside a shape.
QPen linePen(const QColor &colour, qreal width)
{
    return QPen(colour, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
}

// Corners are listed once, without repeating the first. Closing the subpath draws the last edge
// and gives the start corner a round join like the others.
QPainterPath polygon(std::initializer_list<QPointF> corners)
{
    QPainterPath path;
    path.addPolygon(QPolygonF(QVector<QPointF>(corners)));
    path.closeSubpath();
    return path;
}

// Leaves its outline pen and fill brush set on the painter. The stroke is centred on the path, so
// the shape grows by 0.75 units on each side.
void fillShape(QPainter &p, const QPainterPath &path, const QColor &fill)
{
    p.setPen(outlinePen(fill));
    p.setBrush(fill);
    p.drawPath(path);
}

void disc(QPainter &p, const QPointF &centre, qreal radius, const QColor &fill)
{
    QPainterPath path;
    path.addEllipse(centre, radius, radius);
    fillShape(p, path, fill);
}

void polyline(QPainter &p, const QVector<QPointF> &points, const QPen &pen)
{
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    p.drawPolyline(points.constData(), points.size());
}

// The scale applies to the offsets and the stroke alike. Unscaled, the mark runs from 5 above the
// centre to 4 below it, so callers pass a centre half a unit low: 16.5 at scale 1.05 puts its
// middle at 15.975.
void checkMark(QPainter &p, const QPointF &centre, qreal scale, const QColor &colour)
{
    const QPointF c = centre;
    polyline(p, {c + QPointF(-6, 0) * scale, c + QPointF(-2, 4) * scale, c + QPointF(6, -5) * scale},
             linePen(colour, 3.5 * scale));
}

// half is half the side of the square whose diagonals are drawn; the caps reach beyond it.
void cross(QPainter &p, const QPointF &centre, qreal half, const QColor &colour, qreal width)
{
    p.setPen(linePen(colour, width));
    p.drawLine(centre + QPointF(-half, -half), centre + QPointF(half, half));
    p.drawLine(centre + QPointF(-half, half), centre + QPointF(half, -half));
}

// A sheet with a folded corner; the content is drawn by the caller.
void document(QPainter &p)
{
    const QPainterPath sheet = polygon({{6, 2.5}, {19, 2.5}, {26, 9.5}, {26, 29.5}, {6, 29.5}});
    p.setPen(linePen(kSlate, kOutlineUnits));
    p.setBrush(kPaper);
    p.drawPath(sheet);
    // The fold shares the sheet's cut edge from (19, 2.5) to (26, 9.5), so both polygons must
    // change together. It is stroked with the pen set for the sheet.
    const QPainterPath fold = polygon({{19, 2.5}, {19, 9.5}, {26, 9.5}});
    p.setBrush(kGrey);
    p.drawPath(fold);
}

// A two-pin plug seen from the side, pins up.
void plug(QPainter &p, const QColor &body)
{
    // The pins come first so that the shell's outline covers their lower ends. The plug is centred
    // on x = 15, not 16.
    p.setPen(outlinePen(kGrey));
    p.setBrush(kGrey);
    p.drawRect(QRectF(9.5, 2.5, 3, 7));
    p.drawRect(QRectF(17.5, 2.5, 3, 7));
    QPainterPath shell;
    shell.addRoundedRect(QRectF(5, 9.5, 20, 10), 2.5, 2.5);
    fillShape(p, shell, body);
    const QPainterPath neck = polygon({{9.5, 19.5}, {20.5, 19.5}, {17.5, 24}, {12.5, 24}});
    fillShape(p, neck, body);
    // The cord ends at y = 30, and its round cap takes it to 31.5, just inside the grid.
    p.setPen(linePen(body.darker(150), 3));
    p.drawLine(QPointF(15, 24), QPointF(15, 30));
}

// A round badge in the lower right corner, over the main picture.
void badge(QPainter &p, const QColor &fill)
{
    // The paper ring sets the badge off from the picture below, so the badge must be drawn after
    // that picture. It covers radius 6.5 to 8.5, which leaves 6.5 units for the sign inside.
    p.setPen(QPen(kPaper, 2));
    p.setBrush(fill);
    p.drawEllipse(QPointF(24, 24), 7.5, 7.5);
}

// tip is a point inside the head, not its foremost corner: the head reaches 0.6 of size ahead of
// it and 0.5 behind. With size 9 that is 5.4 ahead, 4.5 behind and 6.75 to either side, so the
// base overlaps the line the head sits on.
void arrowHead(QPainter &p, const QPointF &tip, qreal angleDeg, qreal size, const QColor &colour)
{
    // angleDeg is the direction the arrow travels, y axis pointing down
    const qreal a = qDegreesToRadians(angleDeg);
    const QPointF dir(qCos(a), qSin(a));
    // dir turned by a quarter, giving the axis on which the two rear corners lie.
    const QPointF side(-dir.y(), dir.x());
    const QPainterPath head = polygon({tip + dir * size * 0.6,
                                       tip - dir * size * 0.5 + side * size * 0.75,
                                       tip - dir * size * 0.5 - side * size * 0.75});
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    p.drawPath(head);
}

// Concentric arcs of a radio signal around centre, spanning spanDeg
// degrees around the upward direction.
void radioWaves(QPainter &p, const QPointF &centre, const QVector<qreal> &radii, qreal spanDeg,
                const QPen &pen)
{
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    for (qreal r : radii) {
        const QRectF box(centre.x() - r, centre.y() - r, 2 * r, 2 * r);
        // drawArc counts in sixteenths of a degree, counter-clockwise from three o'clock, so 90 is
        // straight up. A span of 90 starts at 45 degrees (720) and runs for 1440.
        p.drawArc(box, int((90 - spanDeg / 2) * 16), int(spanDeg * 16));
    }
}

void drawBlank(QPainter &p)
{
    p.setPen(linePen(kGrey, 2));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(QPointF(16, 16), 10, 10);
}

void drawSel(QPainter &p)
{
    disc(p, QPointF(16, 16), 13, kGreen);
    checkMark(p, QPointF(16.5, 16.5), 1.1, kPaper);
}

void drawChip(QPainter &p)
{
    p.setPen(Qt::NoPen);
    p.setBrush(kGrey);
    for (int i = 0; i < 4; ++i) {
        // Centre line of a pin: 8.5, 13, 17.5 and 22, used as x for the top and bottom rows and as
        // y for the sides. The pins reach one unit under the body, which is drawn later and hides
        // their inner ends.
        const qreal at = 8.5 + i * 4.5;
        p.drawRect(QRectF(at - 1.25, 2, 2.5, 5));
        p.drawRect(QRectF(at - 1.25, 25, 2.5, 5));
        p.drawRect(QRectF(2, at - 1.25, 5, 2.5));
        p.drawRect(QRectF(25, at - 1.25, 5, 2.5));
    }
    QPainterPath body;
    body.addRoundedRect(QRectF(6, 6, 20, 20), 2.5, 2.5);
    fillShape(p, body, kSlate);
    // fillShape left its outline pen set; without this the dot would get a rim.
    p.setPen(Qt::NoPen);
    p.setBrush(kPaper);
    p.drawEllipse(QPointF(10.5, 10.5), 1.8, 1.8);
}

void drawClose(QPainter &p)
{
    plug(p, kSlate);
    badge(p, kRed);
    cross(p, QPointF(24, 24), 3, kPaper, 2.5);
}

void drawDataFile(QPainter &p)
{
    document(p);
    p.setPen(Qt::NoPen);
    p.setBrush(kBlue);
    // rows of blocks standing for bytes
    const qreal rows[][4] = {{9.5, 4, 15.5, 7}, {9.5, 7, 18.5, 4}, {9.5, 3, 14.5, 8}, {9.5, 6, 17.5, 5}};
    // A row holds x and width of its two blocks. In the first, 9.5 + 4 ends at 13.5 and 15.5 + 7
    // at 22.5; the rows all keep a gap of 2 and end at 22.5, so they line up on the right.
    for (int i = 0; i < 4; ++i) {
        const qreal y = 12.5 + i * 4;
        p.drawRect(QRectF(rows[i][0], y, rows[i][1], 2.5));
        p.drawRect(QRectF(rows[i][2], y, rows[i][3], 2.5));
    }
}

void drawEditFile(QPainter &p)
{
    document(p);
    p.setPen(linePen(kGrey, 2));
    p.drawLine(QPointF(10, 13), QPointF(20, 13));
    p.drawLine(QPointF(10, 17.5), QPointF(17, 17.5));
    // pencil across the lower right corner
    p.save();
    // The pencil is laid out along the x axis around its own origin. Turning by -45 degrees points
    // that axis to the upper right, so the tip at (9, 0) lands near (27.4, 14.6). restore() then
    // brings back the unrotated grid.
    p.translate(21, 21);
    p.rotate(-45);
    QPainterPath pencil;
    pencil.addRect(QRectF(-9, -2.5, 13, 5));
    fillShape(p, pencil, kOrange);
    const QPainterPath tip = polygon({{4, -2.5}, {9, 0}, {4, 2.5}});
    fillShape(p, tip, kSlate);
    p.restore();
}

void drawFile(QPainter &p)
{
    document(p);
    p.setPen(linePen(kSlate, 2));
    // The last line is shorter, like the end of a paragraph.
    for (int i = 0; i < 4; ++i)
        p.drawLine(QPointF(10, 13 + i * 4.5), QPointF(i == 3 ? 17 : 22, 13 + i * 4.5));
}

void drawHelp(QPainter &p)
{
    disc(p, QPointF(16, 16), 13.5, kBlue);
    QPainterPath question;
    question.moveTo(11.2, 12);
    // arcTo takes whole degrees, unlike drawArc. The arc starts at the left, runs clockwise over
    // the top and ends 20 degrees past the lowest point's right side, near (17.6, 16.1), from
    // where the line leads down to the stem's end.
    question.arcTo(QRectF(11.2, 6.8, 9.6, 9.6), 180, -250);
    question.lineTo(16, 18.8);
    p.setPen(linePen(kPaper, 3.4));
    p.setBrush(Qt::NoBrush);
    p.drawPath(question);
    p.setPen(Qt::NoPen);
    p.setBrush(kPaper);
    p.drawEllipse(QPointF(16, 24), 2.1, 2.1);
}

void drawLanguage(QPainter &p)
{
    disc(p, QPointF(16, 16), 13.5, kBlue);
    p.setPen(linePen(kPaper, 1.8));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(QPointF(16, 16), 5.5, 12.5);
    p.drawLine(QPointF(16, 3.5), QPointF(16, 28.5));
    p.drawLine(QPointF(3, 16), QPointF(29, 16));
    // At 6.5 units from the centre the disc is about 11.8 wide to each side; the line takes 10
    // plus its cap and stays inside.
    p.drawLine(QPointF(6, 9.5), QPointF(26, 9.5));
    p.drawLine(QPointF(6, 22.5), QPointF(26, 22.5));
}

void drawLoad(QPainter &p)
{
    const QPainterPath back =
        polygon({{3, 7}, {11, 7}, {13.5, 9.5}, {25, 9.5}, {25, 26}, {3, 26}});
    // The darker back goes first; the front shares its bottom edge and leans right over it.
    fillShape(p, back, kYellow.darker(115));
    const QPainterPath front = polygon({{8, 14}, {30, 14}, {25, 26}, {3, 26}});
    fillShape(p, front, kYellow);
}

void drawOpen(QPainter &p)
{
    plug(p, kSlate);
    badge(p, kGreen);
    p.setPen(linePen(kPaper, 2.5));
    p.drawLine(QPointF(24, 20.5), QPointF(24, 27.5));
    p.drawLine(QPointF(20.5, 24), QPointF(27.5, 24));
}

void drawOta(QPainter &p)
{
    // an antenna on a mast, sending on both sides
    p.setPen(linePen(kSlate, 3));
    p.drawLine(QPointF(16, 14), QPointF(16, 29));
    p.drawLine(QPointF(11, 29), QPointF(21, 29));
    disc(p, QPointF(16, 12), 3.2, kPurple);
    const QPen wave = linePen(kPurple, 2.6);
    // disc() replaced the pen after the mast was drawn.
    p.setPen(wave);
    p.setBrush(Qt::NoBrush);
    for (qreal r : {7.0, 12.5}) {
        const QRectF box(16 - r, 12 - r, 2 * r, 2 * r);
        // 80 degrees centred on three o'clock, then the same around nine o'clock (140 to 220).
        // radioWaves() does not fit here, as it opens upwards.
        p.drawArc(box, -40 * 16, 80 * 16);
        p.drawArc(box, 140 * 16, 80 * 16);
    }
}

void drawParam(QPainter &p)
{
    const qreal knobs[] = {21, 10, 16};
    for (int i = 0; i < 3; ++i) {
        const qreal y = 7 + i * 9;
        // Set again in each round, because disc() leaves the knob's outline pen behind.
        p.setPen(linePen(kSlate, 2.5));
        p.drawLine(QPointF(4, y), QPointF(28, y));
        disc(p, QPointF(knobs[i], y), 3.8, kBlue);
    }
}

void drawProgram(QPainter &p)
{
    QPainterPath window;
    window.addRoundedRect(QRectF(2.5, 4.5, 27, 23), 3, 3);
    fillShape(p, window, kSlate);
    p.setPen(Qt::NoPen);
    p.setBrush(kBlue);
    p.drawRect(QRectF(3.5, 5.5, 25, 4.5));
    polyline(p, {QPointF(8, 14), QPointF(13, 18), QPointF(8, 22)}, linePen(kPaper, 2.6));
    p.setPen(linePen(kPaper, 2.6));
    p.drawLine(QPointF(16, 22.5), QPointF(24, 22.5));
}

void drawProhibit(QPainter &p)
{
    p.setPen(linePen(kRed, 4));
    p.setBrush(kPaper);
    p.drawEllipse(QPointF(16, 16), 12, 12);
    // The ends lie 8.5 units from the centre on both axes, about 12.02 along the diagonal, so they
    // fall on the middle of the ring and the caps vanish in it.
    p.drawLine(QPointF(7.5, 7.5), QPointF(24.5, 24.5));
}

void drawRemove(QPainter &p)
{
    p.setPen(linePen(kSlate, 2));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(QRectF(12.5, 2.5, 7, 4), 1.5, 1.5);
    QPainterPath lid;
    lid.addRoundedRect(QRectF(5, 6, 22, 3.5), 1.5, 1.5);
    fillShape(p, lid, kRed);
    const QPainterPath bin = polygon({{7.5, 11}, {24.5, 11}, {22.5, 29.5}, {9.5, 29.5}});
    fillShape(p, bin, kRed);
    p.setPen(linePen(kPaper, 2));
    // A braced list in a range-for needs a single element type, so 16.0 must keep its decimal
    // point.
    for (qreal x : {12.5, 16.0, 19.5})
        p.drawLine(QPointF(x, 14.5), QPointF(x, 26));
}

void drawRun(QPainter &p)
{
    // two arrows chasing each other: busy
    const QRectF box(5, 5, 22, 22);
    p.setPen(linePen(kOrange, 3.6));
    p.setBrush(Qt::NoBrush);
    // Two arcs of 130 degrees leave gaps of 50, into which the heads at 150 and 330 degrees point.
    p.drawArc(box, 20 * 16, 130 * 16);
    p.drawArc(box, 200 * 16, 130 * 16);
    // Takes angles as drawArc does; the sine is subtracted because y grows downwards. 150 degrees
    // gives about (6.5, 10.5), the end of the first arc.
    const auto onCircle = [](qreal deg) {
        const qreal a = qDegreesToRadians(deg);
        return QPointF(16 + 11 * qCos(a), 16 - 11 * qSin(a));
    };
    // the heads point along the turning direction: counter-clockwise on
    // screen, which at angle a of the circle is the screen direction 270 - a
    arrowHead(p, onCircle(150), 270 - 150, 9, kOrange);
    arrowHead(p, onCircle(330), 270 - 330, 9, kOrange);
}

void drawSaveCfg(QPainter &p)
{
    const QPainterPath body =
        polygon({{3.5, 3.5}, {23.5, 3.5}, {28.5, 8.5}, {28.5, 28.5}, {3.5, 28.5}});
    fillShape(p, body, kBlue);
    p.setPen(Qt::NoPen);
    p.setBrush(kPaper);
    p.drawRect(QRectF(8, 17, 16, 11));
    p.setBrush(kSlate);
    p.drawRect(QRectF(9, 3.5, 12, 8));
    p.setBrush(kPaper);
    p.drawRect(QRectF(16.5, 5, 2.8, 5));
    p.setPen(linePen(kGrey, 1.5));
    p.drawLine(QPointF(11, 21), QPointF(21, 21));
    p.drawLine(QPointF(11, 24.5), QPointF(21, 24.5));
}

void drawSelect(QPainter &p)
{
    QPainterPath box;
    box.addRoundedRect(QRectF(4, 4, 24, 24), 4, 4);
    fillShape(p, box, kBlue);
    checkMark(p, QPointF(16, 16.5), 1.05, kPaper);
}

void drawSetting(QPainter &p)
{
    QPainterPath gear;
    constexpr int kTeeth = 8;
    constexpr qreal kOuter = 14;
    constexpr qreal kInner = 10.5;
    for (int i = 0; i < kTeeth * 4; ++i) {
        // each tooth: rise, top, fall, gap, a quarter of a tooth's angle each
        const qreal a = qDegreesToRadians(360.0 * i / (kTeeth * 4) - 11.25 / 2);
        // For i = 0 to 3 the radii are 10.5, 14, 14, 10.5, at -5.625, 5.625, 16.875 and 28.125
        // degrees. The 11.25 above is the step for eight teeth, 360 / 32, and does not follow
        // kTeeth.
        const qreal r = (i % 4 == 1 || i % 4 == 2) ? kOuter : kInner;
        const QPointF pt(16 + r * qCos(a), 16 + r * qSin(a));
        if (i == 0)
            gear.moveTo(pt);
        else
            gear.lineTo(pt);
    }
    gear.closeSubpath();
    gear.addEllipse(QPointF(16, 16), 4.5, 4.5);
    // The odd-even rule leaves the inner circle as a transparent hole, and fillShape outlines its
    // rim too.
    gear.setFillRule(Qt::OddEvenFill);
    fillShape(p, gear, kSlate);
}

void drawStart(QPainter &p)
{
    disc(p, QPointF(16, 16), 13.5, kGreen);
    // The corners' mean x is 16, so the triangle looks centred in the disc. The pen in the fill
    // colour only rounds its corners.
    const QPainterPath play = polygon({{12.5, 9}, {23, 16}, {12.5, 23}});
    p.setPen(linePen(kPaper, 1.5));
    p.setBrush(kPaper);
    p.drawPath(play);
}

void drawUnselect(QPainter &p)
{
    p.setPen(linePen(kSlate, 2.5));
    p.setBrush(kPaper);
    // With half the pen added, the box spans 3.25 to 28.75, the same as in drawSelect, so
    // switching between the two does not change the size.
    p.drawRoundedRect(QRectF(4.5, 4.5, 23, 23), 4, 4);
}

void drawWarn(QPainter &p)
{
    const QPainterPath triangle = polygon({{16, 2.5}, {30, 28.5}, {2, 28.5}});
    p.setPen(QPen(kYellow.darker(140), 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(kYellow);
    p.drawPath(triangle);
    p.setPen(linePen(kSlate, 3.4));
    p.drawLine(QPointF(16, 11), QPointF(16, 19));
    p.setPen(Qt::NoPen);
    p.setBrush(kSlate);
    p.drawEllipse(QPointF(16, 24), 2, 2);
}

void drawLogo(QPainter &p)
{
    // The gradient's end points are in grid units and scale with the painter, so the colours run
    // from corner to corner at any size.
    QLinearGradient sky(0, 0, 32, 32);
    sky.setColorAt(0, kBlue.lighter(120));
    sky.setColorAt(1, kPurple);
    QPainterPath tile;
    tile.addRoundedRect(QRectF(1, 1, 30, 30), 7, 7);
    p.setPen(Qt::NoPen);
    p.setBrush(sky);
    p.drawPath(tile);
    // radio waves over an upward arrow: firmware going up over the air
    radioWaves(p, QPointF(16, 17), {8, 12.5}, 90, linePen(kPaper, 2.6));
    p.setPen(linePen(kPaper, 3));
    p.drawLine(QPointF(16, 27.5), QPointF(16, 19));
    // The head's point lies at y = 14.1 and its base at 24, covering the shaft's upper end at 19.
    arrowHead(p, QPointF(16, 19.5), -90, 9, kPaper);
}

}  // namespace

const QVector<IconPainter::Icon> &IconPainter::icons()
{
    // Built on the first call and kept until the program ends, so references and the pointers from
    // find() stay valid. tools/icons/main.cpp looks up logo.ico and dereferences the result, so
    // that entry must keep its name.
    static const QVector<Icon> table = {
        {QStringLiteral("blank.ico"), drawBlank},
        {QStringLiteral("chip.ico"), drawChip},
        {QStringLiteral("close.ico"), drawClose},
        {QStringLiteral("data_file.ico"), drawDataFile},
        {QStringLiteral("edit_file.ico"), drawEditFile},
        {QStringLiteral("file.ico"), drawFile},
        {QStringLiteral("help_file.ico"), drawHelp},
        {QStringLiteral("language.ico"), drawLanguage},
        {QStringLiteral("load.ico"), drawLoad},
        {QStringLiteral("open.ico"), drawOpen},
        {QStringLiteral("ota.ico"), drawOta},
        {QStringLiteral("param.ico"), drawParam},
        {QStringLiteral("program.ico"), drawProgram},
        {QStringLiteral("prohibit.ico"), drawProhibit},
        {QStringLiteral("remove.ico"), drawRemove},
        {QStringLiteral("run.ico"), drawRun},
        {QStringLiteral("save_cfg.ico"), drawSaveCfg},
        {QStringLiteral("sel.ico"), drawSel},
        {QStringLiteral("select.ico"), drawSelect},
        {QStringLiteral("setting.ico"), drawSetting},
        {QStringLiteral("start.ico"), drawStart},
        {QStringLiteral("unselect.ico"), drawUnselect},
        {QStringLiteral("warn.ico"), drawWarn},
        {QStringLiteral("logo.ico"), drawLogo},
    };
    return table;
}

// Exact, case-sensitive match with the extension included; nullptr when the table has no such
// name. The table keeps ownership.
const IconPainter::Icon *IconPainter::find(const QString &fileName)
{
    for (const Icon &icon : icons())
        if (icon.fileName == fileName)
            return &icon;
    return nullptr;
}

QImage IconPainter::render(const Icon &icon, int sizePx)
{
    QImage image(sizePx, sizePx, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds undefined pixels, and the drawings leave much of the square untouched.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    // From here on one unit is sizePx / 32 pixels: 0.5 at 16 px, 8 at 256 px. The draw functions
    // rely on this scale being set before they run.
    painter.scale(qreal(sizePx) / kGridUnits, qreal(sizePx) / kGridUnits);
    icon.draw(painter);
    // Painting must have ended before the image is handed out.
    painter.end();
    return image;
}

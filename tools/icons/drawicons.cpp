// Paints every icon of the window programs into a folder, and optionally a
// contact sheet of all of them (to look at the drawings side by side):
//     bnx_draw_icons <folder> [sheet.png]
// Each picture is drawn at twice the size it is usually shown at.

#include "IconCanvas.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QLinearGradient>
#include <QMap>
#include <QtEndian>

#include <cstdio>
#include <functional>

using namespace Palette;

namespace {

using Drawing = std::function<QImage()>;

// ---- devices ----

QImage phone(bool connected)
{
    // Connected draws a dark body, a blue screen and a white tick. Disconnected draws greys and a
    // red cross.
    IconCanvas c(70, 120);
    const QColor body = connected ? ink : grey;
    c.fillRound(QRectF(9, 3, 52, 114), 9, body);
    // The gradient runs top to bottom in canvas pixels, over the screen area. It is painted
    // through painter() because the fillPath helper only takes a plain colour.
    QLinearGradient screen(0, 14, 0, 98);
    screen.setColorAt(0, connected ? lightBlue : QColor(205, 207, 210));
    screen.setColorAt(1, connected ? blue : QColor(170, 172, 176));
    QPainterPath display;
    display.addRoundedRect(QRectF(14, 14, 42, 80), 3, 3);
    c.painter().fillPath(display, screen);
    c.fillRound(QRectF(28, 100, 14, 10), 4, QColor(90, 94, 102));
    c.fillRound(QRectF(27, 7, 16, 3), 1.5, QColor(90, 94, 102));
    if (connected) {
        QPainterPath tick(QPointF(23, 55));
        tick.lineTo(32, 65);
        tick.lineTo(48, 42);
        c.stroke(tick, Qt::white, 6);
    } else {
        c.line(QPointF(24, 42), QPointF(46, 66), red, 6);
        c.line(QPointF(46, 42), QPointF(24, 66), red, 6);
    }
    return c.finish();
}

QImage phoneWide()
{
    IconCanvas c(120, 60);
    // A dark handset on the left and a blue one on the right, with a "+" on the right one's
    // screen.
    c.fillRound(QRectF(24, 2, 30, 56), 5, ink);
    c.fillRound(QRectF(27, 8, 24, 40), 2, lightBlue);
    c.fillRound(QRectF(66, 10, 30, 48), 5, blue);
    c.fillRound(QRectF(69, 15, 24, 34), 2, QColor(220, 240, 252));
    c.text(QRectF(69, 15, 24, 34), QStringLiteral("+"), blue, 26);
    return c.finish();
}

// ---- battery ----

QImage battery(int percent)
{
    // A 35 × 19 outlined body, plus a small terminal on its right side.
    IconCanvas c(42, 22);
    c.fillRound(QRectF(1.5, 1.5, 35, 19), 3, Qt::white, ink, 2.2);
    c.fillRound(QRectF(37, 7, 4, 8), 1, ink);
    // Negative percent means unknown: "?" and no fill.
    if (percent < 0) {
        c.text(QRectF(1, 0, 36, 22), QStringLiteral("?"), grey, 16);
        return c.finish();
    }
    // Exactly zero shows a red "!" instead of a bar.
    if (percent == 0) {
        c.text(QRectF(1, 0, 36, 22), QStringLiteral("!"), red, 16);
        return c.finish();
    }
    // Bands: up to 10 red, up to 20 orange, up to 40 yellow, above that green. So 40 is yellow and
    // 60 is green.
    QColor fill = green;
    if (percent <= 10)
        fill = red;
    else if (percent <= 20)
        fill = orange;
    else if (percent <= 40)
        fill = yellow;
    // The bar scales 31 px by percent, but is never under 3 px. 10% gives 3.1 px; 100% gives 31
    // px, from x 4 to 35, inside the body.
    const qreal width = qMax(3.0, 31.0 * percent / 100.0);
    c.fillRound(QRectF(4, 4, width, 14), 1.5, fill);
    return c.finish();
}

// ---- documents ----

// A sheet with a folded corner and a coloured band that names its kind.
QImage document(const QString& label, const QColor& band, int size = 64)
{
    // The shapes are laid out on a 64 px grid and scaled by s: size 128 gives s = 2.
    IconCanvas c(size, size);
    const qreal s = size / 64.0;
    // The sheet's top-right corner is cut off from (40, 3) to (54, 17), to make room for the fold.
    c.fillPath(polygon({{12 * s, 3 * s}, {40 * s, 3 * s}, {54 * s, 17 * s}, {54 * s, 61 * s}, {12 * s, 61 * s}}), paper,
               ink, 2.4 * s);
    // The fold is an open path; fillPath closes it into the triangle that fills the cut corner.
    QPainterPath fold(QPointF(40 * s, 3 * s));
    fold.lineTo(40 * s, 17 * s);
    fold.lineTo(54 * s, 17 * s);
    c.fillPath(fold, QColor(215, 217, 220), ink, 2 * s);
    // Three grey rule lines at y 22, 28 and 34 on the 64 grid.
    for (int i = 0; i < 3; ++i)
        c.line(QPointF(18 * s, (22 + 6 * i) * s), QPointF(48 * s, (22 + 6 * i) * s), QColor(190, 192, 196), 2 * s);
    // An empty label leaves out the band, which gives the plain sheet.
    if (!label.isEmpty()) {
        c.fillRound(QRectF(4 * s, 38 * s, 56 * s, 18 * s), 3 * s, band);
        // Labels longer than four characters get 11 px text, so "BLANK" uses 11 and "JSON" uses
        // 13.
        const int pixel = label.size() > 4 ? int(11 * s) : int(13 * s);
        c.text(QRectF(4 * s, 38 * s, 56 * s, 18 * s), label, Qt::white, pixel);
    }
    return c.finish();
}

QImage unknownDocument()
{
    // The plain sheet is drawn first and then copied onto a new 64 × 64 canvas, with a grey "?"
    // disc on top.
    QImage image = document(QString(), grey);
    IconCanvas c(64, 64);
    c.painter().drawImage(0, 0, image);
    c.fillRound(QRectF(20, 30, 26, 26), 13, grey);
    c.text(QRectF(20, 30, 26, 26), QStringLiteral("?"), Qt::white, 20);
    return c.finish();
}

// ---- level and state marks ----

QImage roundMark(const QColor& fill, const QString& glyph)
{
    IconCanvas c(64, 64);
    // The radius is half the 56 px square, so the rounded rectangle is a full circle. The rim is
    // 30% darker than the fill.
    c.fillRound(QRectF(4, 4, 56, 56), 28, fill, fill.darker(130), 2);
    c.text(QRectF(4, 4, 56, 56), glyph, Qt::white, 38);
    return c.finish();
}

QImage errorMark()
{
    IconCanvas c(64, 64);
    c.fillRound(QRectF(4, 4, 56, 56), 28, red, red.darker(130), 2);
    c.line(QPointF(21, 21), QPointF(43, 43), Qt::white, 7);
    c.line(QPointF(43, 21), QPointF(21, 43), Qt::white, 7);
    return c.finish();
}

QImage acceptedMark()
{
    IconCanvas c(64, 64);
    c.fillRound(QRectF(4, 4, 56, 56), 28, green, green.darker(130), 2);
    QPainterPath tick(QPointF(18, 33));
    tick.lineTo(28, 43);
    tick.lineTo(46, 21);
    c.stroke(tick, Qt::white, 7);
    return c.finish();
}

QImage alertMark()
{
    IconCanvas c(64, 64);
    // Warning triangle with an ink bar and a dot, drawn as a small round square.
    c.fillPath(polygon({{32, 5}, {61, 58}, {3, 58}}), yellow, ink, 3);
    c.line(QPointF(32, 22), QPointF(32, 40), ink, 6);
    c.fillRound(QRectF(28.5, 45, 7, 7), 3.5, ink);
    return c.finish();
}

QImage fatalMark()
{
    IconCanvas c(64, 64);
    QPainterPath octagon;
    // Starting at 22.5° and stepping 45° gives an octagon with flat top and bottom edges, radius
    // 29 around (32, 32).
    for (int i = 0; i < 8; ++i) {
        const qreal a = M_PI / 8 + i * M_PI / 4;
        const QPointF point(32 + 29 * qCos(a), 32 + 29 * qSin(a));
        i == 0 ? octagon.moveTo(point) : octagon.lineTo(point);
    }
    octagon.closeSubpath();
    c.fillPath(octagon, red.darker(150), ink, 2);
    c.text(QRectF(4, 4, 56, 56), QStringLiteral("!!"), Qt::white, 30);
    return c.finish();
}

QImage bugMark()
{
    IconCanvas c(64, 64);
    // The legs are drawn first so the body covers their inner ends: three pairs at y 26, 37 and
    // 48.
    for (int i = 0; i < 3; ++i) {
        const qreal y = 26 + 11 * i;
        c.line(QPointF(12, y - 4), QPointF(22, y), ink, 3);
        c.line(QPointF(52, y - 4), QPointF(42, y), ink, 3);
    }
    c.line(QPointF(26, 14), QPointF(20, 6), ink, 3);
    c.line(QPointF(38, 14), QPointF(44, 6), ink, 3);
    c.fillRound(QRectF(24, 10, 16, 12), 6, ink);
    c.fillRound(QRectF(19, 18, 26, 40), 13, purple, ink, 2.5);
    c.line(QPointF(32, 20), QPointF(32, 56), ink, 2);
    return c.finish();
}

QImage traceMark()
{
    IconCanvas c(64, 64);
    for (int i = 0; i < 4; ++i)
        c.line(QPointF(6, 12 + 13 * i), QPointF(40 - 6 * (i % 2), 12 + 13 * i), grey, 5);
    // A transparent fill with a 5 px outline leaves only the lens ring.
    c.fillRound(QRectF(32, 22, 22, 22), 11, Qt::transparent, blue, 5);
    c.line(QPointF(50, 40), QPointF(60, 52), blue, 6);
    return c.finish();
}

// ---- actions ----

QImage refreshArrows(const QColor& colour)
{
    IconCanvas c(64, 64);
    // Two 150° arcs starting at 100° and 280°, which leaves two 30° gaps, and two arrowheads
    // pointing nearly opposite ways (265° and 85°).
    c.stroke(roundArrowArc(QPointF(32, 32), 20, 100, 150), colour, 7);
    c.stroke(roundArrowArc(QPointF(32, 32), 20, 280, 150), colour, 7);
    c.fillPath(arrowHead(QPointF(13, 43), 265, 13), colour);
    c.fillPath(arrowHead(QPointF(51, 21), 85, 13), colour);
    return c.finish();
}

QImage rebootMark()
{
    IconCanvas c(64, 64);
    c.fillRound(QRectF(3, 3, 58, 58), 29, blue);
    // A 300° arc from 120° leaves a gap from 60° to 120°, at the top. The vertical stroke of the
    // power symbol goes in that gap.
    c.stroke(roundArrowArc(QPointF(32, 34), 17, 120, 300), Qt::white, 6);
    c.line(QPointF(32, 12), QPointF(32, 33), Qt::white, 6);
    return c.finish();
}

QImage stopMark()
{
    IconCanvas c(64, 64);
    c.fillRound(QRectF(4, 4, 56, 56), 28, red, red.darker(130), 2);
    c.fillRound(QRectF(20, 20, 24, 24), 3, Qt::white);
    return c.finish();
}

QImage updateMark()
{
    IconCanvas c(64, 64);
    c.fillRound(QRectF(3, 3, 58, 58), 29, green);
    c.line(QPointF(32, 14), QPointF(32, 40), Qt::white, 8);
    // The head points down, with its tip at y 52 and size 16, so its base at y 36 overlaps the
    // shaft, which ends at 40.
    c.fillPath(arrowHead(QPointF(32, 52), 270, 16), Qt::white);
    return c.finish();
}

QImage floppy()
{
    IconCanvas c(110, 50);
    // Disk outline with the top-right corner cut, then a shutter, its slot and a white label with
    // two lines.
    c.fillPath(polygon({{36, 3}, {68, 3}, {76, 11}, {76, 47}, {34, 47}, {34, 5}}), blue, darkBlue, 2.5);
    c.fillRound(QRectF(42, 4, 24, 14), 1, QColor(225, 230, 236));
    c.fillRound(QRectF(58, 6, 5, 10), 1, darkBlue);
    c.fillRound(QRectF(40, 26, 30, 19), 2, Qt::white);
    c.line(QPointF(44, 32), QPointF(66, 32), grey, 2);
    c.line(QPointF(44, 38), QPointF(66, 38), grey, 2);
    return c.finish();
}

QImage eraser()
{
    IconCanvas c(110, 50);
    // Shifting the origin to the canvas centre and rotating -30° lets the eraser rectangles be
    // given around (0, 0). The transform is reset before the ground line, which uses canvas
    // coordinates.
    c.painter().translate(55, 25);
    c.painter().rotate(-30);
    c.fillRound(QRectF(-26, -11, 52, 22), 4, QColor(240, 120, 150), ink, 2.5);
    c.fillRound(QRectF(6, -11, 20, 22), 4, QColor(230, 230, 235), ink, 2.5);
    c.painter().resetTransform();
    c.line(QPointF(30, 46), QPointF(80, 46), grey, 2.5);
    return c.finish();
}

QImage boxArrow(bool outwards)
{
    IconCanvas c(64, 64);
    // A tray open at the top: left side, floor, right side.
    QPainterPath tray(QPointF(8, 30));
    tray.lineTo(8, 58);
    tray.lineTo(56, 58);
    tray.lineTo(56, 30);
    c.stroke(tray, ink, 5);
    // Export: shaft up and head pointing up at the top edge. Import: shaft from the top and head
    // pointing down into the tray.
    if (outwards) {
        c.line(QPointF(32, 46), QPointF(32, 16), blue, 7);
        c.fillPath(arrowHead(QPointF(32, 3), 90, 15), blue);
    } else {
        c.line(QPointF(32, 3), QPointF(32, 34), green, 7);
        c.fillPath(arrowHead(QPointF(32, 48), 270, 15), green);
    }
    return c.finish();
}

QImage book()
{
    IconCanvas c(64, 64);
    c.fillRound(QRectF(10, 4, 44, 56), 4, blue, darkBlue, 2.5);
    c.fillRound(QRectF(16, 10, 34, 44), 2, paper);
    for (int i = 0; i < 5; ++i)
        c.line(QPointF(21, 18 + 7 * i), QPointF(45 - (i == 4 ? 10 : 0), 18 + 7 * i), grey, 2.5);
    return c.finish();
}

QImage gearMark(const QColor& colour, int size)
{
    IconCanvas c(size, size);
    // Same 64 grid scaling as document(). Eight teeth, outer radius 28 and inner 21, with a white
    // hub covering the centre.
    const qreal s = size / 64.0;
    c.fillPath(gear(QPointF(32 * s, 32 * s), 28 * s, 21 * s, 8), colour, colour.darker(140), 2 * s);
    c.fillRound(QRectF(23 * s, 23 * s, 18 * s, 18 * s), 9 * s, Qt::white);
    return c.finish();
}

QImage wrenchAndGear()
{
    IconCanvas c(64, 64);
    c.fillPath(gear(QPointF(38, 26), 22, 16, 8), grey, ink, 2);
    c.fillRound(QRectF(31, 19, 14, 14), 7, Qt::white);
    // The wrench handle and jaw are drawn in a frame rotated -45° around (20, 44). The frame is
    // reset before finish().
    c.painter().translate(20, 44);
    c.painter().rotate(-45);
    c.fillRound(QRectF(-4, -3, 30, 7), 3, blue, darkBlue, 1.5);
    c.fillRound(QRectF(-14, -8, 14, 17), 7, blue, darkBlue, 1.5);
    c.fillRound(QRectF(-16, -3, 8, 7), 1, Qt::transparent);
    c.painter().resetTransform();
    return c.finish();
}

QImage sliders()
{
    IconCanvas c(64, 64);
    // Each slider's knob x position, with the rails at y 14, 32 and 50.
    const qreal knobs[3] = {20, 42, 30};
    for (int i = 0; i < 3; ++i) {
        const qreal y = 14 + 18 * i;
        c.line(QPointF(8, y), QPointF(56, y), grey, 4);
        c.fillRound(QRectF(knobs[i] - 6, y - 7, 12, 14), 3, blue, darkBlue, 1.5);
    }
    return c.finish();
}

QImage questionMark()
{
    return roundMark(blue, QStringLiteral("?"));
}

QImage magnifier()
{
    // A wide 194 × 60 picture: a lined page on the left and a lens on the right. The lens fill has
    // alpha 200, so the background shows through faintly.
    IconCanvas c(194, 60);
    c.fillRound(QRectF(6, 8, 112, 44), 6, paper, ink, 2.5);
    for (int i = 0; i < 4; ++i)
        c.line(QPointF(16, 18 + 8 * i), QPointF(104 - 12 * (i % 2), 18 + 8 * i), grey, 3);
    c.fillRound(QRectF(122, 6, 40, 40), 20, QColor(220, 240, 252, 200), blue, 6);
    c.line(QPointF(156, 40), QPointF(180, 56), blue, 9);
    return c.finish();
}

QImage flag()
{
    IconCanvas c(64, 64);
    c.line(QPointF(14, 6), QPointF(14, 60), ink, 4);
    QPainterPath cloth(QPointF(16, 8));
    // The top and bottom edges are cubic curves, which makes the cloth wave. closeSubpath adds the
    // straight edge along the pole.
    cloth.cubicTo(QPointF(28, 2), QPointF(40, 16), QPointF(54, 8));
    cloth.lineTo(54, 34);
    cloth.cubicTo(QPointF(40, 42), QPointF(28, 28), QPointF(16, 34));
    cloth.closeSubpath();
    c.fillPath(cloth, blue, darkBlue, 2);
    c.text(QRectF(16, 10, 38, 24), QStringLiteral("GP"), Qt::white, 14);
    return c.finish();
}

QImage folderDownloads()
{
    IconCanvas c(64, 64);
    c.fillPath(polygon({{4, 14}, {24, 14}, {30, 20}, {60, 20}, {60, 56}, {4, 56}}), yellow, QColor(170, 120, 10),
               2.5);
    c.line(QPointF(32, 26), QPointF(32, 42), blue, 6);
    c.fillPath(arrowHead(QPointF(32, 52), 270, 12), blue);
    return c.finish();
}

QImage padlock(bool locked)
{
    IconCanvas c(64, 64);
    QPainterPath shackle;
    if (locked) {
        shackle.moveTo(20, 30);
        shackle.lineTo(20, 20);
        // A negative span runs clockwise: from 180° (left) over the top to 0° (right). Locked: the
        // right leg goes back down to y 30, into the body, which starts at 28. Unlocked: it stops
        // at y 16, leaving a gap above the body.
        shackle.arcTo(QRectF(20, 6, 24, 26), 180, -180);
        shackle.lineTo(44, 30);
    } else {
        shackle.moveTo(20, 30);
        shackle.lineTo(20, 20);
        shackle.arcTo(QRectF(20, 6, 24, 26), 180, -180);
        shackle.lineTo(44, 16);
    }
    c.stroke(shackle, ink, 6);
    c.fillRound(QRectF(12, 28, 40, 30), 5, locked ? green : orange, ink, 2.5);
    c.fillRound(QRectF(29, 37, 6, 12), 3, ink);
    return c.finish();
}

QImage triangleArrow(bool down)
{
    IconCanvas c(40, 40);
    // The same 18 px head either points down (270°) with its tip at (20, 30), or right (0°) with
    // its tip at (30, 20).
    c.fillPath(down ? arrowHead(QPointF(20, 30), 270, 18) : arrowHead(QPointF(30, 20), 0, 18), ink);
    return c.finish();
}

// ---- flash modes and branding ----

QImage flashMode(const QString& badge, bool wide)
{
    // Wide pictures are 140 × 80, the others 120 × 60, and every size below scales with the height
    // h.
    IconCanvas c(wide ? 140 : 120, wide ? 80 : 60);
    const qreal h = c.height();
    // With a badge the bolt moves left to make room for it.
    const qreal x = badge.isEmpty() ? c.width() / 2.0 - h * 0.35 : c.width() / 2.0 - h * 0.75;
    c.fillPath(lightningBolt(QRectF(x, 2, h * 0.7, h - 4)), yellow, QColor(170, 120, 10), 2.5);
    if (badge == QLatin1String("custom")) {
        // The pencil is drawn in a frame rotated 45° around a point right of the bolt, and the
        // frame is reset afterwards.
        c.painter().translate(x + h * 0.85, h * 0.55);
        c.painter().rotate(45);
        c.fillRound(QRectF(-h * 0.08, -h * 0.4, h * 0.16, h * 0.62), 2, blue, darkBlue, 2);
        QPainterPath tip(QPointF(-h * 0.08, h * 0.22));
        tip.lineTo(h * 0.08, h * 0.22);
        tip.lineTo(0, h * 0.36);
        tip.closeSubpath();
        c.fillPath(tip, ink);
        c.painter().resetTransform();
    } else if (badge == QLatin1String("repository")) {
        const qreal cx = x + h * 0.6;
        const auto ellipse = [](const QRectF& box) {
            QPainterPath path;
            path.addEllipse(box);
            return path;
        };
        QPainterPath base;
        base.addRect(QRectF(cx + h * 0.15, h * 0.55, h * 0.45, h * 0.2));
        // Joining the three ellipses and the base into one path makes fillPath outline the outer
        // edge of the whole cloud only, not each overlapping part.
        const QPainterPath cloud = ellipse(QRectF(cx, h * 0.45, h * 0.35, h * 0.3))
                                       .united(ellipse(QRectF(cx + h * 0.15, h * 0.3, h * 0.4, h * 0.4)))
                                       .united(ellipse(QRectF(cx + h * 0.4, h * 0.45, h * 0.35, h * 0.3)))
                                       .united(base);
        c.fillPath(cloud, lightBlue, blue, 2);
    }
    return c.finish();
}

QImage logo(int size)
{
    IconCanvas c(size, size);
    const qreal s = size / 64.0;
    // The gradient centre sits above and left of the disc centre, so the light part is at the
    // upper left.
    QRadialGradient glow(QPointF(24 * s, 20 * s), 40 * s);
    glow.setColorAt(0, lightBlue);
    glow.setColorAt(1, blue);
    QPainterPath disc;
    disc.addEllipse(QRectF(2 * s, 2 * s, 60 * s, 60 * s));
    c.painter().fillPath(disc, glow);
    c.stroke(disc, darkBlue, 2 * s);
    c.fillPath(lightningBolt(QRectF(18 * s, 9 * s, 28 * s, 46 * s)), Qt::white, QColor(200, 220, 240), 1.5 * s);
    return c.finish();
}

QImage banner(int width, int height, const QString& title, const QString& subtitle)
{
    IconCanvas c(width, height);
    QLinearGradient sky(0, 0, width, 0);
    sky.setColorAt(0, darkBlue);
    sky.setColorAt(1, lightBlue);
    c.painter().fillRect(QRect(0, 0, width, height), sky);
    // The logo is 8 px shorter than the banner and placed at (6, 4). The text starts just right of
    // it, at x = height + 4.
    const QImage mark = logo(height - 8);
    c.painter().drawImage(6, 4, mark);
    // The title sits on the bottom of the upper 68%, and the subtitle on the top of the strip
    // below it, so the two lines meet near two-thirds of the height.
    c.text(QRectF(height + 4, 0, width - height - 8, height * 0.68), title, Qt::white, int(height * 0.46), true,
           Qt::AlignLeft | Qt::AlignBottom);
    c.text(QRectF(height + 6, height * 0.66, width - height - 8, height * 0.32), subtitle, QColor(220, 240, 252),
           int(height * 0.22), false, Qt::AlignLeft | Qt::AlignTop);
    return c.finish();
}

QImage verticalBanner()
{
    IconCanvas c(103, 262);
    QLinearGradient sky(0, 0, 0, 262);
    sky.setColorAt(0, lightBlue);
    sky.setColorAt(1, darkBlue);
    c.painter().fillRect(QRect(0, 0, 103, 262), sky);
    c.painter().drawImage(19, 14, logo(64));
    // After the shift to (60, 250) and a -90° turn, the text's x axis points up the canvas, so the
    // word reads bottom to top starting near the foot.
    c.painter().translate(60, 250);
    c.painter().rotate(-90);
    c.text(QRectF(0, -30, 160, 44), QStringLiteral("Brannox"), Qt::white, 30, true, Qt::AlignLeft | Qt::AlignVCenter);
    c.painter().resetTransform();
    return c.finish();
}

// ---- writing ----

// Every picture scaled into a cell with its name below, on a light chequer
// so that transparent parts show.
QImage contactSheet(const QMap<QString, Drawing>& all)
{
    const int cell = 130;
    const int columns = 8;
    // Rows round up: 17 pictures give (17 + 7) / 8 = 3 rows.
    const int rows = int((all.size() + columns - 1) / columns);
    IconCanvas c(columns * cell, rows * cell);
    int index = 0;
    // QMap walks its keys in sorted order. The sort is case-sensitive, so "Clear.png" comes before
    // all the lower-case names.
    for (auto it = all.cbegin(); it != all.cend(); ++it, ++index) {
        const QRect box((index % columns) * cell, (index / columns) * cell, cell, cell);
        // Cells alternate between two light greys, and a 2 px margin separates the cells.
        c.painter().fillRect(box.adjusted(2, 2, -2, -2), (index % 2) ? QColor(236, 238, 240) : QColor(248, 248, 248));
        // Each drawing function is called again here, so the sheet paints fresh pictures and does
        // not read the files written by main.
        const QImage picture = it.value()();
        // Pictures are fitted into a (cell - 20) × (cell - 36) box, keeping their proportions, to
        // leave room for the name below.
        const QImage shown = picture.scaled(cell - 20, cell - 36, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        c.painter().drawImage(box.x() + (cell - shown.width()) / 2, box.y() + 6 + (cell - 36 - shown.height()) / 2, shown);
        c.text(QRectF(box.x(), box.bottom() - 26, cell, 24), it.key(), ink, 9, false);
    }
    return c.finish();
}

bool writePng(const QString& path, const QImage& image)
{
    return image.save(path, "PNG");
}

// An .ico file holding one PNG-compressed 256 x 256 picture (allowed since
// Windows Vista and read by Qt's ico plug-in).
bool writeIco(const QString& path, const QImage& image)
{
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    // The PNG is encoded in memory first, so its size is known before the directory entry is
    // written.
    if (!image.save(&buffer, "PNG"))
        return false;
    QByteArray data;
    // ICO fields are little-endian: u16 writes the low byte first, and u32 writes the low half
    // first.
    const auto u16 = [&](quint16 v) { data.append(char(v & 0xFF)).append(char(v >> 8)); };
    const auto u32 = [&](quint32 v) { u16(quint16(v & 0xFFFF)); u16(quint16(v >> 16)); };
    // Header: reserved 0, type 1 (icon), image count 1.
    u16(0);
    u16(1);
    u16(1);
    // A width or height byte of 0 stands for 256, because 256 does not fit in one byte.
    data.append(char(image.width() >= 256 ? 0 : image.width()));
    data.append(char(image.height() >= 256 ? 0 : image.height()));
    // The colour-count and reserved bytes are both 0, because this is a true-colour image.
    data.append(char(0)).append(char(0));
    // Colour planes 1 and 32 bits per pixel.
    u16(1);
    u16(32);
    u32(quint32(png.size()));
    // The image data starts right after the 6-byte header and the single 16-byte entry, at offset
    // 22.
    u32(6 + 16);
    data.append(png);
    QFile file(path);
    // Fails if the file cannot be opened or if fewer bytes than the whole buffer were written.
    return file.open(QIODevice::WriteOnly) && file.write(data) == data.size();
}

QMap<QString, Drawing> pictures()
{
    // Each key is the output file name. The functions run only when main or contactSheet calls
    // them.
    return {
        {"phone_connected.png", [] { return phone(true); }},
        {"phone_disconnected.png", [] { return phone(false); }},
        {"phone.png", phoneWide},
        {"battery_horizontal_unknown.png", [] { return battery(-1); }},
        {"battery_horizontal_0percent2.png", [] { return battery(0); }},
        {"battery_horizontal_10percent.png", [] { return battery(10); }},
        {"battery_horizontal_20percent.png", [] { return battery(20); }},
        {"battery_horizontal_40percent.png", [] { return battery(40); }},
        {"battery_horizontal_60percent.png", [] { return battery(60); }},
        {"battery_horizontal_80percent.png", [] { return battery(80); }},
        {"battery_horizontal_100percent.png", [] { return battery(100); }},
        {"blank_file.png", [] { return document(QStringLiteral("BLANK"), blue); }},
        {"fastboot_file.png", [] { return document(QStringLiteral("FB"), green); }},
        {"fastboot_dnx_file.png", [] { return document(QStringLiteral("DNX"), purple); }},
        {"ota_file.png", [] { return document(QStringLiteral("OTA"), orange); }},
        {"unknown_file.png", unknownDocument},
        {"file.png", [] { return document(QString(), grey); }},
        {"bin_file.png", [] { return document(QStringLiteral("BIN"), ink); }},
        {"json_file.png", [] { return document(QStringLiteral("JSON"), QColor(120, 90, 40)); }},
        {"xml_file.png", [] { return document(QStringLiteral("XML"), red); }},
        {"zip_file.png", [] { return document(QStringLiteral("ZIP"), QColor(200, 150, 20)); }},
        {"error.png", errorMark},
        {"alert.png", alertMark},
        {"accepted.png", acceptedMark},
        {"info.png", [] { return roundMark(blue, QStringLiteral("i")); }},
        {"fatal.png", fatalMark},
        {"debug.png", bugMark},
        {"trace.png", traceMark},
        {"refresh.png", [] { return refreshArrows(blue); }},
        {"reboot.png", rebootMark},
        {"stop.png", stopMark},
        {"update.png", updateMark},
        {"save.png", floppy},
        {"Clear.png", eraser},
        {"export.png", [] { return boxArrow(true); }},
        {"import.png", [] { return boxArrow(false); }},
        {"doc.png", book},
        {"help-browser.png", questionMark},
        {"preferences-system.png", [] { return gearMark(grey, 44); }},
        {"config.png", wrenchAndGear},
        {"configuration-settings.png", sliders},
        {"look_inside.png", magnifier},
        {"gpflag.png", flag},
        {"folder_downloads.png", folderDownloads},
        {"http.png", [] { return padlock(false); }},
        {"https.png", [] { return padlock(true); }},
        {"arrow-down-b.png", [] { return triangleArrow(true); }},
        {"arrow-right-b.png", [] { return triangleArrow(false); }},
        {"flash.png", [] { return flashMode(QString(), false); }},
        {"flash-custom.png", [] { return flashMode(QStringLiteral("custom"), false); }},
        {"flash-artifactory.png", [] { return flashMode(QStringLiteral("repository"), true); }},
        {"flash-logo-64.png", [] { return logo(64); }},
        {"title_bnx.png",
         [] { return banner(400, 50, QStringLiteral("Brannox"), QStringLiteral("Flash tool for Tolvex platforms")); }},
        {"bnxprod_title.png",
         [] { return banner(400, 50, QStringLiteral("Brannox Production"), QStringLiteral("Production-line flasher")); }},
        {"vertical_banner.png", verticalBanner},
    };
}

} // namespace

int main(int argc, char** argv)
{
    // Uses the offscreen platform unless one is already chosen, so the tool runs without a
    // display. QGuiApplication is still needed for fonts and text drawing.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    // argc is checked after QGuiApplication has taken out the Qt options it knows, so those
    // options do not count as arguments.
    if (argc != 2 && argc != 3) {
        std::fprintf(stderr, "usage: bnx_draw_icons <folder> [sheet.png]\n");
        return 2;
    }
    const QDir folder(QString::fromLocal8Bit(argv[1]));
    // mkpath also creates missing parent folders.
    if (!folder.exists() && !QDir().mkpath(folder.path())) {
        std::fprintf(stderr, "cannot create %s\n", argv[1]);
        return 1;
    }
    int failures = 0;
    const QMap<QString, Drawing> all = pictures();
    // A failed write is counted and the loop moves on to the rest.
    for (auto it = all.cbegin(); it != all.cend(); ++it) {
        if (!writePng(folder.filePath(it.key()), it.value()())) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(it.key()));
            ++failures;
        }
    }
    // The icon is drawn at 256 px, the size that the 0 byte in the ICO entry stands for.
    if (!writeIco(folder.filePath(QStringLiteral("bnxprod.ico")), logo(256))) {
        std::fprintf(stderr, "cannot write bnxprod.ico\n");
        ++failures;
    }
    if (argc == 3 && !writePng(QString::fromLocal8Bit(argv[2]), contactSheet(all))) {
        std::fprintf(stderr, "cannot write %s\n", argv[2]);
        ++failures;
    }
    // The +1 counts the .ico file. The line is printed even when some writes failed.
    std::printf("%d pictures written to %s\n", int(all.size()) + 1, qPrintable(folder.absolutePath()));
    // Exit code 1 if any single write failed.
    return failures == 0 ? 0 : 1;
}

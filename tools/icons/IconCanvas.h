#pragma once

#include <QColor>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QString>

#include <initializer_list>

// Drawing helpers shared by the icon pictures: a transparent image with an
// antialiased painter and the project's palette.
namespace Palette {
inline const QColor blue(0, 113, 197);
inline const QColor lightBlue(0, 174, 239);
inline const QColor darkBlue(0, 66, 128);
inline const QColor ink(40, 44, 52);
inline const QColor grey(147, 149, 152);
inline const QColor paper(250, 250, 247);
inline const QColor green(46, 160, 67);
inline const QColor red(208, 44, 44);
inline const QColor orange(240, 140, 20);
inline const QColor yellow(246, 196, 36);
inline const QColor purple(130, 80, 180);
} // namespace Palette

class IconCanvas
{
public:
    IconCanvas(int width, int height);

    QPainter& painter() { return p; }
    int width() const { return image.width(); }
    int height() const { return image.height(); }

    void fillRound(const QRectF& rect, qreal radius, const QColor& fill, const QColor& outline = Qt::transparent,
                   qreal outlineWidth = 0);
    void fillPath(const QPainterPath& path, const QColor& fill, const QColor& outline = Qt::transparent,
                  qreal outlineWidth = 0);
    void stroke(const QPainterPath& path, const QColor& colour, qreal width);
    void line(QPointF a, QPointF b, const QColor& colour, qreal width);
    // Bold text centred in the rectangle, at a pixel size.
    void text(const QRectF& rect, const QString& text, const QColor& colour, int pixelSize, bool bold = true,
              int flags = Qt::AlignCenter);

    // Flattens the painting and returns the picture.
    QImage finish();

private:
    QImage image;
    QPainter p;
};

// Common shapes.
// A closed polygon through the points.
QPainterPath polygon(std::initializer_list<QPointF> points);
QPainterPath lightningBolt(const QRectF& box);
QPainterPath roundArrowArc(const QPointF& centre, qreal radius, qreal startDeg, qreal spanDeg);
QPainterPath arrowHead(QPointF tip, qreal angleDeg, qreal size);
QPainterPath gear(const QPointF& centre, qreal outer, qreal inner, int teeth);

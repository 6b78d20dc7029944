/*
 * Paints on a transparent ARGB image through a painter that stays open from construction until
 * finish(), which ends it and returns the picture. Each drawing helper saves and restores the
 * painter, so pen, brush and font never leak into the next call. A transform a caller sets through
 * painter() does stay in force across helpers, until resetTransform. The free functions only build
 * paths in pixel coordinates, for callers to fill or stroke.
 */
#include "IconCanvas.h"

#include <QFont>
#include <QtMath>

// Premultiplied ARGB filled transparent, so pixels left unpainted stay see-through in the saved
// PNG.
IconCanvas::IconCanvas(int width, int height)
    : image(width, height, QImage::Format_ARGB32_Premultiplied)
{
    image.fill(Qt::transparent);
    p.begin(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
}

void IconCanvas::fillRound(const QRectF& rect, qreal radius, const QColor& fill, const QColor& outline,
                           qreal outlineWidth)
{
    QPainterPath path;
    path.addRoundedRect(rect, radius, radius);
    fillPath(path, fill, outline, outlineWidth);
}

void IconCanvas::fillPath(const QPainterPath& path, const QColor& fill, const QColor& outline, qreal outlineWidth)
{
    p.save();
    // With outlineWidth 0 there is no pen at all, so the default transparent outline costs
    // nothing. Round caps and joins keep thick corners smooth.
    p.setPen(outlineWidth > 0 ? QPen(outline, outlineWidth, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin) : Qt::NoPen);
    p.setBrush(fill);
    p.drawPath(path);
    p.restore();
}

void IconCanvas::stroke(const QPainterPath& path, const QColor& colour, qreal width)
{
    p.save();
    p.setPen(QPen(colour, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    p.drawPath(path);
    p.restore();
}

void IconCanvas::line(QPointF a, QPointF b, const QColor& colour, qreal width)
{
    QPainterPath path(a);
    path.lineTo(b);
    stroke(path, colour, width);
}

void IconCanvas::text(const QRectF& rect, const QString& text, const QColor& colour, int pixelSize, bool bold,
                      int flags)
{
    p.save();
    // The family is fixed and the size is set in pixels, so the text size does not depend on the
    // screen's DPI.
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(pixelSize);
    font.setBold(bold);
    p.setFont(font);
    p.setPen(colour);
    p.drawText(rect, flags, text);
    p.restore();
}

QImage IconCanvas::finish()
{
    // Ends the painter so all drawing reaches the image. Drawing after this call has no open
    // painter.
    p.end();
    return image;
}

QPainterPath polygon(std::initializer_list<QPointF> points)
{
    QPainterPath path;
    bool first = true;
    for (const QPointF& point : points) {
        // The first point starts the path and the others extend it. An empty list gives an empty
        // path.
        first ? path.moveTo(point) : path.lineTo(point);
        first = false;
    }
    path.closeSubpath();
    return path;
}

QPainterPath lightningBolt(const QRectF& box)
{
    // x and y are fractions of the box, so the bolt stretches to any box: in box (10, 0, 20, 40),
    // at(0.62, 0) is (22.4, 0).
    const auto at = [&](qreal x, qreal y) { return QPointF(box.left() + x * box.width(), box.top() + y * box.height()); };
    QPainterPath path(at(0.62, 0.0));
    path.lineTo(at(0.12, 0.56));
    path.lineTo(at(0.46, 0.56));
    path.lineTo(at(0.34, 1.0));
    path.lineTo(at(0.88, 0.40));
    path.lineTo(at(0.54, 0.40));
    path.closeSubpath();
    return path;
}

QPainterPath roundArrowArc(const QPointF& centre, qreal radius, qreal startDeg, qreal spanDeg)
{
    const QRectF box(centre.x() - radius, centre.y() - radius, 2 * radius, 2 * radius);
    QPainterPath path;
    // Moves to the arc start without drawing a line from the origin. Angles are in degrees,
    // counter-clockwise from three o'clock.
    path.arcMoveTo(box, startDeg);
    path.arcTo(box, startDeg, spanDeg);
    return path;
}

QPainterPath arrowHead(QPointF tip, qreal angleDeg, qreal size)
{
    // angleDeg: direction the arrow points to, counter-clockwise from the x axis (screen y down).
    const qreal a = qDegreesToRadians(angleDeg);
    // The sine is negated because screen y points down: 90 gives dir (0, -1), which points up the
    // screen.
    const QPointF dir(qCos(a), -qSin(a));
    const QPointF normal(-dir.y(), dir.x());
    QPainterPath path(tip);
    // The two base corners lie size back along dir and 0.6 × size to either side, so the base is
    // 1.2 × size wide.
    path.lineTo(tip - dir * size + normal * size * 0.6);
    path.lineTo(tip - dir * size - normal * size * 0.6);
    path.closeSubpath();
    return path;
}

QPainterPath gear(const QPointF& centre, qreal outer, qreal inner, int teeth)
{
    QPainterPath path;
    // Each tooth uses four points, two on the outer radius and two on the inner. With 8 teeth that
    // is 32 points, 11.25° apart, and the 0.5 offset turns the first point half a step off the x
    // axis.
    const int points = teeth * 4;
    for (int i = 0; i < points; ++i) {
        const qreal angle = 2 * M_PI * (i + 0.5) / points;
        const qreal r = (i % 4 < 2) ? outer : inner;
        const QPointF point(centre.x() + r * qCos(angle), centre.y() + r * qSin(angle));
        if (i == 0)
            path.moveTo(point);
        else
            path.lineTo(point);
    }
    path.closeSubpath();
    return path;
}

/*
 * Paints small map icons from shapes in code, so they take any colour and can be drawn at any
 * size. One function fits a common grid to the target box and draws the chosen icon there; the
 * pixmap and icon functions wrap it, adding the device pixel ratio.
 */
#include "ui/maps/map_icons.h"

#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace kb::ui {

void paintMapIcon(QPainter& painter, const QRectF& box, MapIcon icon, const QColor& colour)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // Drawn on a 24-unit grid.
    const double s = std::min(box.width(), box.height()) / 24.0;
    // The shorter side sets the scale and the icon is centred: in a 48 x 30 box s is 1.25, so it
    // is 30 wide with 9 free on either side.
    painter.translate(box.center() - QPointF(12 * s, 12 * s));
    painter.scale(s, s);
    painter.setPen(Qt::NoPen);
    painter.setBrush(colour);
    switch (icon) {
    case MapIcon::place: {
        QPainterPath path;
        path.moveTo(12, 22);
        path.cubicTo(12, 22, 4.5, 14.2, 4.5, 9.5);
        // Runs clockwise over the top, from the left side at (4.5, 9.5) to the right at (19.5,
        // 9.5); Qt counts positive angles the other way round.
        path.arcTo(QRectF(4.5, 2, 15, 15), 180, -180);
        path.cubicTo(19.5, 14.2, 12, 22, 12, 22);
        path.closeSubpath();
        path.addEllipse(QPointF(12, 9.5), 2.8, 2.8);
        // Odd-even filling leaves the inner circle open as a hole.
        path.setFillRule(Qt::OddEvenFill);
        painter.drawPath(path);
        break;
    }
    case MapIcon::satellite: {
        painter.save();
        painter.translate(12, 12);
        painter.rotate(-45);
        painter.drawRoundedRect(QRectF(-2.5, -3.5, 5, 7), 1, 1);
        painter.drawRect(QRectF(-10, -2.5, 6, 5));
        painter.drawRect(QRectF(4, -2.5, 6, 5));
        painter.drawRect(QRectF(-4, -0.6, 1.5, 1.2));
        painter.drawRect(QRectF(2.5, -0.6, 1.5, 1.2));
        // The arcs below are placed on the upright grid, so the turn has to end first.
        painter.restore();
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(colour, 1.6, Qt::SolidLine, Qt::RoundCap));
        // Qt counts arc angles in sixteenths of a degree: both arcs run from the top to the left
        // around (6, 18).
        painter.drawArc(QRectF(2, 14, 8, 8), 90 * 16, 90 * 16);
        painter.drawArc(QRectF(-1, 11, 14, 14), 90 * 16, 90 * 16);
        break;
    }
    case MapIcon::layers: {
        QPolygonF top({QPointF(12, 3), QPointF(21, 9.5), QPointF(12, 16), QPointF(3, 9.5)});
        painter.drawPolygon(top);
        QPainterPath lower;
        lower.moveTo(3, 13.5);
        lower.lineTo(4.6, 12.3);
        lower.lineTo(12, 17.8);
        lower.lineTo(19.4, 12.3);
        lower.lineTo(21, 13.5);
        lower.lineTo(12, 20.5);
        lower.closeSubpath();
        painter.drawPath(lower);
        break;
    }
    case MapIcon::myLocation: {
        painter.drawEllipse(QPointF(12, 12), 3.5, 3.5);
        // Without this the ring would be filled and cover the dot.
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(colour, 2));
        painter.drawEllipse(QPointF(12, 12), 7, 7);
        painter.drawLine(QPointF(12, 1.5), QPointF(12, 5));
        painter.drawLine(QPointF(12, 19), QPointF(12, 22.5));
        painter.drawLine(QPointF(1.5, 12), QPointF(5, 12));
        painter.drawLine(QPointF(19, 12), QPointF(22.5, 12));
        break;
    }
    case MapIcon::moreVert:
        for (double y : {5.5, 12.0, 18.5})
            painter.drawEllipse(QPointF(12, y), 2, 2);
        break;
    }
    painter.restore();
}

QPixmap mapIconPixmap(MapIcon icon, const QColor& colour, int size, qreal devicePixelRatio)
{
    // At size 24 and ratio 2 this holds 48 x 48 pixels, while the painter still works in 24 x 24
    // units.
    QPixmap pixmap(QSize(size, size) * devicePixelRatio);
    pixmap.setDevicePixelRatio(devicePixelRatio);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    paintMapIcon(painter, QRectF(0, 0, size, size), icon, colour);
    return pixmap;
}

QIcon mapIcon(MapIcon icon, const QColor& colour, int size, qreal devicePixelRatio)
{
    return QIcon(mapIconPixmap(icon, colour, size, devicePixelRatio));
}

} // namespace kb::ui

/*
 * Paints one filled, smooth-edged circle across a widget of fixed square size.
 */
#include "ui/components/status_dot.h"

#include <QPainter>

#include <cmath>

namespace kb::ui {

StatusDot::StatusDot(const QColor& colour, double size, QWidget* parent)
    : QWidget(parent)
    , m_colour(colour)
{
    // Rounded up to whole pixels: a size of 7.5 gives a side of 8, which the circle then fills.
    const int side = static_cast<int>(std::ceil(size));
    setFixedSize(side, side);
}

void StatusDot::setColor(const QColor& colour)
{
    // Setting the same colour again costs no repaint.
    if (colour == m_colour)
        return;
    m_colour = colour;
    update();
}

void StatusDot::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(m_colour);
    painter.drawEllipse(QRectF(rect()));
}

} // namespace kb::ui

/*
 * Draws a one-pixel line in the middle of a widget that may be thicker than the line. The
 * constructor fixes the breadth across the line, and paintEvent() resolves the colour afresh each
 * time, so a theme change needs only a repaint.
 */
#include "ui/components/divider_line.h"

#include <QPainter>

namespace kb::ui {

// `breadth` is the room the widget takes across the line, not the line's thickness. A `length` of
// zero or less lets it stretch along its direction.
DividerLine::DividerLine(Qt::Orientation orientation, ColorRef colour, int breadth, int length, QWidget* parent)
    : QWidget(parent)
    , m_orientation(orientation)
    , m_colour(colour)
    , m_length(length)
{
    if (orientation == Qt::Horizontal) {
        setFixedHeight(breadth);
        if (length > 0)
            setFixedWidth(length);
        else
            setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    } else {
        setFixedWidth(breadth);
        if (length > 0)
            setFixedHeight(length);
        else
            setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    }
}

void DividerLine::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const QColor colour = m_colour.resolve(this);
    // Integer division picks the middle pixel: a horizontal divider of breadth 9 draws at y = 4,
    // with four rows free on either side.
    if (m_orientation == Qt::Horizontal)
        painter.fillRect(QRect(0, height() / 2, width(), 1), colour);
    else
        painter.fillRect(QRect(width() / 2, 0, 1, height()), colour);
}

void DividerLine::changeEvent(QEvent* event)
{
    if (isThemeChange(event->type()))
        update();
    QWidget::changeEvent(event);
}

} // namespace kb::ui

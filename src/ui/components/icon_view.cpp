/*
 * Paints one icon in a fixed square, resolving its colour at each paint so that a theme change
 * needs only a repaint.
 */
#include "ui/components/icon_view.h"

#include <QPainter>

namespace kb::ui {

IconView::IconView(AppIcon icon, ColorRef colour, int size, QWidget* parent)
    : QWidget(parent)
    , m_icon(icon)
    , m_colour(colour)
    , m_size(size)
{
    // Layouts can neither stretch nor squeeze the icon.
    setFixedSize(size, size);
}

void IconView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    paintIcon(painter, QRectF(rect()), m_icon, m_colour.resolve(this), m_size);
}

void IconView::changeEvent(QEvent* event)
{
    if (isThemeChange(event->type()))
        update();
    QWidget::changeEvent(event);
}

} // namespace kb::ui

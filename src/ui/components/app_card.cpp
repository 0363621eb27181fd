/*
 * Gives the card and the panel one shared way to hold a padded child and one shared painter for
 * their rounded box. Colours are looked up at paint time, so a theme change needs only a repaint.
 */
#include "ui/components/app_card.h"

#include <QPainter>
#include <QVBoxLayout>

#include "ui/components/component_style.h"

namespace kb::ui {

namespace {
// Adding the child to the layout reparents it to the owner. A null child leaves an empty, padded
// box.
void holdChild(QWidget* owner, QWidget* child, int padding)
{
    auto* box = new QVBoxLayout(owner);
    box->setContentsMargins(padding, padding, padding, padding);
    box->setSpacing(0);
    if (child != nullptr)
        box->addWidget(child);
}
} // namespace

// A null fill or outline skips that part. The painter's pen, brush and antialiasing stay changed
// for the caller.
void paintComponentBox(QPainter& painter, const QRect& rect, const QColor* fill, const QColor* outline)
{
    painter.setRenderHint(QPainter::Antialiasing);
    if (fill != nullptr) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(*fill);
        painter.drawRoundedRect(QRectF(rect), kCornerRadius, kCornerRadius);
    }
    if (outline != nullptr) {
        painter.setPen(QPen(*outline, 1));
        painter.setBrush(Qt::NoBrush);
        // A 1 px pen is centred on its path, so the half-pixel inset keeps the line inside the
        // rectangle and on whole pixels.
        painter.drawRoundedRect(QRectF(rect).adjusted(0.5, 0.5, -0.5, -0.5), kCornerRadius, kCornerRadius);
    }
}

AppCard::AppCard(QWidget* child, bool withBezel, int padding, QWidget* parent)
    : QWidget(parent)
    , m_withBezel(withBezel)
{
    holdChild(this, child, padding);
}

void AppCard::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const QColor fill = ColorRef(&ThemePalette::surfaceCard).resolve(this);
    const QColor outline = ColorRef(&ThemePalette::border).resolve(this);
    paintComponentBox(painter, rect(), &fill, m_withBezel ? &outline : nullptr);
}

void AppCard::changeEvent(QEvent* event)
{
    if (isThemeChange(event->type()))
        update();
    QWidget::changeEvent(event);
}

BezelPanel::BezelPanel(QWidget* child, int padding, QWidget* parent)
    : QWidget(parent)
{
    holdChild(this, child, padding);
}

void BezelPanel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const QColor outline = ColorRef(&ThemePalette::border).resolve(this);
    paintComponentBox(painter, rect(), nullptr, &outline);
}

void BezelPanel::changeEvent(QEvent* event)
{
    if (isThemeChange(event->type()))
        update();
    QWidget::changeEvent(event);
}

} // namespace kb::ui

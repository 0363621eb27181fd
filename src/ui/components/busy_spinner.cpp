/*
 * Draws a rotating three-quarter arc, advanced by a timer that runs only between the show and hide
 * events.
 */
#include "ui/components/busy_spinner.h"

#include <QPainter>
#include <QTimer>

#include "ui/components/component_style.h"

namespace kb::ui {

BusySpinner::BusySpinner(QWidget* parent)
    : QWidget(parent)
    , m_timer(new QTimer(this))
{
    setFixedSize(40, 40);
    m_timer->setInterval(80);
    connect(m_timer, &QTimer::timeout, this, [this] {
        // Twelve steps of 30 degrees at 80 ms make one turn in about 0.96 s.
        m_angle = (m_angle + 30) % 360;
        update();
    });
}

bool BusySpinner::turning() const { return m_timer->isActive(); }

void BusySpinner::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPen pen(ColorRef(&ThemePalette::accentPrimary).resolve(this), 4);
    pen.setCapStyle(Qt::RoundCap);
    p.setPen(pen);
    // Angles are in sixteenths of a degree and positive is anticlockwise, so the minus sign turns
    // it clockwise.
    p.drawArc(QRectF(rect()).adjusted(4, 4, -4, -4), -m_angle * 16, 270 * 16);
}

void BusySpinner::showEvent(QShowEvent* event)
{
    m_timer->start();
    QWidget::showEvent(event);
}

void BusySpinner::hideEvent(QHideEvent* event)
{
    // A spinner on a page out of sight would wake the window 12 times a second.
    m_timer->stop();
    QWidget::hideEvent(event);
}

} // namespace kb::ui

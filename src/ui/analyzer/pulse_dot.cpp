/*
 * Draws a dot whose glow swells and settles along half a sine wave. build() stores the state and
 * decides whether the pulse restarts; from then on the animation only requests repaints, and
 * paintEvent() works out the glow of that moment from value(). Since value() is 1 whenever no
 * pulse runs, an active dot at rest keeps its smallest glow.
 */
#include "ui/analyzer/pulse_dot.h"

#include <QPainter>
#include <QRadialGradient>
#include <QVariantAnimation>

#include <cmath>
#include <numbers>

namespace kb::ui {

PulseDot::PulseDot(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("analyzer-ok-pulse"));
    setFixedSize(kBox, kBox);
    setAttribute(Qt::WA_TranslucentBackground);
}

QVariantAnimation* PulseDot::pulse()
{
    if (!m_pulse) {
        m_pulse = new QVariantAnimation(this);
        m_pulse->setDuration(kPulseMs);
        m_pulse->setStartValue(0.0);
        m_pulse->setEndValue(1.0);
        // Only the dot redraws while it beats.
        connect(m_pulse, &QVariantAnimation::valueChanged, this, [this] { update(); });
    }
    return m_pulse;
}

void PulseDot::build(const QColor& colour, bool active, std::uint64_t readingSerial)
{
    // The first build never counts as a new reading, so a dot that has just appeared rests;
    // afterwards any different serial counts, even a lower one.
    const bool newReading = m_built && readingSerial != m_readingSerial;
    m_built = true;
    m_readingSerial = readingSerial;
    const bool changed = colour != m_colour || active != m_active;
    m_colour = colour;
    m_active = active;
    if (!active) {
        if (m_pulse)
            m_pulse->stop(); // rests at 1 at once
    } else if (newReading && !(m_animationsDisabled && m_animationsDisabled())) {
        QVariantAnimation* animation = pulse();
        // start() does nothing on a running animation, so it is stopped first.
        animation->stop();
        animation->start();
    }
    if (changed || newReading)
        update();
}

double PulseDot::value() const
{
    if (!m_pulse || m_pulse->state() != QAbstractAnimation::Running)
        return 1.0;
    return m_pulse->currentValue().toDouble();
}

double PulseDot::glowOpacity() const
{
    if (!m_active)
        return 0;
    return 0.2 * std::sin(std::numbers::pi * value()) + 0.25;
}

double PulseDot::glowSpread() const
{
    if (!m_active)
        return 0;
    // At rest this is 4 px; at v = 0.5 it peaks at 7, and 5 + 7 = 12 is half of kBox, so the glow
    // just fits.
    return 3 * std::sin(std::numbers::pi * value()) + 4;
}

void PulseDot::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    const QPointF centre(width() / 2.0, height() / 2.0);
    const double radius = kDiameter / 2.0;
    if (m_active) {
        const double outer = radius + glowSpread();
        QColor glow = m_colour;
        glow.setAlphaF(static_cast<float>(glowOpacity()));
        QColor clear = m_colour;
        clear.setAlphaF(0);
        QRadialGradient gradient(centre, outer);
        gradient.setColorAt(0, glow);
        // Full colour up to the dot's edge lets the fade begin there, at 5/12 of the gradient at
        // the peak.
        gradient.setColorAt(radius / outer, glow);
        gradient.setColorAt(1, clear);
        painter.setBrush(gradient);
        painter.drawEllipse(centre, outer, outer);
    }
    painter.setBrush(m_colour);
    painter.drawEllipse(centre, radius, radius);
}

} // namespace kb::ui

#include "ui/charts/crosshair_overlay.h"

#include <QMouseEvent>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "ui/charts/profile_chart_painter.h"
#include "ui/components/component_style.h"

namespace kb::ui {

CrosshairOverlay::CrosshairOverlay(QWidget* child, QWidget* parent)
    : QWidget(parent)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    if (child != nullptr)
        layout->addWidget(child);
    m_holdTimer.setSingleShot(true);
    m_holdTimer.setInterval(kLongPressDelay);
    connect(&m_holdTimer, &QTimer::timeout, this, [this] { invokeGuarded("Crosshair hold", [this] { onHold(); }); });
}

void CrosshairOverlay::setZoomWindow(double start, double end)
{
    m_zoomStart = start;
    m_zoomEnd = end;
}

void CrosshairOverlay::setLongPressDelay(std::chrono::milliseconds delay) { m_holdTimer.setInterval(delay); }

std::int64_t CrosshairOverlay::indexFromX(double x, double width, std::int64_t sampleCount, double zoomStart,
                                          double zoomEnd)
{
    const double plotW = width - ProfileChartPainter::kPlotLeft - ProfileChartPainter::kPlotRight;
    if (!(plotW > 0) || sampleCount <= 1)
        return 0;
    const double f = std::clamp((x - ProfileChartPainter::kPlotLeft) / plotW, 0.0, 1.0);
    const double index = (zoomStart + f * (zoomEnd - zoomStart)) * static_cast<double>(sampleCount - 1);
    if (!std::isfinite(index))
        return 0;
    return std::clamp<std::int64_t>(std::llround(index), 0, sampleCount - 1);
}

void CrosshairOverlay::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    m_pressPos = event->position();
    m_scrubbing = false;
    m_holdTimer.start();
    event->accept();
}

void CrosshairOverlay::mouseMoveEvent(QMouseEvent* event)
{
    const QPointF pos = event->position();
    if (m_scrubbing) {
        report(pos.x());
    } else if (m_holdTimer.isActive()) {
        const QPointF moved = pos - m_pressPos;
        if (std::hypot(moved.x(), moved.y()) > kLongPressSlop)
            m_holdTimer.stop(); // a drag, not a hold
    }
    event->accept();
}

void CrosshairOverlay::mouseReleaseEvent(QMouseEvent* event)
{
    m_holdTimer.stop();
    if (m_scrubbing) {
        m_scrubbing = false;
        Q_EMIT ended();
    }
    event->accept();
}

void CrosshairOverlay::onHold()
{
    m_scrubbing = true;
    report(m_pressPos.x());
}

void CrosshairOverlay::report(double x)
{
    // No haptic signal: a desktop has nothing to buzz.
    Q_EMIT indexChanged(indexFromX(x, width(), m_sampleCount, m_zoomStart, m_zoomEnd));
}

} // namespace kb::ui

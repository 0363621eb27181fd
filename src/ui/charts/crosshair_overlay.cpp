/*
 * Turns a held press or a key into a sample index and reports it through indexChanged, with ended
 * when the crosshair goes. A press starts m_holdTimer; if it runs out before a release or a large
 * drift, onHold begins the scrub and later moves go through report. Keys take their own way
 * through indexAfterKey, starting from m_shown. Both ways use the same sample count and zoom
 * window, which the owner has to keep current, and both write m_shown before they signal.
 */
#include "ui/charts/crosshair_overlay.h"

#include <QFocusEvent>
#include <QKeyEvent>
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
    // Without margins the child's x equals the overlay's x, which indexFromX relies on when it
    // subtracts the plot insets.
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    if (child != nullptr)
        layout->addWidget(child);
    // A Tab stop: the keys scrub as a hold does (the ring marks it).
    setFocusPolicy(Qt::StrongFocus);
    setAccessibleName(QStringLiteral("Dive profile"));
    setAccessibleDescription(QStringLiteral("Left and Right move the crosshair a sample, Shift or Page Up and Page "
                                            "Down a tenth of the view, Home and End to the ends; Escape hides it"));
    // One press gives at most one hold; the next press starts the timer again.
    m_holdTimer.setSingleShot(true);
    m_holdTimer.setInterval(kLongPressDelay);
    connect(&m_holdTimer, &QTimer::timeout, this, [this] { invokeGuarded("Crosshair hold", [this] { onHold(); }); });
}

void CrosshairOverlay::setZoomWindow(double start, double end)
{
    // Fractions of the sample range, 0 to 1 being the whole dive. Storing them moves no crosshair
    // and emits nothing.
    m_zoomStart = start;
    m_zoomEnd = end;
}

void CrosshairOverlay::setLongPressDelay(std::chrono::milliseconds delay) { m_holdTimer.setInterval(delay); }

std::int64_t CrosshairOverlay::indexFromX(double x, double width, std::int64_t sampleCount, double zoomStart,
                                          double zoomEnd)
{
    const double plotW = width - ProfileChartPainter::kPlotLeft - ProfileChartPainter::kPlotRight;
    // Written as a negation so that a NaN width also ends here.
    if (!(plotW > 0) || sampleCount <= 1)
        return 0;
    const double f = std::clamp((x - ProfileChartPainter::kPlotLeft) / plotW, 0.0, 1.0);
    // With insets of 40 and 44, width 484 leaves a plot of 400; x = 240 gives f = 0.5. In the
    // window 0.2 to 0.6 of 101 samples that is 0.4 * 100, sample 40.
    const double index = (zoomStart + f * (zoomEnd - zoomStart)) * static_cast<double>(sampleCount - 1);
    if (!std::isfinite(index))
        return 0;
    return std::clamp<std::int64_t>(std::llround(index), 0, sampleCount - 1);
}

std::optional<std::int64_t> CrosshairOverlay::indexAfterKey(int key, Qt::KeyboardModifiers modifiers,
                                                            std::optional<std::int64_t> shown, std::int64_t sampleCount,
                                                            double zoomStart, double zoomEnd)
{
    if (sampleCount <= 0)
        return std::nullopt;
    // Ctrl and Alt with an arrow belong to the page (Alt+Right is the next dive).
    if ((modifiers & ~(Qt::ShiftModifier | Qt::KeypadModifier)) != Qt::NoModifier)
        return std::nullopt;
    const std::int64_t last = sampleCount - 1;
    const auto windowIndex = [&](double fraction) {
        const double at = fraction * static_cast<double>(last);
        return std::isfinite(at) ? std::clamp<std::int64_t>(std::llround(at), 0, last) : 0;
    };
    const std::int64_t low = windowIndex(zoomStart);
    // Keeps the page from going negative when the window is reversed.
    const std::int64_t high = std::max(low, windowIndex(zoomEnd));
    // For 1001 samples and the window 0.2 to 0.6, low is 200, high 600 and the page 40. The
    // minimum of 1 keeps a page key moving in a very narrow window.
    const std::int64_t page = std::max<std::int64_t>(1, std::llround(static_cast<double>(high - low) / 10.0));
    const bool shift = modifiers.testFlag(Qt::ShiftModifier);
    std::int64_t step = 0;
    switch (key) {
    case Qt::Key_Home:
        return 0;
    case Qt::Key_End:
        return last;
    case Qt::Key_Left:
        step = shift ? -page : -1;
        break;
    case Qt::Key_Right:
        step = shift ? page : 1;
        break;
    case Qt::Key_PageUp:
        step = -page;
        break;
    case Qt::Key_PageDown:
        step = page;
        break;
    default:
        return std::nullopt;
    }
    // Hidden: the first step shows it at the edge of the view it moves from.
    if (!shown)
        return step > 0 ? low : high;
    // Limited to the dive, not to the window, so a key can carry the crosshair out of the view. At
    // either end the same index comes back, which still counts as a handled key.
    return std::clamp<std::int64_t>(*shown + step, 0, last);
}

void CrosshairOverlay::keyPressEvent(QKeyEvent* event)
{
    // With nothing to hide, Escape falls through to indexAfterKey, which returns none, and so
    // reaches the base class.
    if (event->key() == Qt::Key_Escape && (m_shown || m_scrubbing)) {
        invokeGuarded("Crosshair key", [this] { end(); });
        event->accept();
        return;
    }
    const auto next = indexAfterKey(event->key(), event->modifiers(), m_shown, m_sampleCount, m_zoomStart, m_zoomEnd);
    if (!next) {
        QWidget::keyPressEvent(event);
        return;
    }
    event->accept();
    invokeGuarded("Crosshair key", [&] {
        // Stored before the signal, so a slot that asks shownIndex gets the new sample.
        m_shown = *next;
        Q_EMIT indexChanged(*next);
    });
}

void CrosshairOverlay::focusOutEvent(QFocusEvent* event)
{
    QWidget::focusOutEvent(event);
    // The keyboard's crosshair goes with the focus, as the pointer's goes
    // with the release; a held pointer keeps its own.
    if (m_shown && !m_scrubbing)
        invokeGuarded("Crosshair focus", [this] { end(); });
}

void CrosshairOverlay::end()
{
    // Both states are cleared first, so slots of ended already see the scrub as over.
    m_scrubbing = false;
    m_shown.reset();
    Q_EMIT ended();
}

void CrosshairOverlay::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    // The origin for measuring drift, and the place onHold reports.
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
    // A release before the hold emits nothing and leaves a crosshair shown by the keys in place.
    m_holdTimer.stop();
    if (m_scrubbing)
        end();
    event->accept();
}

void CrosshairOverlay::onHold()
{
    m_scrubbing = true;
    // The hold reports where the press began; drift within the slop shows up with the next move.
    report(m_pressPos.x());
}

void CrosshairOverlay::report(double x)
{
    // No haptic signal: a desktop has nothing to buzz.
    const std::int64_t index = indexFromX(x, width(), m_sampleCount, m_zoomStart, m_zoomEnd);
    m_shown = index;
    Q_EMIT indexChanged(index);
}

} // namespace kb::ui

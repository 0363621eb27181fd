/*
 * Holds the visible window as a start and an end within 0..1 and turns scrolls, scale gestures and
 * presses into new windows. Scroll and scaleUpdate work out a width and a start, then leave the
 * limits to place(); a double press goes to reset() instead.
 */
#include "ui/charts/zoom_window.h"

#include <algorithm>
#include <cmath>

namespace kb::ui {

ZoomWindow::ZoomWindow(Clock clock)
    : m_clock(std::move(clock))
{
    if (!m_clock) {
        m_clock = [] {
            return std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::steady_clock::now().time_since_epoch());
        };
    }
}

void ZoomWindow::reset()
{
    m_start = 0;
    m_end = 1;
}

void ZoomWindow::place(double w, double s)
{
    if (!std::isfinite(w) || !std::isfinite(s))
        return; // keep the window defined whatever the input
    // The width is settled first because the start's upper limit depends on it: w = 0.5 with s =
    // 0.8 gives 0.5..1.
    w = std::clamp(w, kMinWidth, 1.0);
    m_start = std::clamp(s, 0.0, 1.0 - w);
    m_end = m_start + w;
}

double ZoomWindow::plotWidth(double pageWidth)
{
    // Below 85 px there is no plot to divide by; one pixel keeps the maths
    // finite and the window where it is.
    return std::max(pageWidth - kInsetLeft - kInsetRight, 1.0);
}

double ZoomWindow::anchorAt(double x, double pageWidth)
{
    return std::clamp((x - kInsetLeft) / plotWidth(pageWidth), 0.0, 1.0);
}

bool ZoomWindow::scroll(double dx, double dy, double x, double pageWidth)
{
    if (!(std::abs(dy) >= 0.5) && !(std::abs(dx) >= 0.5))
        return false;
    const double oldStart = m_start;
    const double oldEnd = m_end;
    if (std::abs(dy) > 0.5) {
        const double w = width();
        const double a = anchorAt(x, pageWidth);
        const double next = std::clamp(w * (dy > 0 ? 1.1 : 0.9), kMinWidth, 1.0);
        // Zooming in on the full window at a = 0.5 gives next = 0.9 and start = 0.5 - 0.45 = 0.05.
        place(next, m_start + a * w - a * next);
    }
    if (std::abs(dx) > 0.5 && width() < kFullWidth) {
        const double w = width();
        place(w, m_start + dx / plotWidth(pageWidth) * w * 3);
    }
    return m_start != oldStart || m_end != oldEnd;
}

void ZoomWindow::scaleStart(double x)
{
    m_scaling = true;
    m_gestureStart = m_start;
    m_gestureEnd = m_end;
    m_gestureX = x;
}

bool ZoomWindow::scaleUpdate(double k, double x, double pageWidth)
{
    if (!m_scaling)
        scaleStart(x);
    if (!(k > 0) || !std::isfinite(k))
        return false;
    const double oldStart = m_start;
    const double oldEnd = m_end;
    // Measured from the window at the gesture's start, because k is a total: applying it to the
    // current window would compound. From 0..1 with k = 2 and both anchors at 0.5, the result is
    // 0.25..0.75.
    const double b = m_gestureEnd - m_gestureStart;
    const double next = std::clamp(b / k, kMinWidth, 1.0);
    const double a0 = anchorAt(m_gestureX, pageWidth);
    const double a1 = anchorAt(x, pageWidth);
    place(next, m_gestureStart + a0 * b - a1 * next);
    return m_start != oldStart || m_end != oldEnd;
}

void ZoomWindow::scaleEnd() { m_scaling = false; }

bool ZoomWindow::pointerDown(int pointerId)
{
    m_pressed.insert(pointerId);
    if (m_pressed.size() != 1) {
        m_lastLonePress.reset();
        return false;
    }
    const auto now = m_clock();
    if (!m_lastLonePress || now - *m_lastLonePress >= kDoubleTapWindow) {
        m_lastLonePress = now;
        return false;
    }
    reset();
    // Forgetting the press makes a quick third one start a new pair.
    m_lastLonePress.reset();
    return true;
}

void ZoomWindow::pointerUp(int pointerId) { m_pressed.erase(pointerId); }

} // namespace kb::ui

/*
 * Limits how often a callback runs: a request after a quiet window announces at once, later ones
 * share one timer ending with the window.
 */
#include "shearwater/import/notify_throttle.h"

namespace kb::shearwater {

NotifyThrottle::NotifyThrottle(std::shared_ptr<FlowClock> clock, std::function<void()> announce,
                               std::chrono::milliseconds window)
    : m_clock(std::move(clock))
    , m_announce(std::move(announce))
    , m_windowMs(window.count())
{
}

void NotifyThrottle::announceNow()
{
    // Stamped before the callback, so a request made inside it counts from this announcement.
    m_lastNotifyAt = m_clock->nowMs();
    m_announce();
}

void NotifyThrottle::notifyThrottled()
{
    const std::int64_t elapsed = m_clock->nowMs() - m_lastNotifyAt;
    if (elapsed >= m_windowMs) {
        // A timer still pending here would announce a second time.
        m_timer.reset();
        announceNow();
        return;
    }
    if (m_timer)
        return; // the pending announcement will carry the latest values
    // With a 100 ms window and 30 ms elapsed, this waits 70 ms.
    m_timer = m_clock->startTimer(std::chrono::milliseconds(m_windowMs - elapsed), [this] {
        // Released first: the announcement may schedule again.
        auto fired = std::move(m_timer);
        announceNow();
    });
}

void NotifyThrottle::flush()
{
    m_timer.reset();
    announceNow();
}

} // namespace kb::shearwater

// At most one announcement per window (100 ms for the import flow): an
// announcement is made at once when the window has passed since the last
// one, otherwise one delayed announcement is scheduled for the rest of the
// window, so the last values are always announced.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "platform/clock/flow_clock.h"

namespace kb::shearwater {

using platform::FlowClock;

class NotifyThrottle {
public:
    NotifyThrottle(std::shared_ptr<FlowClock> clock, std::function<void()> announce,
                   std::chrono::milliseconds window = std::chrono::milliseconds(100));

    /// Announces now, or schedules the one pending announcement.
    void notifyThrottled();
    /// Cancels a pending announcement and announces now.
    void flush();
    /// Cancels a pending announcement without announcing.
    void cancel() { m_timer.reset(); }
    [[nodiscard]] bool pending() const { return m_timer != nullptr; }

private:
    void announceNow();

    std::shared_ptr<FlowClock> m_clock;
    std::function<void()> m_announce;
    std::int64_t m_windowMs;
    std::int64_t m_lastNotifyAt = 0;
    std::unique_ptr<FlowClock::Timer> m_timer;
};

} // namespace kb::shearwater

// A FlowClock the test drives: time stands still until advanced, and due
// timers fire in time order with the clock set to their due time, so a timer
// started from inside another's callback is scheduled from the right moment.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "platform/clock/flow_clock.h"

namespace kb::test {

class ManualFlowClock : public platform::FlowClock {
public:
    struct Pending {
        std::int64_t at;
        std::function<void()> fire;
        bool cancelled = false;
    };

    explicit ManualFlowClock(std::int64_t startMs = 1'000'000)
        : now(startMs)
    {
    }

    std::int64_t nowMs() override { return now; }

    std::unique_ptr<Timer> startTimer(std::chrono::milliseconds delay, std::function<void()> fire) override
    {
        auto pending = std::make_shared<Pending>(Pending{now + delay.count(), std::move(fire)});
        timers.push_back(pending);
        return std::make_unique<Handle>(pending);
    }

    /// Fires every timer due by `t`, earliest first, then stands at `t`.
    void advanceTo(std::int64_t t)
    {
        for (;;) {
            std::shared_ptr<Pending> next;
            for (const auto& pending : timers)
                if (!pending->cancelled && pending->at <= t && (!next || pending->at < next->at))
                    next = pending;
            if (!next)
                break;
            now = std::max(now, next->at);
            next->cancelled = true;
            next->fire();
        }
        now = t;
        std::erase_if(timers, [](const auto& pending) { return pending->cancelled; });
    }
    void advanceBy(std::int64_t ms) { advanceTo(now + ms); }

    [[nodiscard]] std::size_t pendingCount() const
    {
        return static_cast<std::size_t>(
            std::count_if(timers.begin(), timers.end(), [](const auto& pending) { return !pending->cancelled; }));
    }

    std::int64_t now;
    std::vector<std::shared_ptr<Pending>> timers;

private:
    class Handle : public Timer {
    public:
        explicit Handle(std::shared_ptr<Pending> pending)
            : m_pending(std::move(pending))
        {
        }
        ~Handle() override { m_pending->cancelled = true; }

    private:
        std::shared_ptr<Pending> m_pending;
    };
};

} // namespace kb::test

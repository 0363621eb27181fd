// The import flow's time: the current time in epoch milliseconds and one-shot
// timers. The application uses the system clock and QTimer; tests drive a
// fake clock so that throttling is checked without waiting.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

namespace kb::shearwater {

class FlowClock {
public:
    /// A pending one-shot timer; destroying it cancels the call.
    class Timer {
    public:
        virtual ~Timer() = default;
    };

    virtual ~FlowClock() = default;
    [[nodiscard]] virtual std::int64_t nowMs() = 0;
    /// Calls `fire` once, `delay` from now, on the event loop.
    [[nodiscard]] virtual std::unique_ptr<Timer> startTimer(std::chrono::milliseconds delay,
                                                            std::function<void()> fire) = 0;

    /// The system clock with QTimer.
    [[nodiscard]] static std::shared_ptr<FlowClock> system();
};

} // namespace kb::shearwater

// Wall time in epoch milliseconds and one-shot timers for flows whose timing
// is part of their behaviour (import throttling, the bridge's repeated state
// line). The application uses the system clock and QTimer; tests drive a
// manual clock so the timing is checked without waiting.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

namespace kb::platform {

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

} // namespace kb::platform

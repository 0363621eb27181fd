// Drops what a serial port delivers right after it opens: everything in the
// first quiet period, then everything up to and including the first LF, so
// the first line passed on is a whole one.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <span>

namespace kb::analyzer {

class OpenBurstFilter {
public:
    /// Time since the filter was created.
    using Elapsed = std::function<std::chrono::milliseconds()>;

    OpenBurstFilter(std::chrono::milliseconds quietPeriod, Elapsed elapsed)
        : m_quietPeriod(quietPeriod)
        , m_elapsed(std::move(elapsed))
    {
    }

    /// The part of `chunk` to keep (possibly empty).
    std::span<const std::uint8_t> filter(std::span<const std::uint8_t> chunk);
    [[nodiscard]] bool passing() const { return m_passing; }

private:
    std::chrono::milliseconds m_quietPeriod;
    Elapsed m_elapsed;
    bool m_passing = false;
};

} // namespace kb::analyzer

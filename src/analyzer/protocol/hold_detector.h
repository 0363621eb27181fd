// Over USB the analyzer says nothing when OK is pressed: it holds its reading
// and stops streaming for a while. A hold is therefore a run of readable
// lines long enough to be a measurement, followed by a silence.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "analyzer/protocol/bridge_protocol.h"

namespace kb::analyzer {

/// Elapsed time of the logger's monotonic clock.
using HoldTime = std::chrono::nanoseconds;

struct DetectedHold {
    /// Time of the held (last) line.
    HoldTime at{};
    std::string heldLine;
    /// Every line of the run kept, oldest first, offsets relative to the held
    /// line (which is the last entry, at 0).
    std::vector<BridgeWindowLine> window;
};

struct HoldTiming {
    /// Silence that ends a run and makes a hold.
    HoldTime quietGap = std::chrono::seconds(2);
    /// Streaming needed before the first hold since the detector was cleared.
    HoldTime firstRun = std::chrono::seconds(5);
    /// Streaming needed before every later hold.
    HoldTime laterRun = std::chrono::seconds(3);
    /// How far back lines are kept for the window.
    HoldTime keptSpan = std::chrono::seconds(30);
};

class HoldDetector {
public:
    explicit HoldDetector(HoldTiming timing = {})
        : m_timing(timing)
    {
    }

    /// Lines without a reading are ignored completely.
    void addLine(HoldTime at, std::string line);
    [[nodiscard]] std::optional<DetectedHold> tick(HoldTime now);
    /// The link went away: forget the run; the next hold needs the first run
    /// length again.
    void detached();

    [[nodiscard]] int holdCount() const { return m_holdCount; }

private:
    struct Line {
        HoldTime at;
        std::string text;
    };
    HoldTiming m_timing;
    std::deque<Line> m_lines;
    std::optional<HoldTime> m_runStart;
    int m_holdCount = 0;
    bool m_holding = false;
};

} // namespace kb::analyzer

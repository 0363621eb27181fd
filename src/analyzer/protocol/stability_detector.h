// Judges over a sliding window whether O2 and He have settled: enough
// samples, spread over the whole window, each channel within a small range
// and with a nearly flat least-squares trend.
#pragma once

#include <chrono>
#include <deque>
#include <optional>

#include "analyzer/protocol/reading_stability.h"

namespace kb::analyzer {

struct StabilityLimits {
    std::chrono::microseconds window{20'000'000};
    std::size_t minimumSamples = 10;
    /// Largest max − min of one channel in the window, percentage points.
    double maximumRange = 0.2;
    /// Largest absolute slope of one channel, percentage points per second.
    double maximumSlope = 0.01;
};

class StabilityDetector {
public:
    explicit StabilityDetector(StabilityLimits limits = {})
        : m_limits(limits)
    {
    }

    /// Adds one reading taken `elapsed` after connect; returns and keeps the
    /// new verdict. A non-finite value is a sensor the analyzer cannot read:
    /// the window starts over and the verdict is sensorError.
    ReadingStability add(double o2, double he, std::chrono::microseconds elapsed);
    /// Empties the window; the verdict becomes noData.
    void reset();

    [[nodiscard]] ReadingStability verdict() const { return m_verdict; }
    [[nodiscard]] std::size_t sampleCount() const { return m_samples.size(); }

    /// Least-squares slope of `y` over `x` (0 for fewer than two points or
    /// when every x is the same).
    template <typename XOf, typename YOf>
    static double slope(std::size_t n, XOf x, YOf y);

private:
    struct Sample {
        double t;
        double o2;
        double he;
    };

    bool channelPasses(double Sample::*channel) const;

    StabilityLimits m_limits;
    std::deque<Sample> m_samples;
    ReadingStability m_verdict = ReadingStability::noData;
    std::optional<double> m_firstSampleTime;
};

template <typename XOf, typename YOf>
double StabilityDetector::slope(std::size_t n, XOf x, YOf y)
{
    if (n < 2)
        return 0.0;
    // Times relative to the first keep the sums small and exact for long runs.
    const double x0 = x(0);
    double sx = 0, sy = 0, sxx = 0, sxy = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const double dx = x(i) - x0;
        const double yi = y(i);
        sx += dx;
        sy += yi;
        sxx += dx * dx;
        sxy += dx * yi;
    }
    const double count = static_cast<double>(n);
    const double d = count * sxx - sx * sx;
    if (d == 0.0)
        return 0.0;
    return (count * sxy - sx * sy) / d;
}

} // namespace kb::analyzer

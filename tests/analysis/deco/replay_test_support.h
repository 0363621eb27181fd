// Small builders for replay tests.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "data/models/sample_set.h"

namespace kb::test {

/// A column of a result as a vector, for whole-column comparisons.
inline std::vector<float> values(std::span<const float> column) { return {column.begin(), column.end()}; }

/// A sample set whose columns have exactly the given lengths.
inline model::SampleSet replaySamples(std::int64_t intervalMs, std::vector<float> depth,
                                      std::vector<std::uint8_t> gasIdx = {}, std::vector<float> setpoint = {})
{
    model::SampleSet s;
    s.sampleCount = static_cast<std::int64_t>(depth.size());
    s.sampleIntervalMs = intervalMs;
    s.depth = std::move(depth);
    s.gasMixIdx = std::move(gasIdx);
    s.setpoint = std::move(setpoint);
    return s;
}

/// A square profile: descent at 20 m/min, `bottomMin` at `bottomM`, ascent at
/// 9 m/min to the surface; every column full length.
inline model::SampleSet squareDive(double bottomM, double bottomMin, std::int64_t intervalMs, std::uint8_t gas,
                                   float setpoint)
{
    std::vector<float> depth;
    const double step = static_cast<double>(intervalMs) / 60000.0; // minutes
    for (double d = 0; d < bottomM; d += 20 * step) {
        depth.push_back(static_cast<float>(d));
    }
    for (double t = 0; t < bottomMin; t += step) {
        depth.push_back(static_cast<float>(bottomM));
    }
    for (double d = bottomM; d > 0; d -= 9 * step) {
        depth.push_back(static_cast<float>(d));
    }
    depth.push_back(0.0F);
    const auto n = depth.size();
    return replaySamples(intervalMs, std::move(depth), std::vector<std::uint8_t>(n, gas),
                         std::vector<float>(n, setpoint));
}

} // namespace kb::test

// Reductions of one dive's sample columns to the figures the dive detail
// screen shows and the statistics cache keeps. Pure functions, no state.
//
// Each reads only the first n samples of its column, n being the smaller of
// `sampleCount` and the column's length (a negative count reads nothing).
// Intervals are milliseconds.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace kb::analysis {

/// Time with a decompression stop (stop depth above 0; NaN does not count):
/// count × interval / 1000 in whole seconds, the product taken first.
[[nodiscard]] std::int64_t totalTimeInDecoSeconds(const std::vector<float>& decoDepth, std::int64_t sampleCount,
                                                  std::int64_t sampleIntervalMs);

/// Range and mean of a column, in its own unit, over the values that are not NaN.
struct MinAvgMax {
    double avg = 0;
    double max = 0;
    double min = 0;
};

/// None when there is nothing to read or every value read is NaN.
[[nodiscard]] std::optional<MinAvgMax> minAvgMax(const std::vector<float>& column, std::int64_t sampleCount);

/// Largest time to surface (seconds), never below 0.
[[nodiscard]] std::int64_t peakTtsSeconds(std::int64_t sampleCount, const std::vector<std::int32_t>& tts);

/// Fastest ascent and descent over a window of about five seconds of samples,
/// metres per minute, both positive; the index is the window's last sample.
/// A direction never travelled reports 0.0 at index 0.
struct VerticalSpeedExtremes {
    std::int64_t maxAscentEndIndex = 0;
    double maxAscentMpm = 0;
    std::int64_t maxDescentEndIndex = 0;
    double maxDescentMpm = 0;

    bool operator==(const VerticalSpeedExtremes&) const = default;
};

[[nodiscard]] VerticalSpeedExtremes verticalSpeedExtremes(const std::vector<float>& depth, std::int64_t sampleCount,
                                                          std::int64_t sampleIntervalMs);

/// Oxygen tolerance units: for each ppO2 above 0.5 bar,
/// minutes × ((ppO2 − 0.5) / 0.5)^(5/6).
[[nodiscard]] double computeOtu(const std::vector<float>& ppo2, std::int64_t sampleCount,
                                std::int64_t sampleIntervalMs);

/// Seconds breathed per gas index, in the order the indices first occur.
using SecondsPerMix = std::vector<std::pair<int, std::int64_t>>;

/// Per gas index: sample count × interval / 1000 in whole seconds, the
/// product taken first (so sub-second intervals still add up).
[[nodiscard]] SecondsPerMix activeSecondsPerMix(const std::vector<std::uint8_t>& gasMixIdx, std::int64_t sampleCount,
                                                std::int64_t sampleIntervalMs);

} // namespace kb::analysis

/*
 * Reduces single sample columns to a total, a range, a peak, speeds, an oxygen dose or times per
 * gas. Each function first asks usableCount how many samples it may read and then makes one pass
 * over them. Those that report whole seconds count samples first and leave the conversion to
 * wholeSeconds, so rounding happens once per figure and not once per sample.
 */
#include "analysis/stats/sample_series_stats.h"

#include <cmath>
#include <limits>

namespace kb::analysis {

namespace {

template <typename T>
std::size_t usableCount(const std::vector<T>& column, std::int64_t sampleCount)
{
    // Zero and negative counts must leave here, because the cast below would turn a negative one
    // into a huge unsigned number.
    if (sampleCount <= 0) {
        return 0;
    }
    const auto count = static_cast<std::uint64_t>(sampleCount);
    // The comparison is made in 64 bits before narrowing, so a count too large for size_t still
    // falls back to the column size.
    return count < column.size() ? static_cast<std::size_t>(count) : column.size();
}

/// count × interval / 1000, truncated toward zero. A corrupt interval must not
/// overflow: the product saturates at the int64 range.
std::int64_t wholeSeconds(std::size_t count, std::int64_t intervalMs)
{
    constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
    constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
    if (count > static_cast<std::uint64_t>(kMax)) {
        return intervalMs < 0 ? kMin / 1000 : kMax / 1000;
    }
    std::int64_t product = 0;
    // count is never negative, so the sign of the interval decides the end at which the product
    // saturates. The limit is divided by 1000 like any other product.
    if (__builtin_mul_overflow(static_cast<std::int64_t>(count), intervalMs, &product)) {
        return intervalMs < 0 ? kMin / 1000 : kMax / 1000;
    }
    // Dividing last keeps part seconds together: 3 samples of 2500 ms make 7500, hence 7 s, where
    // rounding each sample first would give 6.
    return product / 1000;
}

} // namespace

std::int64_t totalTimeInDecoSeconds(const std::vector<float>& decoDepth, std::int64_t sampleCount,
                                    std::int64_t sampleIntervalMs)
{
    const std::size_t n = usableCount(decoDepth, sampleCount);
    std::size_t inDeco = 0;
    for (std::size_t i = 0; i < n; ++i) {
        if (decoDepth[i] > 0) {
            ++inDeco;
        }
    }
    return wholeSeconds(inDeco, sampleIntervalMs);
}

std::optional<MinAvgMax> minAvgMax(const std::vector<float>& column, std::int64_t sampleCount)
{
    const std::size_t n = usableCount(column, sampleCount);
    double sum = 0;
    std::size_t counted = 0;
    MinAvgMax result;
    for (std::size_t i = 0; i < n; ++i) {
        const double v = column[i];
        if (std::isnan(v)) {
            continue;
        }
        // The first value is taken whatever it is; measured against the initial 0, a column of
        // only positive values would report a minimum of 0.
        if (counted == 0 || v < result.min) {
            result.min = v;
        }
        if (counted == 0 || v > result.max) {
            result.max = v;
        }
        sum += v;
        ++counted;
    }
    if (counted == 0) {
        return std::nullopt;
    }
    result.avg = sum / static_cast<double>(counted);
    return result;
}

std::int64_t peakTtsSeconds(std::int64_t sampleCount, const std::vector<std::int32_t>& tts)
{
    const std::size_t n = usableCount(tts, sampleCount);
    std::int64_t peak = 0;
    for (std::size_t i = 0; i < n; ++i) {
        if (tts[i] > peak) {
            peak = tts[i];
        }
    }
    return peak;
}

VerticalSpeedExtremes verticalSpeedExtremes(const std::vector<float>& depth, std::int64_t sampleCount,
                                            std::int64_t sampleIntervalMs)
{
    const std::size_t n = usableCount(depth, sampleCount);
    VerticalSpeedExtremes result;
    // Also guards the arithmetic below: the interval is a divisor, and n - 1 must be at least 1.
    if (sampleCount < 2 || sampleIntervalMs <= 0 || n < 2) {
        return result;
    }
    // About five seconds of samples: ceil(5000 / interval), at most n - 1, at least 1.
    std::size_t window = static_cast<std::size_t>(5000 / sampleIntervalMs + (5000 % sampleIntervalMs != 0 ? 1 : 0));
    // At 2000 ms the rounded-up window is 2 + 1 = 3 samples; a dive of only 3 samples cuts it to
    // 2, so that one full window still fits.
    if (window > n - 1) {
        window = n - 1;
    }
    if (window < 1) {
        window = 1;
    }
    // A window of 3 samples at 2000 ms spans 6 s, so the factor is 10 and a change of 1.5 m reads
    // as 15 m/min.
    const double toMetresPerMinute = 60 / (static_cast<double>(sampleIntervalMs) * static_cast<double>(window) / 1000);
    for (std::size_t i = window; i < n; ++i) {
        // Growing depth gives a positive rate, a descent; the negated rate is tested for ascent. A
        // NaN at either end fails both tests, and on equal rates the earlier window stays.
        const double rate = (double{depth[i]} - double{depth[i - window]}) * toMetresPerMinute;
        if (rate > result.maxDescentMpm) {
            result.maxDescentMpm = rate;
            result.maxDescentEndIndex = static_cast<std::int64_t>(i);
        }
        if (-rate > result.maxAscentMpm) {
            result.maxAscentMpm = -rate;
            result.maxAscentEndIndex = static_cast<std::int64_t>(i);
        }
    }
    return result;
}

double computeOtu(const std::vector<float>& ppo2, std::int64_t sampleCount, std::int64_t sampleIntervalMs)
{
    const std::size_t n = usableCount(ppo2, sampleCount);
    const double minutes = static_cast<double>(sampleIntervalMs) / 1000 / 60;
    constexpr double kExponent = 5.0 / 6.0;
    double otu = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const double p = ppo2[i];
        // Keeps the base of pow positive, as a negative one with a fractional exponent gives NaN,
        // and leaves out NaN readings. At 1.0 bar the power is 1, so a 10 s sample adds 1/6 of a
        // unit.
        if (p > 0.5) {
            otu += minutes * std::pow((p - 0.5) / 0.5, kExponent);
        }
    }
    return otu;
}

SecondsPerMix activeSecondsPerMix(const std::vector<std::uint8_t>& gasMixIdx, std::int64_t sampleCount,
                                  std::int64_t sampleIntervalMs)
{
    const std::size_t n = usableCount(gasMixIdx, sampleCount);
    // Indices are bytes: count into a fixed table, remember first occurrences.
    std::size_t counts[256] = {};
    std::vector<int> order;
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint8_t g = gasMixIdx[i];
        // The old count is 0 only the first time an index is met, so each index enters order once.
        if (counts[g]++ == 0) {
            order.push_back(g);
        }
    }
    SecondsPerMix result;
    result.reserve(order.size());
    for (int g : order) {
        // Each gas is truncated on its own, so the entries can add up to less than the whole dive:
        // two gases with 3 samples of 500 ms each give 1 s + 1 s, not 3 s.
        result.emplace_back(g, wholeSeconds(counts[g], sampleIntervalMs));
    }
    return result;
}

} // namespace kb::analysis

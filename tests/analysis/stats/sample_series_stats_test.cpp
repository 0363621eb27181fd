/*
 * Checks figures reduced from sample columns: deco time, minimum, average and maximum, peak time
 * to surface, vertical speed, oxygen toxicity units and seconds per gas. The functions take a
 * column with a sample count, and the time-based ones also take the interval in milliseconds.
 * Where count and column length differ, the shorter one sets how far the column is read. Missing
 * samples are NaN and must not spoil a result.
 */
#include "analysis/stats/sample_series_stats.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

using namespace kb::analysis;

namespace {
const float kMissingSample = std::numeric_limits<float>::quiet_NaN();
} // namespace

TEST(SampleSeriesStatsTest, TimeInDeco)
{
    struct Case {
        const char* name;
        std::vector<float> decoDepth;
        std::int64_t count;
        std::int64_t intervalMs;
        std::int64_t seconds;
    };
    std::vector<float> hundred(100, 0.0F);
    // Seven samples above zero at 10 s each make the expected 70 s; they lie in separate runs, so
    // it is a sum and not a longest stretch.
    for (int i : {3, 4, 5, 50, 51, 52, 99}) {
        hundred[i] = 3.0F;
    }
    // Milliseconds are multiplied before they are cut to seconds: 3 * 1500 / 1000 gives 4, while
    // cutting the interval first would give 3. In the last case the product is held at the int64
    // limit and then divided.
    const Case cases[] = {
        {"seven_of_hundred_at_10s", hundred, 100, 10000, 70},
        {"product_before_division", {3, 6, 0, 9}, 4, 1500, 4},
        {"nan_and_negative_do_not_count", {kMissingSample, -3, 3}, 3, 1000, 1},
        {"count_zero", {3, 3}, 0, 1000, 0},
        {"column_shorter_than_count", {3, 3}, 10, 1000, 2},
        {"count_shorter_than_column", {3, 3, 3}, 1, 1000, 1},
        {"negative_count", {3}, -1, 1000, 0},
        {"huge_interval_saturates",
         {3, 3},
         2,
         std::numeric_limits<std::int64_t>::max(),
         std::numeric_limits<std::int64_t>::max() / 1000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(totalTimeInDecoSeconds(c.decoDepth, c.count, c.intervalMs), c.seconds);
    }
}

TEST(SampleSeriesStatsTest, MinAvgMax)
{
    EXPECT_EQ(minAvgMax({kMissingSample, kMissingSample}, 2), std::nullopt);
    EXPECT_EQ(minAvgMax({1, 2}, 0), std::nullopt);
    EXPECT_EQ(minAvgMax({}, 5), std::nullopt);
    // The NaN is left out of the divisor too: (1 + 3) / 2 = 2, not 4 / 3.
    const auto r = minAvgMax({1, kMissingSample, 3}, 3);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->min, 1.0);
    EXPECT_EQ(r->avg, 2.0);
    EXPECT_EQ(r->max, 3.0);
    // Only the first `count` values; the range is of the widened floats.
    const auto first = minAvgMax({-2.5F, 1.1F, 100.0F}, 2);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->min, -2.5);
    // 1.1F widened to double is not the same number as 1.1, so an exact comparison needs the
    // widened float.
    EXPECT_EQ(first->max, double{1.1F});
    EXPECT_EQ(first->avg, (-2.5 + double{1.1F}) / 2);
}

TEST(SampleSeriesStatsTest, PeakTts)
{
    EXPECT_EQ(peakTtsSeconds(0, {100}), 0);
    // The peak starts from 0, so a column of negative values gives 0 and not -1.
    EXPECT_EQ(peakTtsSeconds(3, {-5, -1, -7}), 0);
    EXPECT_EQ(peakTtsSeconds(3, {60, 900, 300}), 900);
    EXPECT_EQ(peakTtsSeconds(2, {60, 300, 900}), 300);
    EXPECT_EQ(peakTtsSeconds(9, {60, 300}), 300);
}

TEST(SampleSeriesStatsTest, VerticalSpeedWindowFollowsTheInterval)
{
    struct Case {
        const char* name;
        std::int64_t intervalMs;
        std::size_t samples;
        std::size_t window;
    };
    // The windows span about five seconds of samples, with at least one sample. At 500 ms that
    // would be ten, but five samples have just four steps between them.
    const Case cases[] = {
        {"interval_2000_window_3", 2000, 20, 3},
        {"interval_10000_window_1", 10000, 20, 1},
        {"five_samples_at_500_window_4", 500, 5, 4},
        {"interval_1000_window_5", 1000, 20, 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Flat, then one 10 m drop in a single sample: the first window that
        // spans the drop ends at the drop's index, and its rate shows the window.
        std::vector<float> depth(c.samples, 0.0F);
        const std::size_t drop = c.samples / 2;
        for (std::size_t i = drop; i < c.samples; ++i) {
            depth[i] = 10.0F;
        }
        const auto r = verticalSpeedExtremes(depth, static_cast<std::int64_t>(c.samples), c.intervalMs);
        // For the first case the window lasts 3 * 2000 ms = 0.1 min, so the 10 m drop reads as 100
        // m/min.
        const double minutes = static_cast<double>(c.intervalMs * static_cast<std::int64_t>(c.window)) / 60000.0;
        EXPECT_NEAR(r.maxDescentMpm, 10.0 / minutes, 1e-9);
        // A window must be full before it gives a rate. With five samples the drop is at index 2,
        // but the first window of 4 ends at index 4.
        EXPECT_EQ(r.maxDescentEndIndex, static_cast<std::int64_t>(std::max(drop, c.window)));
        EXPECT_EQ(r.maxAscentMpm, 0.0);
        EXPECT_EQ(r.maxAscentEndIndex, 0);
    }
}

TEST(SampleSeriesStatsTest, VerticalSpeedExtremes)
{
    // 10 s samples (window 1): down at 18 m/min, up at 9 m/min then 12 m/min.
    const std::vector<float> depth{0, 3, 6, 6, 4.5F, 3, 1, 0};
    const auto r = verticalSpeedExtremes(depth, 8, 10000);
    EXPECT_NEAR(r.maxDescentMpm, 18.0, 1e-9);
    EXPECT_EQ(r.maxDescentEndIndex, 1); // the first sample reaching the rate keeps it
    // From 3 m to 1 m in 10 s is 2 * 6 = 12 m/min, ending at index 6; the earlier 1.5 m steps give
    // 9.
    EXPECT_NEAR(r.maxAscentMpm, 12.0, 1e-9);
    EXPECT_EQ(r.maxAscentEndIndex, 6);

    const VerticalSpeedExtremes none{};
    // No rate can be formed in these four cases: one counted sample, an interval of zero, a
    // negative interval, and a single value under a larger count.
    EXPECT_EQ(verticalSpeedExtremes({0, 10}, 1, 1000), none);
    EXPECT_EQ(verticalSpeedExtremes({0, 10}, 2, 0), none);
    EXPECT_EQ(verticalSpeedExtremes({0, 10}, 2, -1000), none);
    EXPECT_EQ(verticalSpeedExtremes({0}, 5, 1000), none);
    // A NaN rate changes nothing.
    const auto withNan = verticalSpeedExtremes({0, kMissingSample, 5}, 3, 10000);
    EXPECT_EQ(withNan, none);
}

TEST(SampleSeriesStatsTest, Otu)
{
    EXPECT_DOUBLE_EQ(computeOtu({1.0F}, 1, 60000), 1.0);
    // Exposure counts above 0.5 bar. Below it the base of the power is negative, and raising that
    // to 5/6 would yield NaN and spoil the sum.
    EXPECT_EQ(computeOtu({0.5F, 0.3F, kMissingSample}, 3, 60000), 0.0);
    EXPECT_EQ(computeOtu({1.0F}, 0, 60000), 0.0);
    // 1.3 bar for 30 s: 0.5 × 1.6^(5/6).
    EXPECT_NEAR(computeOtu({1.3F}, 1, 30000), 0.5 * std::pow((double{1.3F} - 0.5) / 0.5, 5.0 / 6.0), 1e-15);
    EXPECT_DOUBLE_EQ(computeOtu({1.0F, 1.0F, 1.0F}, 2, 60000), 2.0);
}

TEST(SampleSeriesStatsTest, ActiveSecondsPerMix)
{
    EXPECT_EQ(activeSecondsPerMix({1, 1, 0, 1}, 4, 10000), (SecondsPerMix{{1, 30}, {0, 10}}));
    EXPECT_TRUE(activeSecondsPerMix({1, 1}, 0, 10000).empty());
    // The product comes first: sub-second intervals still count.
    EXPECT_EQ(activeSecondsPerMix({2, 2, 2}, 3, 1500), (SecondsPerMix{{2, 4}}));
    // Gas 0 has 3 * 500 = 1500 ms, cut to 1 s. Index 255 is counted like the others here, and its
    // 500 ms leave an entry of 0 s.
    EXPECT_EQ(activeSecondsPerMix({0, 255, 0, 0}, 4, 500), (SecondsPerMix{{0, 1}, {255, 0}}));
    EXPECT_EQ(activeSecondsPerMix({0, 1, 2}, 2, 1000), (SecondsPerMix{{0, 1}, {1, 1}}));
}

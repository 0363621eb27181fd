#include "analyzer/protocol/stability_detector.h"

#include <gtest/gtest.h>

#include <cmath>

using kb::analyzer::ReadingStability;
using kb::analyzer::StabilityDetector;
using namespace std::chrono_literals;

namespace {

std::chrono::microseconds seconds(double s)
{
    return std::chrono::microseconds(static_cast<long long>(std::llround(s * 1'000'000.0)));
}

} // namespace

TEST(StabilityDetectorTest, ConstantReadingsAtOneHertzAreStableFromTwentySeconds)
{
    StabilityDetector detector;
    EXPECT_EQ(detector.verdict(), ReadingStability::noData);
    for (int t = 0; t <= 19; ++t)
        EXPECT_EQ(detector.add(20.9, 0.0, seconds(t)), ReadingStability::settling) << t;
    EXPECT_EQ(detector.add(20.9, 0.0, seconds(20)), ReadingStability::stable);
    EXPECT_EQ(detector.sampleCount(), 21u);
    EXPECT_EQ(detector.add(20.9, 0.0, seconds(21)), ReadingStability::stable);
    EXPECT_EQ(detector.sampleCount(), 21u); // the sample at 0 s fell out
}

TEST(StabilityDetectorTest, SamplesEveryNineteenTenthsOfASecondBecomeStable)
{
    // 11 samples span 19 s, the 12th reaches 20.9 s: the window then holds
    // 11 samples (the first at 0 s fell out).
    StabilityDetector detector;
    ReadingStability last = ReadingStability::noData;
    double stableAt = -1;
    for (int i = 0; i <= 11 && stableAt < 0; ++i) {
        last = detector.add(32.0, 0.0, seconds(1.9 * i));
        if (last == ReadingStability::stable)
            stableAt = 1.9 * i;
    }
    EXPECT_NEAR(stableAt, 20.9, 1e-9);
}

TEST(StabilityDetectorTest, RangeAndSlopeExactlyAtTheirLimitsPass)
{
    // He swings between 0 and 0.2 symmetrically (range exactly 0.2, slope 0).
    {
        StabilityDetector detector;
        ReadingStability v{};
        for (int t = 0; t <= 20; ++t)
            v = detector.add(20.9, (t == 0 || t == 20) ? 0.2 : 0.0, seconds(t));
        EXPECT_EQ(v, ReadingStability::stable);
    }
    {
        StabilityDetector detector;
        ReadingStability v{};
        for (int t = 0; t <= 20; ++t)
            v = detector.add(20.9, (t == 0 || t == 20) ? 0.25 : 0.0, seconds(t));
        EXPECT_EQ(v, ReadingStability::settling) << "a range of 0.25 fails";
    }
    // O2 steps by `rise` from five samples at 8 s to five at 20.5 s: with
    // every value and sum exact in binary, the slope is rise / 12.5 per second,
    // so a rise of 0.125 is exactly 0.01 per second. A first sample at 0 s
    // makes the window old enough and then falls out of it.
    const auto run = [](double rise) {
        StabilityDetector detector;
        detector.add(21.0, 0.0, seconds(0));
        for (int i = 0; i < 5; ++i)
            detector.add(21.0, 0.0, seconds(8));
        ReadingStability v{};
        for (int i = 0; i < 5; ++i)
            v = detector.add(21.0 + rise, 0.0, seconds(20.5));
        EXPECT_EQ(detector.sampleCount(), 10u);
        return v;
    };
    EXPECT_EQ(run(0.125), ReadingStability::stable);
    EXPECT_EQ(run(0.126), ReadingStability::settling);
    EXPECT_DOUBLE_EQ(StabilityDetector::slope(
                         4, [](std::size_t i) { return static_cast<double>(i); },
                         [](std::size_t i) { return 2.0 * static_cast<double>(i) + 1; }),
                     2.0);
}

TEST(StabilityDetectorTest, AStarredValueIsASensorErrorAndStartsTheWindowOver)
{
    StabilityDetector detector;
    for (int t = 0; t <= 20; ++t)
        detector.add(20.9, 0.0, seconds(t));
    ASSERT_EQ(detector.verdict(), ReadingStability::stable);
    EXPECT_EQ(detector.add(std::nan(""), 0.0, seconds(21)), ReadingStability::sensorError);
    EXPECT_EQ(detector.sampleCount(), 0u);
    EXPECT_EQ(detector.add(20.9, std::numeric_limits<double>::infinity(), seconds(22)), ReadingStability::sensorError);
    for (int t = 23; t < 43; ++t)
        EXPECT_EQ(detector.add(20.9, 0.0, seconds(t)), ReadingStability::settling) << t;
    EXPECT_EQ(detector.add(20.9, 0.0, seconds(43)), ReadingStability::stable);
    detector.reset();
    EXPECT_EQ(detector.verdict(), ReadingStability::noData);
}

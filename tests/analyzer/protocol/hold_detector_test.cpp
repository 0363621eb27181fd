#include "analyzer/protocol/hold_detector.h"

#include <gtest/gtest.h>

#include <string>

using namespace kb::analyzer;
using namespace std::chrono_literals;

namespace {

std::string reading(double o2) { return "He 0.0 O2 " + std::to_string(o2) + " % Ti 21.4 ~C 1013.2 hPa"; }

/// Lines once per second from `from` for `count` seconds (the last at
/// from + count - 1 s).
void stream(HoldDetector& detector, HoldTime from, int count, double o2 = 32.0)
{
    for (int i = 0; i < count; ++i)
        detector.addLine(from + std::chrono::seconds(i), reading(o2 + i * 0.1));
}

} // namespace

TEST(HoldDetectorTest, TenSecondsOfLinesThenSilenceIsOneHold)
{
    HoldDetector detector;
    stream(detector, 0s, 10);
    EXPECT_FALSE(detector.tick(9s + 1999ms));
    const auto hold = detector.tick(11s);
    ASSERT_TRUE(hold);
    EXPECT_EQ(hold->at, 9s);
    EXPECT_EQ(hold->heldLine, reading(32.9));
    ASSERT_EQ(hold->window.size(), 10u);
    EXPECT_EQ(hold->window.front().offsetMs, -9000);
    EXPECT_EQ(hold->window.back().offsetMs, 0);
    EXPECT_EQ(hold->window.back().line, hold->heldLine);
    // One silence gives one hold.
    EXPECT_FALSE(detector.tick(20s));
}

TEST(HoldDetectorTest, RunLengthsFirstAndLater)
{
    HoldDetector detector;
    stream(detector, 0s, 5); // lines at 0..4 s: a 4 s run
    EXPECT_FALSE(detector.tick(10s));
    stream(detector, 20s, 6); // 20..25 s: 5 s
    ASSERT_TRUE(detector.tick(27s));
    stream(detector, 40s, 4); // 40..43 s: 3 s is enough after a hold
    ASSERT_TRUE(detector.tick(45s));
    EXPECT_EQ(detector.holdCount(), 2);
}

TEST(HoldDetectorTest, ShortGapsUnreadableLinesAndDetach)
{
    HoldDetector detector;
    stream(detector, 0s, 3);
    // 1.9 s of silence inside streaming is no hold and the run goes on.
    EXPECT_FALSE(detector.tick(2s + 1900ms));
    stream(detector, 3900ms, 3); // up to 5.9 s
    // Unreadable lines in the silence neither end it nor start a run.
    detector.addLine(6500ms, "");
    detector.addLine(7s, "garbage");
    const auto hold = detector.tick(7900ms);
    ASSERT_TRUE(hold);
    EXPECT_EQ(hold->window.size(), 6u);

    // A detach forgets the run in progress and the next hold needs 5 s again.
    stream(detector, 20s, 3);
    detector.detached();
    EXPECT_FALSE(detector.tick(30s));
    stream(detector, 40s, 4);
    EXPECT_FALSE(detector.tick(50s));
    EXPECT_EQ(detector.holdCount(), 0);
}

TEST(HoldDetectorTest, WindowKeepsThirtySeconds)
{
    HoldDetector detector;
    stream(detector, 0s, 45);
    const auto hold = detector.tick(50s);
    ASSERT_TRUE(hold);
    EXPECT_EQ(hold->window.front().offsetMs, -30000);
    EXPECT_EQ(hold->window.size(), 31u);
}

TEST(HoldDetectorTest, OffsetsTruncateTowardsZero)
{
    HoldDetector detector;
    detector.addLine(500us, reading(32));
    detector.addLine(1000250us, reading(32));
    for (auto at : { 2s, 3s, 4s })
        detector.addLine(at, reading(32));
    detector.addLine(5001ms, reading(32));
    const auto hold = detector.tick(8s);
    ASSERT_TRUE(hold);
    EXPECT_EQ(hold->window[0].offsetMs, -5000);
    EXPECT_EQ(hold->window[1].offsetMs, -4000);
}

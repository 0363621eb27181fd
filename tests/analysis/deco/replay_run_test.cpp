#include "analysis/deco/replay_run.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

using namespace kb::analysis;
using kb::analysis::detail::ReplayKernel;
using kb::model::DiveGasMixPtr;
using kb::model::makeGasMix;

namespace {

// A 100-minute closed-circuit trimix dive as a computer logs it: a descent
// with the usual wobble, an uneven bottom near 75 m, a stepped ascent with a
// switch to open-circuit bailout, setpoint changes, sensor gaps (NaN and
// infinite depths) and one gas index past the list. Noise from a fixed linear
// congruential generator keeps it the same on every run.
kb::model::SampleSet loggedDive(std::int64_t intervalMs)
{
    kb::model::SampleSet s;
    s.sampleIntervalMs = intervalMs;
    const double secondsPerSample = static_cast<double>(intervalMs) / 1000.0;
    const auto n = static_cast<std::size_t>(100 * 60 / secondsPerSample);
    std::uint32_t seed = 12345;
    const auto noise = [&seed] {
        seed = seed * 1664525U + 1013904223U;
        return static_cast<double>(seed >> 8) / static_cast<double>(1U << 24) - 0.5;
    };
    for (std::size_t i = 0; i < n; ++i) {
        const double t = static_cast<double>(i) * secondsPerSample / 60; // minutes
        double depth;
        if (t < 4) {
            depth = t / 4 * 75;
        } else if (t < 30) {
            depth = 72 + 3 * std::sin(t);
        } else {
            depth = std::max(0.0, 75 - (t - 30) * 1.2);
            depth = 3 * std::floor(depth / 3);
        }
        depth += 0.3 * noise();
        float logged = static_cast<float>(std::max(depth, 0.0));
        if (i % 977 == 500) {
            logged = std::numeric_limits<float>::quiet_NaN();
        }
        if (i % 1531 == 700) {
            logged = std::numeric_limits<float>::infinity();
        }
        s.depth.push_back(logged);
        // Diluent 10/70 deep, 21/35 from 50 m, bailout to EAN50 then oxygen.
        std::uint8_t gas = t < 45 ? 0 : 1;
        if (t > 70) {
            gas = t < 85 ? 2 : 3;
        }
        if (i % 2111 == 1000) {
            gas = 9; // past the list: the last gas
        }
        s.gasMixIdx.push_back(gas);
        float setpoint = t < 3 ? 0.7F : 1.3F;
        if (t > 70) {
            setpoint = std::numeric_limits<float>::quiet_NaN(); // open circuit
        }
        s.setpoint.push_back(setpoint);
    }
    s.sampleCount = static_cast<std::int64_t>(n);
    return s;
}

const std::vector<DiveGasMixPtr>& gases()
{
    static const std::vector<DiveGasMixPtr> list{makeGasMix(10, 70, true), makeGasMix(21, 35, true), makeGasMix(50, 0),
                                                 makeGasMix(100, 0)};
    return list;
}

template <typename T>
bool sameBits(const std::vector<T>& a, const std::vector<T>& b)
{
    return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(T)) == 0);
}

bool sameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

struct ReplayOutcome {
    DecoReplayResult::Data data;
    TissueState finalState;
};

ReplayOutcome replay(const kb::model::SampleSet& dive, double scale, ReplayKernel kernel)
{
    ReplayOutcome r;
    // A trigger two thirds into the dive, as the bailout section passes one.
    const auto trigger = static_cast<std::int64_t>(dive.depth.size() * 2 / 3);
    r.data = detail::runReplay(gases(), dive, trigger, 1.013, scale, r.finalState, kernel);
    return r;
}

void expectBitIdentical(const ReplayOutcome& a, const ReplayOutcome& b)
{
    EXPECT_TRUE(sameBits(a.data.columns, b.data.columns));
    EXPECT_TRUE(sameBits(a.data.maxGf, b.data.maxGf));
    EXPECT_TRUE(sameBits(a.data.n2AtMaxDepth, b.data.n2AtMaxDepth));
    EXPECT_TRUE(sameBits(a.data.heAtMaxDepth, b.data.heAtMaxDepth));
    EXPECT_TRUE(sameBits(a.data.n2AtTrigger, b.data.n2AtTrigger));
    EXPECT_TRUE(sameBits(a.data.heAtTrigger, b.data.heAtTrigger));
    for (std::size_t c = 0; c < kCompartmentCount; ++c) {
        EXPECT_TRUE(sameBits(a.finalState.n2[c], b.finalState.n2[c])) << c;
        EXPECT_TRUE(sameBits(a.finalState.he[c], b.finalState.he[c])) << c;
    }
}

} // namespace

TEST(ReplayRunTest, EveryBuildOfTheLoopGivesTheSameBits)
{
    // The raw M-values (ZHL-16C) and the scales of VPM-B conservatism 2 and 4,
    // on whole-second and fractional intervals.
    for (const std::int64_t intervalMs : {1000, 2500}) {
        const kb::model::SampleSet dive = loggedDive(intervalMs);
        for (const double scale : {1.0, 0.75, 0.5}) {
            SCOPED_TRACE("interval " + std::to_string(intervalMs) + " ms, scale " + std::to_string(scale));
            const ReplayOutcome baseline = replay(dive, scale, ReplayKernel::baseline);
            // The dive must reach the figures the comparison is about.
            ASSERT_GT(baseline.data.maxGf, 50);
            ASSERT_FALSE(baseline.data.n2AtTrigger.empty());
            expectBitIdentical(replay(dive, scale, ReplayKernel::automatic), baseline);
            if (detail::avx2KernelAvailable()) {
                expectBitIdentical(replay(dive, scale, ReplayKernel::avx2), baseline);
            }
        }
    }
    if (!detail::avx2KernelAvailable()) {
        const kb::model::SampleSet dive = loggedDive(1000);
        EXPECT_THROW((void)replay(dive, 1.0, ReplayKernel::avx2), std::invalid_argument);
    }
}

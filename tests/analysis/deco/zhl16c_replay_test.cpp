#include "analysis/deco/zhl16c_replay.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "analysis/deco/tissue_state.h"
#include "analysis/deco/replay_test_support.h"

using namespace kb::analysis;
using kb::model::DiveGasMixPtr;
using kb::model::makeGasMix;
using kb::model::SampleSet;
using kb::test::replaySamples;
using kb::test::squareDive;
using kb::test::values;

namespace {

constexpr double kZhlSurface = 1.013;

// Straight from the model's textbook form, with an exponential per sample and
// per compartment, written apart from the replay so the two check each other.
struct Reference {
    std::vector<double> gf, ceiling;
    std::vector<std::vector<double>> saturation; // [compartment][sample]
    double end = 0;
};

Reference referenceReplay(const std::vector<DiveGasMixPtr>& gases, const SampleSet& s, double surface)
{
    static const double halfN2[16] = {4.0,   8.0,   12.5,  18.5,  27.0,  38.3,  54.3,  77.0,
                                      109.0, 146.0, 187.0, 239.0, 305.0, 390.0, 498.0, 635.0};
    static const double halfHe[16] = {1.51, 3.02,  4.72,  6.99,  10.21,  14.48,  20.53,  29.11,
                                      41.2, 55.19, 70.69, 90.34, 115.29, 147.42, 188.24, 240.03};
    Reference r;
    r.saturation.resize(16);
    double n2[16], he[16];
    std::fill(std::begin(n2), std::end(n2), (surface - 0.0627) * 0.79);
    std::fill(std::begin(he), std::end(he), 0.0);
    const double t = static_cast<double>(s.sampleIntervalMs) / 1000.0;
    auto surfaceGf = [&](int c) {
        const auto k = mixedGasCoefficients(kZhl16cCompartments[c], n2[c], he[c]);
        const double h = surface / k.b + k.a - surface;
        return h > 0 ? (n2[c] + he[c] - surface) / h * 100 : 0.0;
    };
    for (std::size_t i = 0; i < s.depth.size(); ++i) {
        const double d = s.depth[i];
        const auto& g = *gases[std::min<std::size_t>(s.gasMixIdx[i], gases.size() - 1)];
        const double sp = std::isnan(s.setpoint[i]) ? 0.0 : double{s.setpoint[i]};
        const double p = d / 10 + surface - 0.0627;
        const double fHe = g.he / 100.0, fN2 = 1 - g.o2 / 100.0 - fHe;
        double pn2 = fN2 * p, phe = fHe * p;
        if (sp > 0.1) {
            const double inert = std::max(p - sp, 0.0);
            pn2 = fN2 + fHe == 0 ? 0 : inert * fN2 / (fN2 + fHe);
            phe = fN2 + fHe == 0 ? 0 : inert * fHe / (fN2 + fHe);
        }
        double gf = 0, ceil = 0;
        for (int c = 0; c < 16; ++c) {
            n2[c] = pn2 + (n2[c] - pn2) * std::exp(-std::log(2.0) * t / (halfN2[c] * 60));
            he[c] = phe + (he[c] - phe) * std::exp(-std::log(2.0) * t / (halfHe[c] * 60));
            const auto k = mixedGasCoefficients(kZhl16cCompartments[c], n2[c], he[c]);
            gf = std::max(gf, surfaceGf(c));
            ceil = std::max(ceil, ((n2[c] + he[c] - k.a) * k.b - surface) * 10);
            r.saturation[c].push_back((n2[c] + he[c]) / ((d / 10 + surface) / k.b + k.a) * 100);
        }
        r.gf.push_back(gf);
        r.ceiling.push_back(ceil);
    }
    for (int c = 0; c < 16; ++c) {
        r.end = std::max(r.end, surfaceGf(c));
    }
    return r;
}

void expectMatchesReference(const DecoReplayResult& got, const Reference& want)
{
    ASSERT_EQ(got.gfSeries().size(), want.gf.size());
    for (std::size_t i = 0; i < want.gf.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_NEAR(got.gfSeries()[i], want.gf[i], 1e-4 + std::abs(want.gf[i]) * 1e-6);
        EXPECT_NEAR(got.ceilingSeries()[i], want.ceiling[i], 1e-4 + std::abs(want.ceiling[i]) * 1e-6);
        for (int c = 0; c < 16; ++c) {
            EXPECT_NEAR(got.compartmentSaturation(c)[i], want.saturation[c][i], 1e-4);
        }
    }
    EXPECT_NEAR(got.endGf(), want.end, 1e-9);
}

double column0Sat(const DecoReplayResult& r) { return r.compartmentSaturation(0)[0]; }

} // namespace

TEST(Zhl16cReplayTest, OneSampleAtThirtyMetresOnAir)
{
    const auto r = Zhl16cReplay{}.run({makeGasMix(21, 0)}, 85, replaySamples(10000, {30.0F}, {0}, {0.0F}), 0, kZhlSurface);
    ASSERT_EQ(r.n2AtTrigger().size(), 16U);
    EXPECT_NEAR(r.n2AtTrigger()[0], 0.818206, 5e-7);
    EXPECT_NEAR(column0Sat(r), 8.89, 0.005);
    EXPECT_EQ(r.n2AtMaxDepth(), r.n2AtTrigger());
    EXPECT_EQ(r.heAtMaxDepth(), std::vector<double>(16, 0.0));
    EXPECT_EQ(r.gfSeries()[0], 0.0F); // still undersaturated at the surface
    EXPECT_EQ(r.ceilingSeries()[0], 0.0F);
    EXPECT_EQ(r.gfHigh(), 85);
}

TEST(Zhl16cReplayTest, MatchesTextbookLoadingOverMixedProfiles)
{
    // Trimix and a bailout switch on open circuit, then a closed-circuit dive
    // with setpoint changes and a hypoxic diluent: long enough to leave real
    // ceilings and gradient factors behind.
    const std::vector<DiveGasMixPtr> gases{makeGasMix(18, 45, true), makeGasMix(50, 0), makeGasMix(100, 0)};
    auto oc = squareDive(60, 25, 10000, 0, 0.0F);
    for (std::size_t i = oc.depth.size() * 3 / 4; i < oc.depth.size(); ++i) {
        oc.gasMixIdx[i] = 1;
    }
    auto cc = squareDive(90, 30, 5000, 0, 1.3F);
    for (std::size_t i = 0; i < 20; ++i) {
        cc.setpoint[i] = 0.7F;
    }
    for (const auto* s : {&oc, &cc}) {
        const auto got = Zhl16cReplay{}.run(gases, 85, *s, std::nullopt, 0.98);
        const auto want = referenceReplay(gases, *s, 0.98);
        expectMatchesReference(got, want);
        EXPECT_GT(got.maxGf(), 50.0);
        EXPECT_EQ(got.maxGf(), double{*std::max_element(got.gfSeries().begin(), got.gfSeries().end())});
        EXPECT_GT(*std::max_element(got.ceilingSeries().begin(), got.ceilingSeries().end()), 3.0F);
        EXPECT_NEAR(got.endGf(), got.gfSeries().back(), 1e-4);
    }
}

TEST(Zhl16cReplayTest, SetpointDecidesTheCircuit)
{
    const std::vector<DiveGasMixPtr> air{makeGasMix(21, 0, true)};
    const auto replayAt = [&](float setpoint) {
        return Zhl16cReplay{}.run(air, 85, replaySamples(60000, {40.0F, 40.0F}, {0, 0}, {setpoint, setpoint}), 1, kZhlSurface);
    };
    const auto open = replayAt(0.0F);
    struct Case {
        const char* name;
        float setpoint;
        bool closed;
    };
    const Case cases[] = {
        {"nan", std::numeric_limits<float>::quiet_NaN(), false},
        {"0_09f", 0.09F, false},
        {"0_1f_widens_above_0_1", 0.1F, true},
        {"0_11f", 0.11F, true},
        {"1_3f", 1.3F, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto r = replayAt(c.setpoint);
        if (c.closed) {
            EXPECT_NE(r.n2AtTrigger(), open.n2AtTrigger());
        } else {
            EXPECT_EQ(r.n2AtTrigger(), open.n2AtTrigger());
            EXPECT_EQ(values(r.gfSeries()), values(open.gfSeries()));
        }
    }
}

TEST(Zhl16cReplayTest, LoopWithoutInertGasOffGasses)
{
    const double start = surfaceEquilibriumN2BarAt(kZhlSurface);
    struct Case {
        const char* name;
        int o2;
        float depth;
        float setpoint;
    };
    const Case cases[] = {
        {"setpoint_above_inspired_pressure", 21, 0.0F, 1.3F},
        {"setpoint_equals_inspired_pressure", 21, 2.0F, static_cast<float>(0.2 + kZhlSurface - 0.0627)},
        {"oxygen_diluent", 100, 30.0F, 1.3F},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto r = Zhl16cReplay{}.run({makeGasMix(c.o2, 0, true)}, 85,
                                          replaySamples(60000, {c.depth}, {0}, {c.setpoint}), 0, kZhlSurface);
        for (std::size_t k = 0; k < 16; ++k) {
            // Loading toward zero inert pressure: p × e^(−ln2 t / h).
            const double want = start * std::exp(-std::log(2.0) * 60 / (kZhl16cCompartments[k].n2HalfTimeMin * 60));
            EXPECT_NEAR(r.n2AtTrigger().at(k), want, 1e-6) << k;
            EXPECT_EQ(r.heAtTrigger().at(k), 0.0);
        }
    }
}

TEST(Zhl16cReplayTest, AirAtTheSurfaceStaysAtEquilibrium)
{
    const auto r = Zhl16cReplay{}.run({makeGasMix(21, 0)}, 85,
                                      replaySamples(10000, {0.0F, 0.0F, 0.0F}, {0, 0, 0}, {0, 0, 0}), 2, kZhlSurface);
    EXPECT_EQ(r.n2AtTrigger(), std::vector<double>(16, surfaceEquilibriumN2BarAt(kZhlSurface)));
    EXPECT_EQ(values(r.gfSeries()), std::vector<float>(3, 0.0F));
    EXPECT_EQ(values(r.ceilingSeries()), std::vector<float>(3, 0.0F));
    EXPECT_EQ(r.endGf(), 0.0);
    EXPECT_EQ(r.maxGf(), 0.0);
}

TEST(Zhl16cReplayTest, MaximumDepthSnapshotIsTheFirstTimeThere)
{
    const auto r = Zhl16cReplay{}.run({makeGasMix(21, 0)}, 85,
                                      replaySamples(60000, {10.0F, 30.0F, 20.0F, 30.0F, 30.0F, 5.0F}, {}, {}), 1, kZhlSurface);
    EXPECT_EQ(r.n2AtMaxDepth(), r.n2AtTrigger());
    // The snapshot is a copy: the samples after it leave it as it was.
    const auto firstTwo = Zhl16cReplay{}.run({makeGasMix(21, 0)}, 85, replaySamples(60000, {10.0F, 30.0F}), 1, kZhlSurface);
    EXPECT_EQ(r.n2AtMaxDepth(), firstTwo.n2AtTrigger());
    const auto later = Zhl16cReplay{}.run(
        {makeGasMix(21, 0)}, 85, replaySamples(60000, {10.0F, 30.0F, 20.0F, 30.0F, 30.0F, 5.0F}, {}, {}), 3, kZhlSurface);
    EXPECT_NE(later.n2AtMaxDepth(), later.n2AtTrigger());
}

TEST(Zhl16cReplayTest, FractionalIntervalsLoadForTheirRealLength)
{
    // Sampled twice a second: every sample still loads the tissues.
    const auto fast =
        Zhl16cReplay{}.run({makeGasMix(21, 0)}, 85, replaySamples(500, std::vector<float>(20, 30.0F)), 19, kZhlSurface);
    const auto tenSeconds = Zhl16cReplay{}.run({makeGasMix(21, 0)}, 85, replaySamples(10000, {30.0F}), 0, kZhlSurface);
    for (std::size_t k = 0; k < 16; ++k) {
        EXPECT_NEAR(fast.n2AtTrigger().at(k), tenSeconds.n2AtTrigger().at(k), 1e-12) << k;
    }
    EXPECT_GT(fast.n2AtTrigger()[0], surfaceEquilibriumN2BarAt(kZhlSurface) + 0.06);

    // 2.5 s is 2.5 s, not 2 s.
    const auto r = Zhl16cReplay{}.run({makeGasMix(21, 0)}, 85, replaySamples(2500, {30.0F}), 0, kZhlSurface);
    const double pi = (3.0 + kZhlSurface - 0.0627) * 0.79;
    const double want = pi + (surfaceEquilibriumN2BarAt(kZhlSurface) - pi) * std::exp(-std::log(2.0) * 2.5 / 240);
    EXPECT_NEAR(r.n2AtTrigger()[0], want, 1e-12);
}

TEST(Zhl16cReplayTest, ShortColumnsReadAsNoValue)
{
    const std::vector<DiveGasMixPtr> gases{makeGasMix(21, 0, true), makeGasMix(10, 70, true)};
    // Depth has 5 values, gas index 2, setpoint 3: past their ends a sample is
    // on gas 0 and open circuit.
    auto ragged = replaySamples(60000, {30, 30, 30, 30, 30}, {1, 1}, {1.3F, 1.3F, 1.3F});
    ragged.sampleCount = 9;
    auto full = replaySamples(60000, {30, 30, 30, 30, 30}, {1, 1, 0, 0, 0}, {1.3F, 1.3F, 1.3F, 0, 0});
    const auto a = Zhl16cReplay{}.run(gases, 85, ragged, 4, kZhlSurface);
    const auto b = Zhl16cReplay{}.run(gases, 85, full, 4, kZhlSurface);
    EXPECT_EQ(a.gfSeries().size(), 5U);
    EXPECT_EQ(a.compartmentSaturation(15).size(), 5U);
    EXPECT_EQ(a.n2AtTrigger(), b.n2AtTrigger());
    EXPECT_EQ(a.heAtTrigger(), b.heAtTrigger());
    for (std::size_t c = 0; c < 16; ++c) {
        EXPECT_EQ(values(a.compartmentSaturation(c)), values(b.compartmentSaturation(c))) << c;
    }

    // A gas index past the list reads as the last gas.
    const auto past = Zhl16cReplay{}.run(gases, 85, replaySamples(60000, {30}, {255}, {0}), 0, kZhlSurface);
    const auto last = Zhl16cReplay{}.run(gases, 85, replaySamples(60000, {30}, {1}, {0}), 0, kZhlSurface);
    EXPECT_EQ(past.heAtTrigger(), last.heAtTrigger());
}

TEST(Zhl16cReplayTest, EmptyGasListIsAirOnOpenCircuit)
{
    const auto noGas = Zhl16cReplay{}.run({}, 85, replaySamples(60000, {30, 40}, {3, 3}, {1.3F, 1.3F}), 1, kZhlSurface);
    const auto air = Zhl16cReplay{}.run({makeGasMix(21, 0)}, 85, replaySamples(60000, {30, 40}, {0, 0}, {0, 0}), 1, kZhlSurface);
    EXPECT_EQ(noGas.n2AtTrigger(), air.n2AtTrigger());
    EXPECT_EQ(values(noGas.gfSeries()), values(air.gfSeries()));
}

TEST(Zhl16cReplayTest, EmptyDiveAndMissingTrigger)
{
    const auto start = std::vector<double>(16, surfaceEquilibriumN2BarAt(kZhlSurface));
    const auto empty = Zhl16cReplay{}.run({}, 70, SampleSet{}, 0, kZhlSurface);
    EXPECT_TRUE(empty.gfSeries().empty());
    EXPECT_TRUE(empty.ceilingSeries().empty());
    EXPECT_TRUE(empty.compartmentSaturation(0).empty());
    EXPECT_EQ(empty.endGf(), 0.0);
    EXPECT_EQ(empty.maxGf(), 0.0);
    EXPECT_EQ(empty.gfHigh(), 70);
    EXPECT_EQ(empty.n2AtMaxDepth(), start);
    EXPECT_EQ(empty.heAtMaxDepth(), std::vector<double>(16, 0.0));
    EXPECT_TRUE(empty.n2AtTrigger().empty());
    EXPECT_TRUE(empty.heAtTrigger().empty());

    const auto beyond = Zhl16cReplay{}.run({makeGasMix(21, 0)}, 85, replaySamples(1000, {10, 10}), 2, kZhlSurface);
    EXPECT_TRUE(beyond.n2AtTrigger().empty());
    EXPECT_TRUE(beyond.heAtTrigger().empty());
    const auto negative = Zhl16cReplay{}.run({makeGasMix(21, 0)}, 85, replaySamples(1000, {10, 10}), -1, kZhlSurface);
    EXPECT_TRUE(negative.n2AtTrigger().empty());

    // Only NaN depths: the maximum-depth snapshot stays the starting state.
    const auto nanDepth =
        Zhl16cReplay{}.run({makeGasMix(21, 0)}, 85, replaySamples(1000, {std::nanf("")}), std::nullopt, kZhlSurface);
    EXPECT_EQ(nanDepth.n2AtMaxDepth(), start);
}

TEST(Zhl16cReplayTest, MissingDepthHoldsTheLastDepthRead)
{
    // A dropout in the middle of a deep dive must not wipe the ceilings of the
    // rest of the dive: the sample is replayed at the depth before it.
    const std::vector<DiveGasMixPtr> gases{makeGasMix(18, 45)};
    auto gap = squareDive(60, 25, 10000, 0, 0.0F);
    auto held = gap;
    const std::size_t at = gap.depth.size() / 2;
    gap.depth[at] = std::nanf("");
    gap.depth[at + 1] = std::numeric_limits<float>::infinity();
    held.depth[at] = held.depth[at - 1];
    held.depth[at + 1] = held.depth[at - 1];
    const auto a = Zhl16cReplay{}.run(gases, 85, gap, std::nullopt, kZhlSurface);
    const auto b = Zhl16cReplay{}.run(gases, 85, held, std::nullopt, kZhlSurface);
    EXPECT_EQ(values(a.gfSeries()), values(b.gfSeries()));
    EXPECT_EQ(values(a.ceilingSeries()), values(b.ceilingSeries()));
    EXPECT_EQ(values(a.compartmentSaturation(7)), values(b.compartmentSaturation(7)));
    EXPECT_EQ(a.endGf(), b.endGf());
    EXPECT_GT(a.ceilingSeries()[at + 10], 0.0F);

    // Before the first reading the diver is at the surface; a gap never
    // becomes the maximum-depth sample.
    const std::vector<DiveGasMixPtr> air{makeGasMix(21, 0)};
    const auto leading =
        Zhl16cReplay{}.run(air, 85, replaySamples(60000, {std::nanf(""), 20.0F, std::nanf("")}), 0, kZhlSurface);
    EXPECT_EQ(leading.n2AtTrigger(), std::vector<double>(16, surfaceEquilibriumN2BarAt(kZhlSurface)));
    const auto twentyOnly = Zhl16cReplay{}.run(air, 85, replaySamples(60000, {0.0F, 20.0F}), 1, kZhlSurface);
    EXPECT_EQ(leading.n2AtMaxDepth(), twentyOnly.n2AtTrigger());
}

/*
 * Checks equivalent narcotic depth, gas density and the mix a closed loop delivers, first as
 * single values and then as per-sample series. The scalar functions take a depth in metres and gas
 * fractions; the series functions take a depth column, a gas index column, the gas list and an
 * optional loop ppO2 column. With a ppO2 column the breathed mix is worked out from the diluent
 * and the logged ppO2, and without one the indexed gas is used as it is. The expected values of
 * both routes follow the same depth and density arithmetic.
 */
#include "analysis/series/breathing_gas_series.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

using namespace kb::analysis;
using kb::model::DiveGasMixPtr;
using kb::model::makeGasMix;

namespace {
const float kNaN = std::numeric_limits<float>::quiet_NaN();
} // namespace

TEST(BreathingGasTest, EndMeters)
{
    struct Case {
        const char* name;
        bool o2Narcotic;
        double depth;
        double fHe;
        double fO2;
        double end;
    };
    // Ambient pressure is taken as depth + 10 in metres of water. With oxygen narcotic, 18/45 at
    // 40 m gives 50 * (1 - 0.45) - 10 = 17.5; without it, nitrogen is compared with the 0.79 of
    // air. At the surface, 30 % helium would give 10 * 0.7 - 10 = -3, which is held at 0.
    const Case cases[] = {
        {"trimix_18_45_at_40_oxygen_narcotic", true, 40, 0.45, 0.18, 17.5},
        {"trimix_18_45_at_40_oxygen_not_narcotic", false, 40, 0.45, 0.18, 50 * 0.37 / 0.79 - 10},
        {"air_at_5_without_oxygen", false, 5, 0.0, 0.21, 5.0},
        {"air_at_30_with_oxygen", true, 30, 0.0, 0.21, 30.0},
        {"surface_never_negative", true, 0, 0.3, 0.21, 0.0},
        {"surface_never_negative_n2", false, 0, 0.0, 0.32, 0.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_NEAR(endMeters(c.o2Narcotic, c.depth, c.fHe, c.fO2), c.end, 1e-12);
    }
    EXPECT_NEAR(endMeters(false, 40, 0.45, 0.18), 13.42, 0.005);
}

TEST(BreathingGasTest, DensityAndLoopGas)
{
    EXPECT_NEAR(mixDensityAt1Atm(0.21, 0.0), 0.21 * 1.314 + 0.79 * 1.2013, 1e-15);
    EXPECT_NEAR(mixDensityAt1Atm(0.0, 1.0), 0.166, 1e-15);

    const auto dil = makeGasMix(21, 35, true);
    // Ambient pressure is 30 / 10 + 1.013 = 4.013 bar, so a ppO2 of 1.3 makes the oxygen fraction
    // about 0.324.
    const auto loop = loopGasAt(*dil, 30, 1.3, 1.013);
    EXPECT_NEAR(loop.o2Fraction, 1.3 / 4.013, 1e-12);
    EXPECT_NEAR(loop.o2Fraction, 0.324, 5e-4);
    // The 0.676 left after oxygen is shared in the diluent's own helium to nitrogen ratio, 0.35 to
    // 0.44, which sum to 0.79.
    EXPECT_NEAR(loop.heFraction, 0.35 / 0.79 * (1 - 1.3 / 4.013), 1e-12);
    EXPECT_NEAR(loop.heFraction, 0.300, 5e-4);
    EXPECT_NEAR(loop.n2Fraction, (1 - 1.3 / 4.013) * 0.44 / 0.79, 1e-12);
    EXPECT_NEAR(loop.o2Fraction + loop.heFraction + loop.n2Fraction, 1.0, 1e-12);

    // At 3 m the ambient pressure is 1.313 bar, below the 1.6 asked for, so oxygen is capped at 1
    // and no inert gas is left.
    const auto overAmbient = loopGasAt(*dil, 3, 1.6);
    EXPECT_EQ(overAmbient.o2Fraction, 1.0);
    EXPECT_EQ(overAmbient.heFraction, 0.0);
    EXPECT_EQ(overAmbient.n2Fraction, 0.0);
    // A pure oxygen diluent has no inert part to share out, so the fractions need not add up to 1
    // here. The omitted surface pressure counts as 1.013: 0.6 + 1.013 = 1.613.
    const auto oxygen = loopGasAt(*makeGasMix(100, 0, true), 6, 1.0);
    EXPECT_NEAR(oxygen.o2Fraction, 1.0 / 1.613, 1e-12);
    EXPECT_EQ(oxygen.heFraction, 0.0);
    EXPECT_EQ(oxygen.n2Fraction, 0.0);
    EXPECT_EQ(loopGasAt(*dil, 30, -1.0).o2Fraction, 0.0);
}

TEST(BreathingGasTest, DeepestDiluent)
{
    const auto air = makeGasMix(21, 0, true);
    const auto tx = makeGasMix(10, 50, true);
    const auto txTwin = makeGasMix(10, 70, true);
    const auto bailout = makeGasMix(5, 80, false);
    // The 5 % mix is leaner but not marked as a diluent. The two 10 % mixes tie, and the one
    // listed first wins whatever its helium.
    EXPECT_EQ(deepestDiluent({air, bailout, tx, txTwin}), tx);
    EXPECT_EQ(deepestDiluent({txTwin, tx}), txTwin);
    EXPECT_EQ(deepestDiluent({bailout, nullptr}), nullptr);
    EXPECT_EQ(deepestDiluent({}), nullptr);
}

TEST(BreathingGasTest, Bands)
{
    // A band's lower limit belongs to that band: 30 is already orange and 40 already red.
    const std::pair<double, EndBand> ends[] = {{29.9, EndBand::green},
                                               {30, EndBand::orange},
                                               {39.99, EndBand::orange},
                                               {40, EndBand::red},
                                               {0, EndBand::green}};
    for (const auto& [v, band] : ends) {
        EXPECT_EQ(endBandFor(v), band) << v;
    }
    const std::pair<double, DensityBand> densities[] = {
        {5.19, DensityBand::green}, {5.2, DensityBand::orange}, {5.69, DensityBand::orange}, {5.7, DensityBand::red}};
    for (const auto& [v, band] : densities) {
        EXPECT_EQ(densityBandFor(v), band) << v;
    }
}

TEST(BreathingGasSeriesTest, OpenCircuitUsesEachSamplesGas)
{
    const std::vector<DiveGasMixPtr> gases{makeGasMix(18, 45), makeGasMix(50, 0)};
    // Five depths against four gas indexes: the result keeps the length of the depth column, and
    // the sample without an index becomes NaN.
    const std::vector<float> depth{40, 21, 0, 30, 30};
    // Index 255 and a missing index (the gas column is one short) have no value.
    const std::vector<std::uint8_t> gas{0, 1, 1, 255};
    const auto end = computeEndSeries(true, depth, gas, gases, nullptr);
    const auto endN2 = computeEndSeries(false, depth, gas, gases, nullptr);
    const auto density = computeDensitySeries(depth, gas, gases, nullptr);
    ASSERT_EQ(end.size(), 5U);
    ASSERT_EQ(density.size(), 5U);
    EXPECT_FLOAT_EQ(end[0], 17.5F);
    EXPECT_NEAR(endN2[0], 13.42, 0.005);
    EXPECT_NEAR(end[1], 31 * double{static_cast<float>(1.0)} - 10, 1e-5); // nitrox: all narcotic
    // Nitrox 50 at 21 m: 31 * 0.5 / 0.79 - 10 is about 9.6 m, against the full 21 m when oxygen
    // counts.
    EXPECT_NEAR(endN2[1], 31 * double{static_cast<float>(0.5 / 0.79)} - 10, 1e-5);
    EXPECT_EQ(end[2], 0.0F);
    const double tx1Atm = double{static_cast<float>(0.18 * 1.314 + 0.45 * 0.166 + 0.37 * 1.2013)};
    // Density at 1 atm is scaled by the ambient pressure, 40 / 10 + 1.013 = 5.013 bar.
    EXPECT_NEAR(density[0], tx1Atm * 5.013, 1e-5);
    EXPECT_NEAR(density[2], (0.5 * 1.314 + 0.5 * 1.2013) * 1.013, 1e-5);
    for (std::size_t i : {3U, 4U}) {
        EXPECT_TRUE(std::isnan(end[i])) << i;
        EXPECT_TRUE(std::isnan(density[i])) << i;
    }
}

TEST(BreathingGasSeriesTest, ClosedCircuitBreathesTheLoop)
{
    const auto dil = makeGasMix(21, 35, true);
    const auto bailout = makeGasMix(50, 0, false);
    const std::vector<DiveGasMixPtr> gases{dil, bailout};
    // Loop ppO2 column: a value, a bailout gas on the loop, 0, negative, NaN,
    // then missing (the column is one short).
    const std::vector<float> depth{30, 30, 30, 30, 30, 30};
    // Sample 1 points at the bailout gas while its ppO2 is valid, so the loop rule has to win over
    // the index.
    const std::vector<std::uint8_t> gas{0, 1, 0, 0, 0, 0};
    const std::vector<float> ppo2{1.3F, 1.3F, 0.0F, -1.0F, kNaN};
    const auto end = computeEndSeries(true, depth, gas, gases, &ppo2);
    const auto density = computeDensitySeries(depth, gas, gases, &ppo2);

    const double fO2 = double{1.3F} / 4.013;
    const double fHe = 0.35 / 0.79 * (1 - fO2);
    EXPECT_NEAR(end[0], 40 * (1 - fHe) - 10, 1e-5);
    EXPECT_NEAR(density[0], (fO2 * 1.314 + fHe * 0.166 + (1 - fO2 - fHe) * 1.2013) * 4.013, 1e-5);
    EXPECT_EQ(end[1], end[0]); // the bailout gas logged on the loop: the diluent's loop
    EXPECT_EQ(density[1], density[0]);
    // Without a usable ppO2 the diluent is breathed as mixed: 40 * 0.65 - 10 = 16 m, where the
    // loop at 1.3 bar gives about 18 m.
    const float dilOwnEnd = static_cast<float>(40 * double{static_cast<float>(0.65)} - 10);
    for (std::size_t i = 2; i < 6; ++i) {
        SCOPED_TRACE(i);
        EXPECT_NEAR(end[i], dilOwnEnd, 1e-5);
    }

    // No diluent in the list: a loop sample falls back to its own gas.
    const std::vector<DiveGasMixPtr> ocOnly{makeGasMix(21, 35, false)};
    // The first ppO2 value, 1.3, is valid, yet there is no diluent to build a loop from, so the
    // result is the 16 m of the gas itself.
    const auto fallback = computeEndSeries(true, {30}, {0}, ocOnly, &ppo2);
    EXPECT_NEAR(fallback[0], dilOwnEnd, 1e-5);
}

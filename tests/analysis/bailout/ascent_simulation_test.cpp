/*
 * Checks simulateAscent, which turns starting tissues, a start depth, climb rates, gases, gradient
 * factors and breathing rates into a list of legs with total time and litres per gas.
 * Surface-saturated tissues give the cases that need no stop, and tissuesAfter loads them for
 * those that do. Expected values are worked by hand or recomputed leg by leg, and both the
 * overload taking structs and the one taking plain numbers are called.
 */
#include "analysis/bailout/ascent_simulation.h"

#include <limits>
#include <stdexcept>
#include <tuple>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "analysis/deco/deco_planner.h"
#include "analysis/deco/gradient_factors.h"
#include "analysis/deco/tissue_state.h"
#include "bailout_test_support.h"

using namespace kb::analysis;
using kb::model::makeGasMix;
using kb::test::tissuesAfter;
using std::chrono::seconds;

// EAN50 is offered as well, but the single leg stays on the bottom gas. With no level leg, the
// bottom breathing rate of 30 applies all the way up.
TEST(AscentSimulationTest, NoStopAscentIsOneLegAtTheSlowRate)
{
    const auto bottom = makeGasMix(21, 35, true);
    const TissueState t = surfaceSaturatedTissues(1.013);
    const AscentPlan plan = simulateAscent(AscentRates{18, 9}, {bottom, makeGasMix(50, 0)}, GradientFactors{30, 85}, t,
                                           20, SacRates{30, 20});
    ASSERT_EQ(plan.stops.size(), 1u);
    const AscentStop& leg = plan.stops[0];
    EXPECT_EQ(leg.fromDepthM, 20);
    EXPECT_EQ(leg.toDepthM, 0);
    EXPECT_EQ(leg.duration, seconds(133)); // round(20 / 9 × 60) = round(133.3)
    EXPECT_EQ(leg.gas, bottom);
    // The mean depth of 10 m gives 2.013 bar and the exact figure is 133.8645 L, which the
    // tolerance just admits against the rounded one.
    EXPECT_NEAR(leg.litres, 133.86, 0.005); // 30 × (1 + 1.013) × 133 / 60
    EXPECT_FALSE(leg.setpointBar);
    EXPECT_EQ(plan.totalDuration, seconds(133));
    ASSERT_EQ(plan.litresPerGas.size(), 1u);
    EXPECT_EQ(plan.litresPerGas[0].first, bottom);
    EXPECT_DOUBLE_EQ(plan.litresPerGas[0].second, leg.litres);
}

// The leg flown when no stop is needed is the leg judged. After 40 m for 8
// min on air (GF 85/85, 18 and 9 m/min), the search climbing 3 s a metre and
// switching to EAN50 at 21 m finds no stop, but the one leg on air at 9
// m/min would surface 0.048 m above the GF 85 ceiling (worked out with a
// separate script of the tissue model). The ascent stops instead: 19 × 3 s
// to 21 m, a minute to switch, 18 × 3 s to 3 m, a minute there, 20 s up.
TEST(AscentSimulationTest, ANoStopLegThatWouldSurfaceAboveItsCeilingStopsInstead)
{
    const auto air = makeGasMix(21, 0);
    const auto ean50 = makeGasMix(50, 0);
    const TissueState t = tissuesAfter(40, 8, 21, 0);
    const GradientFactors gf{85, 85};
    // Judges the direct climb by itself first, to show that it is the ceiling at the surface that
    // rules it out: 40 m at 9 m/min is 266.7 s, rounded to 267.
    const StraightLeg straight = straightLeg(t, 40, 0, 9, *air, 0, gf, 3, std::nullopt);
    EXPECT_EQ(straight.duration, seconds(267));
    EXPECT_NEAR(gfCeilingMeters(straight.tissues, 0.85), 0.0477, 1e-4);
    EXPECT_FALSE(straight.endsUnderCeiling);

    const AscentPlan plan = simulateAscent(AscentRates{18, 9}, {air, ean50}, gf, t, 40, SacRates{30, 20});
    // 57 + 60 + 54 + 60 + 20 s, the steps listed above the test.
    EXPECT_EQ(plan.totalDuration, seconds(251));
    std::vector<std::tuple<double, long long, int>> levels;
    for (const AscentStop& leg : plan.stops) {
        // Keeps only the legs spent at one depth, so the metre-by-metre climbing legs need not be
        // listed.
        if (leg.fromDepthM == leg.toDepthM)
            levels.emplace_back(leg.fromDepthM, leg.duration.count(), leg.gas->o2);
    }
    EXPECT_EQ(levels, (std::vector<std::tuple<double, long long, int>>{{21, 60, 50}, {3, 60, 50}}));
    ASSERT_FALSE(plan.stops.empty());
    EXPECT_EQ(plan.stops.back().fromDepthM, 3);
    // The last 3 m go at the slow rate: 3 / 9 × 60 = 20 s.
    EXPECT_EQ(plan.stops.back().duration, seconds(20));
}

TEST(AscentSimulationTest, BreathesTheDecoRateFromTheFirstLevelLeg)
{
    const auto air = makeGasMix(21, 0);
    const TissueState t = tissuesAfter(40, 25, 21, 0);
    const AscentPlan plan = simulateAscent(AscentRates{18, 9}, {air}, GradientFactors{30, 85}, t, 40, SacRates{30, 20});
    ASSERT_GT(plan.stops.size(), 2u);
    bool deco = false;
    double total = 0;
    seconds duration{0};
    for (const AscentStop& leg : plan.stops) {
        // Latches at the first level leg and is updated before the litres are checked, so that leg
        // itself already counts at 20 and every later climb does too.
        deco = deco || leg.fromDepthM == leg.toDepthM;
        // Pressure at the leg's mean depth: (40 + 39) / 20 + 1.013 = 4.963 bar.
        const double ambient = (leg.fromDepthM + leg.toDepthM) / 20 + 1.013;
        EXPECT_NEAR(leg.litres, (deco ? 20 : 30) * ambient * leg.duration.count() / 60.0, 1e-9);
        total += leg.litres;
        duration += leg.duration;
    }
    // Without a level leg the loop would pass having checked the bottom rate alone.
    EXPECT_TRUE(deco);
    // The first leg: 40 → 39 m in 3 s on the bottom rate, 30 × 4.963 × 0.05.
    EXPECT_NEAR(plan.stops[0].litres, 7.4445, 1e-9);
    EXPECT_EQ(plan.totalDuration, duration);
    ASSERT_EQ(plan.litresPerGas.size(), 1u);
    EXPECT_NEAR(plan.litresPerGas[0].second, total, 1e-9);
}

TEST(AscentSimulationTest, GasesWithoutOxygenAreNeverBreathed)
{
    const TissueState t = surfaceSaturatedTissues(1.013);
    const auto heliox = makeGasMix(0, 100);
    const auto air = makeGasMix(21, 0);
    // This overload takes the factors as 85, 30, the reverse of GradientFactors{30, 85}, and the
    // start depth of 20 sits between the helium and nitrogen loadings. Being plain numbers,
    // swapped arguments can still compile. The gas without oxygen is listed first, so simply
    // taking the first gas would fail here.
    const AscentPlan onAir = simulateAscent(18, 9, {heliox, air}, 85, 30, t.he, 20, t.n2, 30, 20);
    ASSERT_EQ(onAir.stops.size(), 1u);
    EXPECT_EQ(onAir.stops[0].gas, air);
    // With nothing breathable the result is an empty plan, not an exception, so a caller has to
    // check `stops` before using its first or last leg.
    const AscentPlan none = simulateAscent(18, 9, {heliox}, 85, 30, t.he, 20, t.n2, 30, 20);
    EXPECT_TRUE(none.stops.empty());
    EXPECT_TRUE(none.litresPerGas.empty());
    EXPECT_EQ(none.totalDuration, seconds(0));
}

// NaN compares false with every number, so an ordinary range check on the depth can let it
// through. Both overloads must refuse it, and StrEq holds them to the same full message.
TEST(AscentSimulationTest, RefusesANanStartDepth)
{
    const TissueState t = surfaceSaturatedTissues(1.013);
    EXPECT_THAT(
        [&] {
            (void)simulateAscent(18, 9, {makeGasMix(21, 0)}, 85, 30, t.he, std::numeric_limits<double>::quiet_NaN(),
                                 t.n2, 30, 20);
        },
        testing::ThrowsMessage<std::invalid_argument>(testing::StrEq("ascent start depth must be a number")));
    EXPECT_THAT(
        [&] {
            (void)simulateAscent(AscentRates{18, 9}, {makeGasMix(21, 0)}, GradientFactors{30, 85}, t,
                                 std::numeric_limits<double>::quiet_NaN(), SacRates{30, 20});
        },
        testing::ThrowsMessage<std::invalid_argument>(testing::StrEq("ascent start depth must be a number")));
}

#include "analysis/planner/plan_simulator.h"

#include <cmath>
#include <limits>
#include <stdexcept>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "analysis/deco/tissue_compartment.h"

using namespace kb::analysis;
using kb::model::DivePlanGas;
using kb::model::DivePlanMode;
using kb::model::DivePlanSegment;
using std::chrono::seconds;
using testing::StrEq;
using testing::ThrowsMessage;

namespace {

const DivePlanGas kSimAir{21, 0, false};
const DivePlanGas kSimEan50{50, 0, false};
const DivePlanGas kTx2135{21, 35, true};

// Independent Haldane step: p after t seconds toward pi with half-time h minutes.
double haldane(double p, double pi, double halfTimeMin, double t)
{
    return pi + (p - pi) * std::exp(-std::log(2.0) * t / (halfTimeMin * 60));
}

TEST(PlanSimulatorTest, NoSegmentsGiveTheStartingState)
{
    const PlanSimulatorOutput out = simulatePlan(9, 18, {kSimAir}, DivePlanMode::oc, {}, 0.7, 1.3);
    for (std::size_t i = 0; i < kCompartmentCount; ++i) {
        EXPECT_EQ(out.tissues.n2[i], 0.75092706);
        EXPECT_EQ(out.tissues.he[i], 0.0);
    }
    EXPECT_EQ(out.maxDepthM, 0);
    EXPECT_EQ(out.runtime, seconds(0));
    EXPECT_EQ(out.cnsPercent, 0);
    EXPECT_EQ(out.otu, 0);
    EXPECT_EQ(out.maxDensityGPerL, 0);
    EXPECT_TRUE(out.legs.empty());
    // Nothing to check against without segments, not even the gas list.
    EXPECT_NO_THROW((void)simulatePlan(9, 18, {}, DivePlanMode::cc, {}, 0.7, 1.3));
}

TEST(PlanSimulatorTest, DescentLegAtMeanDepthThenTheSegment)
{
    const PlanSimulatorOutput out =
        simulatePlan(9, 18, {kTx2135}, DivePlanMode::oc, {{45, 20, 0, std::nullopt}}, 0.7, 1.3);

    ASSERT_EQ(out.legs.size(), 2u);
    EXPECT_EQ(out.legs[0].fromDepthM, 0);
    EXPECT_EQ(out.legs[0].toDepthM, 45);
    EXPECT_EQ(out.legs[0].duration, seconds(150));
    EXPECT_EQ(out.legs[1].fromDepthM, 45);
    EXPECT_EQ(out.legs[1].toDepthM, 45);
    EXPECT_EQ(out.legs[1].duration, seconds(1200));
    for (const AscentStop& leg : out.legs) {
        EXPECT_EQ(leg.litres, 0);
        EXPECT_EQ(leg.setpointBar, std::nullopt); // open circuit
        ASSERT_NE(leg.gas, nullptr);
        EXPECT_EQ(leg.gas->o2, 21);
        EXPECT_EQ(leg.gas->he, 35);
        EXPECT_TRUE(leg.gas->dil);
    }
    EXPECT_NE(out.legs[0].gas, out.legs[1].gas); // each leg its own entry
    // The steps give 150 s + 20 min = 22 min 30 s.
    EXPECT_EQ(out.runtime, seconds(22 * 60 + 30));
    EXPECT_EQ(out.maxDepthM, 45);

    // 150 s at 22.5 m (3.263 bar), then 1200 s at 45 m (5.513 bar); no water vapour.
    for (std::size_t i = 0; i < kCompartmentCount; ++i) {
        SCOPED_TRACE(i);
        const TissueCompartment& c = kZhl16cCompartments[i];
        const double n2 =
            haldane(haldane(0.75092706, 0.44 * 3.263, c.n2HalfTimeMin, 150), 0.44 * 5.513, c.n2HalfTimeMin, 1200);
        const double he = haldane(haldane(0, 0.35 * 3.263, c.heHalfTimeMin, 150), 0.35 * 5.513, c.heHalfTimeMin, 1200);
        EXPECT_NEAR(out.tissues.n2[i], n2, 1e-12);
        EXPECT_NEAR(out.tissues.he[i], he, 1e-12);
    }
    // Densest leg is the bottom: (0.21·1.314 + 0.44·1.2013 + 0.35·0.166) × 5.513.
    EXPECT_NEAR(out.maxDensityGPerL, (0.21 * 1.314 + 0.44 * 1.2013 + 0.35 * 0.166) * 5.513, 1e-12);
}

TEST(PlanSimulatorTest, ZeroMinuteSegmentOnlySwitchesGas)
{
    const std::vector<DivePlanSegment> segments{
        {20, 10, 0, std::nullopt}, {60, 0, 1, std::nullopt}, {10, 10, 1, std::nullopt}};
    const PlanSimulatorOutput out = simulatePlan(9, 18, {kSimAir, kSimEan50}, DivePlanMode::oc, segments, 0.7, 1.3);

    EXPECT_EQ(out.maxDepthM, 20); // the 60 m switch does not count
    ASSERT_EQ(out.legs.size(), 4u);
    // Descent 20 m at 18 m/min = 66.7 → 67 s; 20 → 10 m at the ascent rate of 9 m/min = 67 s.
    EXPECT_EQ(out.legs[0].duration, seconds(67));
    EXPECT_EQ(out.legs[2].fromDepthM, 20);
    EXPECT_EQ(out.legs[2].toDepthM, 10);
    EXPECT_EQ(out.legs[2].duration, seconds(67));
    EXPECT_EQ(out.legs[2].gas->o2, 50); // the climb breathes the gas the switch selected, within 21 m
    EXPECT_EQ(out.legs[3].gas->o2, 50);
    EXPECT_EQ(out.runtime, seconds(67 + 600 + 67 + 600));
}

// A switch of 0 minutes is made where the diver is. At 30 m EAN50 (2.0 bar)
// is past its 21 m switch depth: a transit down breathes it as typed (the
// ladder paints that row red), but a climb is the planned ascent, on air to
// 21 m and EAN50 from there. The loop is held at its setpoint: a diluent
// switch is always made.
TEST(PlanSimulatorTest, AZeroMinuteSwitchTooRichWhereTheDiverIsIsFlownDownAsTypedAndPlannedUp)
{
    const std::vector<DivePlanGas> gases{kSimAir, kSimEan50};
    const auto legsAfter = [&](double levelM, double nextM, DivePlanMode mode = DivePlanMode::oc) {
        const std::vector<DivePlanSegment> segments{
            {levelM, 10, 0, std::nullopt}, {6, 0, 1, std::nullopt}, {nextM, 5, 0, std::nullopt}};
        return simulatePlan(9, 18, gases, mode, segments, 0.7, 1.3).legs;
    };
    {
        const std::vector<AscentStop> legs = legsAfter(30, 40);
        ASSERT_EQ(legs.size(), 4u);
        EXPECT_EQ(legs[2].fromDepthM, 30);
        EXPECT_EQ(legs[2].gas->o2, 50);
    }
    {
        const std::vector<AscentStop> legs = legsAfter(21, 40);
        ASSERT_EQ(legs.size(), 4u);
        EXPECT_EQ(legs[2].gas->o2, 50);
    }
    {
        const std::vector<AscentStop> legs = legsAfter(30, 10);
        ASSERT_GT(legs.size(), 4u);
        for (const AscentStop& leg : legs) {
            if (leg.fromDepthM > 21) {
                EXPECT_EQ(leg.gas->o2, 21) << leg.fromDepthM << " m";
            }
        }
        EXPECT_EQ(legs[legs.size() - 2].toDepthM, 10);
        EXPECT_EQ(legs[legs.size() - 2].gas->o2, 50);
    }
    {
        const std::vector<AscentStop> legs = legsAfter(30, 40, DivePlanMode::cc);
        ASSERT_EQ(legs.size(), 4u);
        EXPECT_EQ(legs[2].gas->o2, 50);
    }
}

TEST(PlanSimulatorTest, TransitDownUsesTheDescentRateAndUpTheAscentRate)
{
    const std::vector<DivePlanSegment> segments{
        {20, 5, 0, std::nullopt}, {40, 5, 0, std::nullopt}, {10, 5, 0, std::nullopt}};
    const PlanSimulatorOutput out = simulatePlan(10, 20, {kSimAir}, DivePlanMode::oc, segments, 0.7, 1.3);
    ASSERT_EQ(out.legs.size(), 6u);
    EXPECT_EQ(out.legs[0].duration, seconds(60)); // 20 m at 20 m/min
    EXPECT_EQ(out.legs[2].duration, seconds(60)); // 20 m down at 20 m/min
    EXPECT_EQ(out.legs[4].duration, seconds(180)); // 30 m up at 10 m/min
    EXPECT_EQ(out.maxDepthM, 40);
}

TEST(PlanSimulatorTest, AirAtThirtyMetresHasDensity4916)
{
    const PlanSimulatorOutput out =
        simulatePlan(9, 18, {kSimAir}, DivePlanMode::oc, {{30, 10, 0, std::nullopt}}, 0.7, 1.3);
    EXPECT_NEAR(out.maxDensityGPerL, 4.916, 5e-4);
}

TEST(PlanSimulatorTest, ClosedCircuitCapsTheSetpointAtAmbient)
{
    // Descent and transits at 0.45 bar add no CNS and no OTU, so all of it is
    // the segment's: setpoint 1.3 bar at 2 m is only 1.213 bar of oxygen.
    const PlanSimulatorOutput out = simulatePlan(9, 18, {kTx2135}, DivePlanMode::cc, {{2, 10, 0, 1.3}}, 0.45, 1.0);
    const double limit = 210 + (180 - 210) * (1.213 - 1.2) / 0.1; // 206.1 min
    EXPECT_NEAR(out.cnsPercent, 10 / limit * 100, 1e-9);
    EXPECT_NEAR(out.otu, std::pow((1.213 - 0.5) / 0.5, 5.0 / 6.0) * 10, 1e-9);
    ASSERT_EQ(out.legs.size(), 2u);
    EXPECT_EQ(out.legs[0].setpointBar, 0.45);
    EXPECT_EQ(out.legs[1].setpointBar, 1.3);
    // Descent: 2 m at 18 m/min = 6.7 → 7 s at 1 m (1.113 bar), the loop at
    // 0.45 bar with the rest as the diluent's 44 : 35 nitrogen : helium. Then
    // the loop at 1.213 bar is pure oxygen and no inert gas goes in.
    const double inert = 1 - 0.45 / 1.113;
    for (std::size_t i = 0; i < kCompartmentCount; ++i) {
        SCOPED_TRACE(i);
        const TissueCompartment& c = kZhl16cCompartments[i];
        const double n2 =
            haldane(haldane(0.75092706, 0.44 / 0.79 * inert * 1.113, c.n2HalfTimeMin, 7), 0, c.n2HalfTimeMin, 600);
        const double he = haldane(haldane(0, 0.35 / 0.79 * inert * 1.113, c.heHalfTimeMin, 7), 0, c.heHalfTimeMin, 600);
        EXPECT_NEAR(out.tissues.n2[i], n2, 1e-12);
        EXPECT_NEAR(out.tissues.he[i], he, 1e-12);
    }
    // Density of pure oxygen at 1.213 bar.
    EXPECT_NEAR(out.maxDensityGPerL, 1.314 * 1.213, 1e-12);
}

TEST(PlanSimulatorTest, SegmentWithoutSetpointUsesTheBottomSetpoint)
{
    const PlanSimulatorOutput out =
        simulatePlan(9, 18, {kTx2135}, DivePlanMode::cc, {{30, 10, 0, std::nullopt}}, 0.7, 1.2);
    ASSERT_EQ(out.legs.size(), 2u);
    EXPECT_EQ(out.legs[0].setpointBar, 0.7);
    EXPECT_EQ(out.legs[1].setpointBar, 1.2);
    // Descent 100 s at 0.7 bar (limit 570 min), then 10 min at 1.2 bar (210 min).
    EXPECT_NEAR(out.cnsPercent, 100.0 / 60 / 570 * 100 + 10.0 / 210 * 100, 1e-9);
}

struct CnsCase {
    const char* name;
    double ppO2;
    double limit;
};
const CnsCase kCnsCases[] = {
    {"between_1_4_and_1_5", 1.45, 135},
    {"between_1_5_and_1_6", 1.55, 82.5},
    {"above_table", 1.8, 45},
    {"below_table", 0.45, 0},
    {"first_row", 0.5, 720},
    {"last_row", 1.6, 45},
    {"row_1_0", 1.0, 300},
    {"between_0_6_and_0_7", 0.65, 645},
    {"nan", std::nan(""), 720},
};

TEST(PlanSimulatorTest, NoaaCnsLimits)
{
    for (const CnsCase& c : kCnsCases) {
        SCOPED_TRACE(c.name);
        EXPECT_NEAR(noaaCnsLimitMinutes(c.ppO2), c.limit, 1e-9);
    }
}

TEST(PlanSimulatorTest, OtuRate)
{
    EXPECT_EQ(hamiltonOtuPerMinute(0.5), 0);
    EXPECT_EQ(hamiltonOtuPerMinute(0.3), 0);
    EXPECT_EQ(hamiltonOtuPerMinute(1.0), 1);
    EXPECT_NEAR(hamiltonOtuPerMinute(1.3), 1.4794, 5e-5);
}

TEST(PlanSimulatorTest, RefusesArgumentsItCannotSimulate)
{
    const std::vector<DivePlanSegment> ok{{30, 10, 0, std::nullopt}};
    EXPECT_THAT([&] { (void)simulatePlan(0, 18, {kSimAir}, DivePlanMode::oc, ok, 0.7, 1.3); },
                ThrowsMessage<std::invalid_argument>(StrEq("ascent rate must be at least 1 m/min")));
    EXPECT_THAT([&] { (void)simulatePlan(9, 0, {kSimAir}, DivePlanMode::oc, ok, 0.7, 1.3); },
                ThrowsMessage<std::invalid_argument>(StrEq("descent rate must be at least 1 m/min")));
    EXPECT_THAT(
        [&] {
            (void)simulatePlan(9, 18, {kSimAir}, DivePlanMode::oc, {{30, 10, 1, std::nullopt}}, 0.7, 1.3);
        },
        ThrowsMessage<std::invalid_argument>(StrEq("segment gas index outside the gas list")));
    EXPECT_THROW((void)simulatePlan(9, 18, {kSimAir}, DivePlanMode::oc, {{30, 10, -1, std::nullopt}}, 0.7, 1.3),
                 std::invalid_argument);
    for (const double bad : {std::nan(""), std::numeric_limits<double>::infinity(), 11000.5, -1e300}) {
        SCOPED_TRACE(bad);
        EXPECT_THAT(
            [&] {
                (void)simulatePlan(9, 18, {kSimAir}, DivePlanMode::oc, {{bad, 10, 0, std::nullopt}}, 0.7, 1.3);
            },
            ThrowsMessage<std::invalid_argument>(
                StrEq("segment depths must be numbers within 11000 m of the surface")));
    }
}

} // namespace

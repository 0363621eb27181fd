#include "analysis/planner/plan_runner.h"

#include <cmath>
#include <limits>
#include <stdexcept>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "analysis/planner/plan_simulator.h"

using namespace kb::analysis;
using kb::model::DiveGasMix;
using kb::model::DivePlanBailoutBottle;
using kb::model::DivePlanGas;
using kb::model::DivePlanMode;
using kb::model::DivePlanSegment;
using std::chrono::seconds;

namespace {

const DivePlanGas kAir{21, 0, false};
const DivePlanGas kEan32{32, 0, false};
const DivePlanGas kEan50{50, 0, false};
const DivePlanGas kOxygen{100, 0, false};
const DivePlanGas kTx2135Dil{21, 35, true};
const DivePlanGas kTx1045Dil{10, 45, true};

const std::vector<TankSpec> kCatalogue{{"AL40", 5.7, 232}, {"AL50", 7.0, 232}, {"AL80", 11.1, 232}};

bool sameMix(const DiveGasMix& g, const DivePlanGas& p) { return g.o2 == p.o2 && g.he == p.he && g.dil == p.dil; }

PlanRunInputs ocPlan(std::vector<DivePlanGas> gases, std::vector<DivePlanSegment> segments)
{
    PlanRunInputs in;
    in.mode = DivePlanMode::oc;
    in.tankCatalogue = kCatalogue;
    in.gases = std::move(gases);
    in.segments = std::move(segments);
    return in;
}

PlanRunInputs ccPlan(std::vector<DivePlanGas> gases, std::vector<DivePlanSegment> segments)
{
    PlanRunInputs in = ocPlan(std::move(gases), std::move(segments));
    in.mode = DivePlanMode::cc;
    return in;
}

TEST(PlanRunnerTest, NoGasesOrNoSegmentsGiveNoResult)
{
    EXPECT_EQ(runPlan(ocPlan({}, {{30, 10, 0, std::nullopt}})), std::nullopt);
    EXPECT_EQ(runPlan(ocPlan({kAir}, {})), std::nullopt);
    EXPECT_EQ(runPlan(ccPlan({}, {})), std::nullopt);
}

TEST(PlanRunnerTest, GasIndexesClampIntoTheGasList)
{
    PlanRunInputs in = ocPlan({kTx2135Dil, kEan32, kEan50}, {{12, 5, 5, std::nullopt}, {10, 5, -1, std::nullopt}});
    in.bailoutBottles = {{5, 11.1, 200}, {-1, 7.0, 200}};
    const auto result = runPlan(in);
    ASSERT_TRUE(result);

    ASSERT_EQ(result->bottomLegs.size(), 4u); // descent, 12 m, transit, 10 m
    EXPECT_TRUE(sameMix(*result->bottomLegs[0].gas, kEan50));
    EXPECT_TRUE(sameMix(*result->bottomLegs[1].gas, kEan50));
    EXPECT_TRUE(sameMix(*result->bottomLegs[3].gas, kTx2135Dil));

    const BailoutResult& bailout = result->bailout;
    EXPECT_EQ(bailout.scenario, BailoutScenario::tanksDefined);
    ASSERT_EQ(bailout.usage.size(), 2u);
    double ean50Available = -1;
    double trimixAvailable = -1;
    for (const auto& [gas, usage] : bailout.usage) {
        if (sameMix(*gas, kEan50))
            ean50Available = usage.litresAvailable.value_or(-1);
        if (sameMix(*gas, kTx2135Dil))
            trimixAvailable = usage.litresAvailable.value_or(-1);
    }
    EXPECT_NEAR(ean50Available, 11.1 * 200, 1e-9);
    EXPECT_NEAR(trimixAvailable, 7.0 * 200, 1e-9);
}

TEST(PlanRunnerTest, NoStopPlanStillClimbsToTheSurface)
{
    // 9 m for 20 min on air stays within GF 30 at the surface.
    const std::vector<DivePlanSegment> segments{{9, 20, 0, std::nullopt}};
    const auto result = runPlan(ocPlan({kAir}, segments));
    ASSERT_TRUE(result);
    EXPECT_FALSE(result->decompressionRequired);
    // One climb from 9 m at the slow 9 m/min: 9 / 9 × 60 = 60 s, on air.
    ASSERT_EQ(result->ascentLegs.size(), 1u);
    const AscentStop& climb = result->ascentLegs.front();
    EXPECT_EQ(climb.fromDepthM, 9);
    EXPECT_EQ(climb.toDepthM, 0);
    EXPECT_EQ(climb.duration, seconds(60));
    EXPECT_TRUE(sameMix(*climb.gas, kAir));
    // 9 m at 18 m/min = 30 s, 20 min, then the 60 s climb.
    EXPECT_EQ(result->runtime, seconds(30 + 1200 + 60));

    // Oxygen: descent at 4.5 m mean for 30 s, 20 min at 9 m, the climb at
    // 4.5 m mean for 1 min, 20 L/min of 21 %.
    const double oxygen = 1.463 * 20 * 0.21 * (30.0 / 60) + 1.913 * 20 * 0.21 * 20 + 1.463 * 20 * 0.21 * 1;
    EXPECT_NEAR(result->oxygenLitres, oxygen, 1e-9);
    EXPECT_NEAR(climb.litres, 20 * 1.463 * 1, 1e-9);
    // The climb breathes a ppO2 of 0.31 bar: no CNS or OTU beyond the bottom.
    const PlanSimulatorOutput bottom = simulatePlan(18, 18, {kAir}, DivePlanMode::oc, segments, 0.7, 1.3);
    EXPECT_EQ(result->cnsPercent, bottom.cnsPercent);
    EXPECT_EQ(result->otu, bottom.otu);
    EXPECT_EQ(result->maxDensityGPerL, bottom.maxDensityGPerL);

    // Closed circuit climbs on the loop at the deco setpoint.
    const auto cc = runPlan(ccPlan({kTx2135Dil}, {{12, 10, 0, std::nullopt}}));
    ASSERT_TRUE(cc);
    ASSERT_EQ(cc->ascentLegs.size(), 1u);
    EXPECT_EQ(cc->ascentLegs[0].duration, seconds(80)); // 12 / 9 × 60
    EXPECT_EQ(cc->ascentLegs[0].setpointBar, 1.4);
    EXPECT_TRUE(sameMix(*cc->ascentLegs[0].gas, kTx2135Dil));
    EXPECT_EQ(cc->runtime, seconds(40 + 600 + 80)); // 12 m at 18 = 40 s
}

TEST(PlanRunnerTest, OpenCircuitLegLitresFollowDepthAndSac)
{
    const auto result = runPlan(ocPlan({kAir}, {{30, 20, 0, std::nullopt}}));
    ASSERT_TRUE(result);
    ASSERT_EQ(result->bottomLegs.size(), 2u);
    // Descent: 100 s at a mean 15 m; bottom: 20 × 4.013 × 20 = 1,605.2 L.
    EXPECT_NEAR(result->bottomLegs[0].litres, 20 * 2.513 * (100.0 / 60), 1e-9);
    EXPECT_NEAR(result->bottomLegs[1].litres, 1605.2, 1e-9);
    EXPECT_EQ(result->bottomLegs[1].setpointBar, std::nullopt);

    // One gas breathed throughout: one entry holding every litre, carrying
    // the first leg's gas entry.
    ASSERT_EQ(result->litresByGas.size(), 1u);
    EXPECT_EQ(result->litresByGas[0].gas, result->bottomLegs[0].gas);
    EXPECT_NEAR(result->litresByGas[0].litres, result->totalLitres, 1e-9);
    double sum = 0;
    for (const auto* legs : {&result->bottomLegs, &result->ascentLegs}) {
        for (const AscentStop& leg : *legs)
            sum += leg.litres;
    }
    EXPECT_NEAR(result->totalLitres, sum, 1e-9);
}

TEST(PlanRunnerTest, EqualGasesCountAsOneAndTheMostUsedComesFirst)
{
    // Two list entries of air, then EAN50 for the ascent.
    PlanRunInputs in = ocPlan({kAir, kEan50, kAir}, {{40, 15, 0, std::nullopt}, {40, 15, 2, std::nullopt}});
    const auto result = runPlan(in);
    ASSERT_TRUE(result);
    ASSERT_FALSE(result->ascentLegs.empty());
    ASSERT_EQ(result->litresByGas.size(), 2u);
    EXPECT_TRUE(sameMix(*result->litresByGas[0].gas, kAir));
    EXPECT_TRUE(sameMix(*result->litresByGas[1].gas, kEan50));
    EXPECT_GT(result->litresByGas[0].litres, result->litresByGas[1].litres);

    double air = 0;
    double ean50 = 0;
    for (const auto* legs : {&result->bottomLegs, &result->ascentLegs}) {
        for (const AscentStop& leg : *legs)
            (leg.gas->o2 == 21 ? air : ean50) += leg.litres;
    }
    EXPECT_NEAR(result->litresByGas[0].litres, air, 1e-9);
    EXPECT_NEAR(result->litresByGas[1].litres, ean50, 1e-9);
}

TEST(PlanRunnerTest, MultiLevelPlanAscendsFromItsLastSegment)
{
    const auto result = runPlan(ocPlan({kAir, kEan50}, {{40, 25, 0, std::nullopt}, {20, 20, 0, std::nullopt}}));
    ASSERT_TRUE(result);
    ASSERT_FALSE(result->ascentLegs.empty());
    // The diver is at 20 m when the ascent starts and never goes deeper.
    EXPECT_EQ(result->ascentLegs.front().fromDepthM, 20);
    for (const AscentStop& leg : result->ascentLegs)
        EXPECT_LE(leg.toDepthM, leg.fromDepthM);
    EXPECT_EQ(result->ascentLegs.back().toDepthM, 0);
    seconds ascent{0};
    for (const AscentStop& leg : result->ascentLegs)
        ascent += leg.duration;
    // Descent 40 m = 133 s, 25 min, 20 m up at 18 m/min = 67 s, 20 min.
    EXPECT_EQ(result->runtime, seconds(133 + 1500 + 67 + 1200) + ascent);
    // Every open-circuit leg carries no setpoint.
    for (const AscentStop& leg : result->ascentLegs)
        EXPECT_EQ(leg.setpointBar, std::nullopt);
    // The bailout keeps its worst case: from the deepest level.
    ASSERT_FALSE(result->bailout.stops.empty());
    EXPECT_EQ(result->bailout.stops.front().fromDepthM, 40);
}

TEST(PlanRunnerTest, ClosedCircuitAscentBreathesTheLastSegmentsDiluent)
{
    // The last segment names gas 5 of 3: the bottom clamps it to the last gas,
    // the ascent takes the first gas.
    PlanRunInputs in = ccPlan({kTx2135Dil, kEan50, kTx1045Dil}, {{50, 20, 0, std::nullopt}, {45, 20, 5, std::nullopt}});
    const auto result = runPlan(in);
    ASSERT_TRUE(result);
    EXPECT_TRUE(sameMix(*result->bottomLegs.back().gas, kTx1045Dil));
    ASSERT_FALSE(result->ascentLegs.empty());
    for (const AscentStop& leg : result->ascentLegs) {
        EXPECT_EQ(leg.gas, result->ascentLegs.front().gas);
        EXPECT_TRUE(sameMix(*leg.gas, kTx2135Dil));
        // Every ascent leg is shallower than the default 99 m switch depth.
        EXPECT_EQ(leg.setpointBar, 1.4);
        // Closed circuit: one litre a minute.
        EXPECT_NEAR(leg.litres, leg.duration.count() / 60.0, 1e-12);
    }
    EXPECT_EQ(result->bottomLegs[1].litres, 20); // a 20-minute segment
    EXPECT_EQ(result->bottomLegs[1].setpointBar, 1.3);
    EXPECT_NEAR(result->oxygenLitres, result->runtime.count() / 60.0, 1e-12);
    EXPECT_NEAR(result->totalLitres, result->runtime.count() / 60.0, 1e-9);
}

TEST(PlanRunnerTest, ClosedCircuitAscentLegsBelowTheSwitchDepthKeepTheBottomSetpoint)
{
    PlanRunInputs in = ccPlan({kTx1045Dil}, {{80, 25, 0, std::nullopt}});
    in.decoSwitchDepthMeters = 30;
    const auto result = runPlan(in);
    ASSERT_TRUE(result);
    bool sawDeep = false;
    bool sawShallow = false;
    for (const AscentStop& leg : result->ascentLegs) {
        const double mean = (leg.fromDepthM + leg.toDepthM) / 2;
        SCOPED_TRACE(mean);
        EXPECT_EQ(leg.setpointBar, mean > 30 ? 1.3 : 1.4);
        (mean > 30 ? sawDeep : sawShallow) = true;
    }
    EXPECT_TRUE(sawDeep);
    EXPECT_TRUE(sawShallow);
}

TEST(PlanRunnerTest, ClosedCircuitAscentCnsUsesTheDecoSetpointCappedAtAmbient)
{
    // A last stop at 3 m: its leg at a mean depth of 3 m counts CNS at
    // 1.313 bar rather than the 1.4 bar setpoint.
    PlanRunInputs in = ccPlan({kTx2135Dil}, {{45, 40, 0, std::nullopt}});
    in.lastStopDepthMeters = 3;
    const auto result = runPlan(in);
    ASSERT_TRUE(result);
    const PlanSimulatorOutput bottom =
        simulatePlan(in.fastAscentRate, in.descentRate, in.gases, in.mode, in.segments, 0.7, 1.3);

    double expected = 0;
    bool sawThreeMetres = false;
    for (const AscentStop& leg : result->ascentLegs) {
        const double ambient = (leg.fromDepthM + leg.toDepthM) / 20 + 1.013;
        const double ppO2 = ambient < 1.4 ? ambient : 1.4;
        double limit = 0;
        if (ppO2 >= 1.4)
            limit = 150;
        else if (ppO2 >= 1.3)
            limit = 180 + (150 - 180) * (ppO2 - 1.3) / 0.1;
        else if (ppO2 >= 1.2)
            limit = 210 + (180 - 210) * (ppO2 - 1.2) / 0.1;
        else if (ppO2 >= 1.1)
            limit = 240 + (210 - 240) * (ppO2 - 1.1) / 0.1;
        else
            FAIL() << "no leg in this plan is shallower than 0.87 m on average";
        if (leg.fromDepthM == 3 && leg.toDepthM == 3) {
            sawThreeMetres = true;
            EXPECT_NEAR(limit, 176.1, 1e-9);
        }
        expected += leg.duration.count() / 60.0 / limit * 100;
    }
    EXPECT_TRUE(sawThreeMetres);
    EXPECT_NEAR(result->cnsPercent, bottom.cnsPercent + expected, 1e-9);
}

TEST(PlanRunnerTest, BottlesOfOneMixPoolTheirGas)
{
    PlanRunInputs in = ccPlan({kTx2135Dil, kEan50}, {{30, 20, 0, std::nullopt}});
    in.bailoutBottles = {{1, 11.1, 200}, {1, 5.7, 150}};
    const auto result = runPlan(in);
    ASSERT_TRUE(result);
    const BailoutResult& bailout = result->bailout;
    EXPECT_EQ(bailout.scenario, BailoutScenario::tanksDefined);
    std::vector<double> available;
    for (const auto& [gas, usage] : bailout.usage) {
        if (sameMix(*gas, kEan50))
            available.push_back(usage.litresAvailable.value_or(-1));
    }
    // One EAN50 holding both bottles: 11.1 × 200 + 5.7 × 150 = 3075 L.
    ASSERT_EQ(available.size(), 1u);
    EXPECT_NEAR(available[0], 3075, 1e-9);
}

TEST(PlanRunnerTest, BailoutBreathesAtTheGivenRates)
{
    // Trimix carried for the bottom, two EAN50 bottles for the stops.
    PlanRunInputs in = ccPlan({kTx2135Dil, kEan50}, {{45, 30, 0, std::nullopt}});
    in.bailoutBottles = {{0, 11.1, 232}, {1, 3.0, 200}, {1, 3.0, 200}};
    const auto usual = runPlan(in); // 30 / 20 L/min
    in.bailoutSacBottom = 25;
    in.bailoutSacDeco = 18;
    const auto calm = runPlan(in);
    ASSERT_TRUE(usual && calm);
    EXPECT_EQ(calm->bailoutSac.bottom, 25);
    EXPECT_EQ(calm->bailoutSac.deco, 18);

    // The same ascent; every leg's litres follow SAC × mean ambient × minutes,
    // so a leg before the first stop scales by 25/30 and one after it by 18/20.
    const std::vector<AscentStop>& a = usual->bailout.stops;
    const std::vector<AscentStop>& b = calm->bailout.stops;
    ASSERT_EQ(a.size(), b.size());
    ASSERT_FALSE(a.empty());
    bool deco = false;
    double ean50 = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(a[i].duration, b[i].duration);
        deco = deco || b[i].fromDepthM == b[i].toDepthM;
        const double ambient = (b[i].fromDepthM + b[i].toDepthM) / 20 + 1.013;
        const double minutes = static_cast<double>(b[i].duration.count()) / 60;
        EXPECT_NEAR(b[i].litres, (deco ? 18 : 25) * ambient * minutes, 1e-9);
        EXPECT_NEAR(b[i].litres, a[i].litres * (deco ? 18.0 / 20 : 25.0 / 30), 1e-9);
        if (b[i].gas->o2 == 50)
            ean50 += b[i].litres;
    }
    EXPECT_TRUE(deco);

    // The two EAN50 bottles, 3 L × 200 bar each, pool into 1200 L; each alone
    // is short of what the stops breathe, together they suffice.
    ASSERT_EQ(calm->bailout.usage.size(), 2u);
    const auto& [gas, usage] = calm->bailout.usage[1];
    EXPECT_EQ(gas->o2, 50);
    EXPECT_NEAR(usage.litresNeeded, ean50, 1e-9);
    EXPECT_GT(ean50, 600);
    EXPECT_NEAR(usage.litresAvailable.value_or(0), 1200, 1e-9);
    EXPECT_EQ(calm->bailout.verdict, BailoutVerdict::sufficient);
    ASSERT_EQ(calm->bailout.lines.size(), 3u);
    EXPECT_THAT(calm->bailout.lines[2], testing::StartsWith("EAN50 "));
    EXPECT_THAT(calm->bailout.lines[2], testing::HasSubstr("L available)"));
}

TEST(PlanRunnerTest, BailoutStartsFromTheEndOfTheBottomPhase)
{
    PlanRunInputs in = ccPlan({kTx2135Dil}, {{45, 30, 0, std::nullopt}});
    in.ascentRate = 10;
    const auto result = runPlan(in);
    ASSERT_TRUE(result);
    const PlanSimulatorOutput bottom =
        simulatePlan(in.fastAscentRate, in.descentRate, in.gases, in.mode, in.segments, 0.7, 1.3);
    const BailoutResult expected =
        planBailout(10, 10, kCatalogue, 85, 30, false, 45, 45, kb::model::makeGasMix(21, 35, true), 30, 20,
                    bottom.tissues.he, bottom.tissues.n2, {}, {});
    EXPECT_EQ(result->bailout.scenario, BailoutScenario::gueStandards);
    EXPECT_EQ(result->bailout.lines, expected.lines);
    EXPECT_EQ(result->bailout.ascentDuration, expected.ascentDuration);
}

TEST(PlanRunnerTest, RefusesWhatThePlannersCannotPlan)
{
    PlanRunInputs in = ocPlan({kAir}, {{30, 10, 0, std::nullopt}});
    in.slowAscentRate = 0;
    EXPECT_THROW((void)runPlan(in), std::invalid_argument);
    in = ocPlan({kAir}, {{std::nan(""), 10, 0, std::nullopt}});
    EXPECT_THROW((void)runPlan(in), std::invalid_argument);
    in = ocPlan({kAir}, {{30, 10, 0, std::nullopt}});
    in.lastStopDepthMeters = std::nan("");
    EXPECT_THROW((void)runPlan(in), std::invalid_argument);
}

} // namespace

// The densest breath a diver reads in the totals: every leg with time at its
// deeper end, on the loop at its setpoint in closed circuit, the ascent
// included. A transit down breathes the gas of the level it leaves all the
// way to the next level, denser there than the simulator's mean depth says.
TEST(PlanRunnerTest, DensestBreathIsTheDensestLegAtItsDeeperEnd)
{
    // g/L at 1 bar of each gas; ambient pressure depth / 10 + 1.013 bar.
    const double air = 0.21 * 1.314 + 0.79 * 1.2013;
    const double ean32 = 0.32 * 1.314 + 0.68 * 1.2013;
    const double tx2135 = 0.21 * 1.314 + 0.35 * 0.166 + 0.44 * 1.2013;
    const double tx2135Inert = (0.35 * 0.166 + 0.44 * 1.2013) / 0.79;
    const DivePlanGas tx1845{18, 45, false};
    const DivePlanGas tx1070{10, 70, false};
    const struct Case {
        const char* what;
        PlanRunInputs in;
        double densest;
        bool pastTheMeanDepth; ///< the simulator's own figure falls short
    } cases[] = {
        {"open circuit Tx21/35 at 45 m", ocPlan({{21, 35, false}}, {{45, 20, 0, std::nullopt}}), tx2135 * 5.513,
         false},
        // At 1.5 bar the loop is denser than the diluent breathed open
        // circuit there (6.05 g/L), and than the ascent's 1.4 bar.
        {"closed circuit Tx21/35 on the loop at 1.5 bar at 60 m", ccPlan({kTx2135Dil}, {{60, 20, 0, 1.5}}),
         1.5 * 1.314 + (7.013 - 1.5) * tx2135Inert, false},
        // 30 -> 50 m on EAN32: 7.44 g/L on arrival, 6.20 at the mean depth.
        {"a transit down on EAN32 from 30 m to Tx18/45 at 50 m",
         ocPlan({kEan32, tx1845}, {{30, 10, 0, std::nullopt}, {50, 10, 1, std::nullopt}}), ean32 * 6.013, true},
        {"air at 30 m between Tx18/45 levels at 40 m and 20 m",
         ocPlan({tx1845, kAir},
                {{40, 10, 0, std::nullopt}, {30, 10, 1, std::nullopt}, {20, 10, 0, std::nullopt}}),
         air * 4.013, false},
        {"the ascent's switch to air at 66 m after Tx10/70 at 100 m",
         ocPlan({tx1070, kAir}, {{100, 20, 0, std::nullopt}}), air * 7.613, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto result = runPlan(c.in);
        ASSERT_TRUE(result);
        EXPECT_NEAR(densestBreathGPerL(*result), c.densest, 1e-9);
        if (c.pastTheMeanDepth)
            EXPECT_LT(result->maxDensityGPerL, c.densest - 1);
        else
            EXPECT_NEAR(result->maxDensityGPerL, c.densest, 1e-9);
    }
}

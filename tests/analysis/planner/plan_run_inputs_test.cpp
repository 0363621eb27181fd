/*
 * Checks how a plan's stored overrides and the planner's settings become the inputs that runPlan
 * takes. An override goes ahead of the setting, a missing one falls back to it, and out-of-range
 * numbers are moved to the nearest limit. One test carries the result on into runPlan, to show
 * that a clamped rate still gives a plan. The last two cover the tank list chosen by two flags and
 * the text that says why a plan cannot be computed.
 */
#include "analysis/planner/plan_run_inputs.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>

using namespace kb::analysis;
using kb::model::DivePlanBailoutBottle;
using kb::model::DivePlanGas;
using kb::model::DivePlanMode;
using kb::model::DivePlanSegment;
using kb::model::DivePlanSettings;

namespace {

// The numbers set here all differ from one another, so an input filled from the wrong setting
// fails its expectation. Keep them distinct, and inside the allowed ranges, or clamping would
// change what the tests compare.
PlannerSettingsValues customSettings()
{
    PlannerSettingsValues s;
    s.gfLow = 40;
    s.gfHigh = 75;
    s.bottomSetpoint = 1.2;
    s.ascentSetpoint = 0.8;
    s.decoSetpoint = 1.5;
    s.lastStopDepthMeters = 3;
    s.ocSac = 15;
    s.decoSwitchDepthMeters = 21;
    s.ascentRateFast = 12;
    s.ascentRateSlow = 6;
    s.bailoutSacBottom = 25;
    s.bailoutSacDeco = 18;
    return s;
}

// Segments and bottles name their gas by its index in this list: the segment breathes entry 0 (21
// % O₂) and the bottle holds entry 1 (50 %). Removing an entry would leave the bottle pointing
// past the end.
const std::vector<DivePlanGas> kGases{{21, 0, true}, {50, 0, false}};
const std::vector<DivePlanSegment> kSegments{{30, 20, 0, 1.3}};
const std::vector<DivePlanBailoutBottle> kBottles{{1, 11.1, 200}};

TEST(PlanRunInputs, SettingsFillEveryInputWithoutOverrides)
{
    const PlanRunInputs in = planRunInputsFor(DivePlanMode::oc, kGases, kSegments, kBottles, nullptr, customSettings());
    EXPECT_EQ(in.fastAscentRate, 12);
    EXPECT_EQ(in.ascentRate, 6); // bailout ascent: no "asc", so the slow rate
    EXPECT_EQ(in.slowAscentRate, 6);
    // customSettings() sets no tank flag, so the list has just the three tanks that
    // planTankCatalogue(false, false) gives.
    EXPECT_THAT(in.tankCatalogue, testing::SizeIs(3));
    EXPECT_EQ(in.bailoutBottles, kBottles);
    EXPECT_EQ(in.descentRate, 18); // no "des": 18
    EXPECT_EQ(in.ascentSetpoint, 0.8);
    EXPECT_EQ(in.bottomSetpoint, 1.2);
    EXPECT_EQ(in.decoSetpoint, 1.5);
    EXPECT_EQ(in.decoSwitchDepthMeters, 21);
    EXPECT_EQ(in.lastStopDepthMeters, 3);
    EXPECT_EQ(in.gases, kGases);
    EXPECT_EQ(in.gfHigh, 75);
    EXPECT_EQ(in.gfLow, 40);
    EXPECT_EQ(in.mode, DivePlanMode::oc);
    EXPECT_EQ(in.ocSac, 15);
    EXPECT_EQ(in.segments, kSegments);
    // The Bailout tab's rates are the settings' (a plan has no override).
    EXPECT_EQ(in.bailoutSacBottom, 25);
    EXPECT_EQ(in.bailoutSacDeco, 18);
    // The bailout rates are clamped even though they come from the settings and not from an
    // override: 0 rises to 10 and 500 drops to 60. Their floor is higher than that of ocSac, which
    // may go down to 5.
    PlannerSettingsValues odd = customSettings();
    odd.bailoutSacBottom = 0;
    odd.bailoutSacDeco = 500;
    const PlanRunInputs clamped = planRunInputsFor(DivePlanMode::oc, kGases, kSegments, kBottles, nullptr, odd);
    EXPECT_EQ(clamped.bailoutSacBottom, 10);
    EXPECT_EQ(clamped.bailoutSacDeco, 60);
}

// The overrides differ from customSettings() in each field compared, so a setting that slipped
// through would show. The plan's one ascent rate replaces only the bailout's: 10 lands in
// ascentRate, while the fast and slow rates stay at 12 and 6.
TEST(PlanRunInputs, OverridesWinOverSettings)
{
    DivePlanSettings o;
    o.gfLow = 20;
    o.gfHigh = 90;
    o.ascentRate = 10;
    o.descentRate = 25;
    o.bottomSetpoint = 1.4;
    o.ascentSetpoint = 0.6;
    o.decoSetpoint = 1.6;
    o.lastStopDepthMeters = 6;
    o.ocSac = 25;
    o.decoSwitchDepthMeters = 40;
    o.useVpmb = true;
    o.vpmbConservatism = 4;
    const PlanRunInputs in = planRunInputsFor(DivePlanMode::cc, kGases, kSegments, {}, &o, customSettings());
    EXPECT_EQ(in.fastAscentRate, 12); // never overridden
    EXPECT_EQ(in.ascentRate, 10);
    EXPECT_EQ(in.slowAscentRate, 6); // never overridden
    EXPECT_EQ(in.descentRate, 25);
    EXPECT_EQ(in.bottomSetpoint, 1.4);
    EXPECT_EQ(in.ascentSetpoint, 0.6);
    EXPECT_EQ(in.decoSetpoint, 1.6);
    EXPECT_EQ(in.decoSwitchDepthMeters, 40);
    EXPECT_EQ(in.lastStopDepthMeters, 6);
    EXPECT_EQ(in.gfHigh, 90);
    EXPECT_EQ(in.gfLow, 20);
    EXPECT_EQ(in.ocSac, 25);
}

// Overrides arrive from other devices unchecked; a rate of 0 would stop the
// runner, so every value is brought into the settings' own range.
TEST(PlanRunInputs, OverridesAreClampedIntoTheSettingsRanges)
{
    DivePlanSettings low;
    low.gfLow = 0;
    low.gfHigh = -5;
    low.ascentRate = 0;
    low.descentRate = 0;
    low.bottomSetpoint = 0.1;
    low.ascentSetpoint = -1;
    low.decoSetpoint = 0;
    low.lastStopDepthMeters = 0;
    low.ocSac = 1;
    low.decoSwitchDepthMeters = -10;
    const EffectivePlanSettings l = effectivePlanSettings(&low, {});
    // Both gradient factors have the same floor, so 0 and -5 both end at 1.
    EXPECT_EQ(l.gfLow, 1);
    EXPECT_EQ(l.gfHigh, 1);
    EXPECT_EQ(l.bailoutAscentRate, 3);
    EXPECT_EQ(l.descentRate, 3);
    EXPECT_EQ(l.bottomSetpoint, 0.4);
    EXPECT_EQ(l.ascentSetpoint, 0.4);
    EXPECT_EQ(l.decoSetpoint, 0.4);
    EXPECT_EQ(l.lastStopDepthMeters, 3);
    EXPECT_EQ(l.ocSac, 5);
    EXPECT_EQ(l.decoSwitchDepthMeters, 0);

    // The setpoints do not share one ceiling: 3 and 2 come down to 1.5, but the deco setpoint of
    // 1.9 stops at 1.6.
    DivePlanSettings high;
    high.gfLow = 500;
    high.gfHigh = 101;
    high.ascentRate = 99;
    high.descentRate = 1000;
    high.bottomSetpoint = 3;
    high.ascentSetpoint = 2;
    high.decoSetpoint = 1.9;
    high.lastStopDepthMeters = 30;
    high.ocSac = 200;
    high.decoSwitchDepthMeters = std::numeric_limits<double>::infinity(); // unreadable: the setting
    const EffectivePlanSettings h = effectivePlanSettings(&high, {});
    EXPECT_EQ(h.gfLow, 100);
    EXPECT_EQ(h.gfHigh, 100);
    EXPECT_EQ(h.bailoutAscentRate, 30);
    EXPECT_EQ(h.descentRate, 30);
    EXPECT_EQ(h.bottomSetpoint, 1.5);
    EXPECT_EQ(h.ascentSetpoint, 1.5);
    EXPECT_EQ(h.decoSetpoint, 1.6);
    EXPECT_EQ(h.lastStopDepthMeters, 9);
    EXPECT_EQ(h.ocSac, 60);
    // Infinity is not cut to a limit like the other values. The 99 is that of the default settings
    // passed as {}, so this number has to follow if that default changes.
    EXPECT_EQ(h.decoSwitchDepthMeters, 99);
}

TEST(PlanRunInputs, AStoredAscentRateOfZeroStillPlans)
{
    DivePlanSettings o;
    o.ascentRate = 0;
    const PlanRunInputs in = planRunInputsFor(DivePlanMode::cc, kGases, kSegments, kBottles, &o, {});
    EXPECT_EQ(in.ascentRate, 3);
    EXPECT_TRUE(runPlan(in));
}

// The first flag adds the 6.8 l tank and the second the 12 l one, each after the three that are
// there regardless. ElementsAre checks order as well as content, and the indexes 3 and 4 below
// rely on that order.
TEST(PlanRunInputs, TankCatalogueFollowsTheTwoFlags)
{
    const auto names = [](const std::vector<TankSpec>& tanks) {
        std::vector<std::string> out;
        for (const TankSpec& t : tanks)
            out.push_back(t.name);
        return out;
    };
    EXPECT_THAT(names(planTankCatalogue(false, false)), testing::ElementsAre("AL40", "AL50", "AL80"));
    EXPECT_THAT(names(planTankCatalogue(true, true)),
                testing::ElementsAre("AL40", "AL50", "AL80", "6.8L/300", "12L/300"));
    EXPECT_THAT(names(planTankCatalogue(false, true)), testing::ElementsAre("AL40", "AL50", "AL80", "12L/300"));
    const std::vector<TankSpec> all = planTankCatalogue(true, true);
    EXPECT_EQ(all[0], (TankSpec{"AL40", 5.7, 232}));
    EXPECT_EQ(all[3], (TankSpec{"6.8L/300", 6.8, 300}));
    EXPECT_EQ(all[4], (TankSpec{"12L/300", 12.0, 300}));
}

TEST(PlanRunInputs, ProblemsThatKeepAPlanFromBeingComputed)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        std::vector<DivePlanGas> gases;
        std::vector<DivePlanSegment> segments;
        std::vector<DivePlanBailoutBottle> bottles;
        // Empty means the plan can be computed.
        std::optional<std::string> problem;
    };
    // Each faulty row breaks one rule and keeps the rest valid, so the text expected can come from
    // that rule alone. The texts count from 1 while gas indexes count from 0: with two gases,
    // index 2 is the first one outside the list. 60 % O₂ and 50 % He make 110 %, whereas 21 and -1
    // add up to only 20, so a negative fraction needs its own check. NaN compares false with any
    // limit and needs one too. The depth limit is inclusive: 11,000 m passes, 11,000.5 m does not.
    const std::vector<Case> cases{
        {kGases, kSegments, kBottles, std::nullopt},
        {{{60, 50, false}}, kSegments, {}, "gas 1 has more than 100 % O₂ and He"},
        {{{21, -1, false}}, kSegments, {}, "gas 1 has a negative fraction"},
        {kGases, {{30, 20, 0, {}}, {-1, 5, 0, {}}}, {}, "segment 2 is above the surface"},
        {kGases, {{11000.5, 20, 0, {}}}, {}, "segment 1 is deeper than 11,000 m"},
        {kGases, {{nan, 20, 0, {}}}, {}, "segment 1 has no readable depth"},
        {kGases, {{30, -1, 0, {}}}, {}, "segment 1 has negative minutes"},
        {kGases, {{30, 20, 2, {}}}, {}, "segment 1 uses a gas that is not in the list"},
        {kGases, {{30, 20, -1, {}}}, {}, "segment 1 uses a gas that is not in the list"},
        {kGases, kSegments, {{5, 11.1, 200}}, "bailout bottle 1 uses a gas that is not in the list"},
        {kGases, kSegments, {{1, 0, 200}}, "bailout bottle 1 has no capacity or pressure"},
        {kGases, kSegments, {{1, 11.1, 0}}, "bailout bottle 1 has no capacity or pressure"},
        {kGases, {{11000, 20, 0, {}}}, {}, std::nullopt},
    };
    // The expected text is printed on failure to tell which row it was; value_or covers the rows
    // that expect no problem.
    for (const Case& c : cases)
        EXPECT_EQ(planInputProblem(c.gases, c.segments, c.bottles), c.problem) << c.problem.value_or("(none)");
}

} // namespace

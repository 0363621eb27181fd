// A plan never climbs past its ceiling: every leg of many generated
// multi-level plans is replayed through the tissue model and checked against
// the ceiling, and the plans a diver typed that used to skip their stops keep
// them now.
#include <algorithm>
#include <cmath>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "analysis/deco/gradient_factors.h"
#include "analysis/deco/inspired_gas.h"
#include "analysis/deco/tissue_state.h"
#include "analysis/planner/plan_runner.h"
#include "analysis/planner/plan_simulator.h"
#include "analysis/planner/stop_ladder.h"

namespace plan_climb_test {

using kb::analysis::AscentStop;
using kb::analysis::GradientFactorRamp;
using kb::analysis::PlanResult;
using kb::analysis::PlanRunInputs;
using kb::analysis::TissueState;
using kb::model::DivePlanGas;
using kb::model::DivePlanMode;
using kb::model::DivePlanSegment;

constexpr double kTolM = 1e-6;

std::vector<AscentStop> allLegs(const PlanResult& r)
{
    std::vector<AscentStop> legs = r.bottomLegs;
    legs.insert(legs.end(), r.ascentLegs.begin(), r.ascentLegs.end());
    return legs;
}

bool isStop(const AscentStop& leg) { return leg.fromDepthM == leg.toDepthM && leg.duration.count() > 0; }

/// Loads one leg at its mean depth with water vapour taken off, as the
/// decompression planner loads its ascent. The simulator leaves water vapour
/// out of the bottom legs, so their replay here is a little lighter than the
/// plan's own state: a ceiling the replay finds crossed, the plan crossed too.
void replay(TissueState& state, const AscentStop& leg)
{
    const double ambient = (leg.fromDepthM + leg.toDepthM) / 20 + kb::analysis::kPlannerSurfaceBar;
    const kb::analysis::InspiredInertGas inspired = kb::analysis::inspiredInertGas(
        ambient - kb::analysis::kWaterVapourBar, leg.gas->o2, leg.gas->he, leg.setpointBar.value_or(0));
    kb::analysis::LoadingStep(static_cast<double>(leg.duration.count())).applyInPlace(state, inspired);
}

/// No climb ends above the ceiling of the plan's gradient factor line, and no
/// climb of more than the 1 m step the ascent checks its ceiling by ends above
/// the ceiling it starts under. Until the dive's first stop the line is GF
/// high throughout (a dive without a stop has no line); from that stop on it
/// runs from GF low there to GF high at the last stop depth. Returns the
/// first fault, or none.
std::optional<std::string> ceilingFault(const PlanRunInputs& in, const PlanResult& r)
{
    bool anchored = false;
    const auto gfAt = [&](double depthM) {
        if (!anchored)
            return in.gfHigh / 100.0;
        return GradientFactorRamp{*r.firstStopM, in.lastStopDepthMeters, in.gfLow, in.gfHigh}.at(depthM);
    };
    TissueState state;
    state.n2.fill(kb::analysis::kPlanStartN2Bar);
    state.he.fill(0);
    std::size_t i = 0;
    for (const AscentStop& leg : allLegs(r)) {
        const std::string where = "leg " + std::to_string(i++) + " " + std::to_string(leg.fromDepthM) + " -> " +
            std::to_string(leg.toDepthM) + " m";
        const bool climb = leg.toDepthM < leg.fromDepthM;
        // The line holds from the first stop on: the first leg that waits
        // at or climbs from its depth.
        anchored = anchored || (r.firstStopM && leg.fromDepthM == *r.firstStopM && leg.toDepthM <= leg.fromDepthM);
        if (climb && leg.fromDepthM - leg.toDepthM > 1 + 1e-9) {
            const double startCeiling = kb::analysis::gfCeilingMeters(state, gfAt(leg.toDepthM));
            if (startCeiling > leg.toDepthM + kTolM)
                return where + " ends above the ceiling it starts under, " + std::to_string(startCeiling) + " m";
        }
        replay(state, leg);
        if (climb) {
            const double endCeiling = kb::analysis::gfCeilingMeters(state, gfAt(leg.toDepthM));
            if (endCeiling > leg.toDepthM + kTolM)
                return where + " ends above its ceiling, " + std::to_string(endCeiling) + " m";
        }
    }
    return std::nullopt;
}

std::string describe(const PlanRunInputs& in, const PlanResult& r)
{
    std::string text = in.mode == DivePlanMode::cc ? "cc" : "oc";
    text += " gf " + std::to_string(in.gfLow) + "/" + std::to_string(in.gfHigh) + " rates " +
        std::to_string(in.fastAscentRate) + "/" + std::to_string(in.slowAscentRate) + " last " +
        std::to_string(in.lastStopDepthMeters) + " switch " + std::to_string(in.decoSwitchDepthMeters) + "\n gases";
    for (const DivePlanGas& g : in.gases)
        text += " " + std::to_string(g.o2) + "/" + std::to_string(g.he);
    text += "\n segments";
    for (const DivePlanSegment& s : in.segments)
        text += " " + std::to_string(s.depthMeters) + "m/" + std::to_string(s.durationMinutes) + "min/g" +
            std::to_string(s.gasMixIndex);
    text += "\n legs";
    for (const AscentStop& l : allLegs(r))
        text += " [" + std::to_string(l.fromDepthM) + ">" + std::to_string(l.toDepthM) + " " +
            std::to_string(l.duration.count()) + "s " + std::to_string(l.gas->o2) + "/" + std::to_string(l.gas->he) +
            (l.setpointBar ? " sp" + std::to_string(*l.setpointBar) : std::string()) + "]";
    return text;
}

PlanRunInputs defaults(DivePlanMode mode, std::vector<DivePlanGas> gases, std::vector<DivePlanSegment> segments)
{
    PlanRunInputs in;
    in.mode = mode;
    in.gases = std::move(gases);
    in.segments = std::move(segments);
    in.tankCatalogue = {{"AL80", 11.1, 232}};
    return in;
}

/// Plans of two to four levels: a first level of 15 to 90 m, later levels
/// anywhere from the surface to 10 m below the first (so both above and below
/// the ceiling of what came before), some only switching gas. Open circuit
/// carries one bottom gas and none to two deco gases; closed circuit one
/// diluent. Gradient factors, rates and last stop vary.
PlanRunInputs generatedPlan(std::mt19937& rng)
{
    const auto pick = [&rng](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    const bool cc = pick(0, 1) == 1;
    std::vector<DivePlanGas> gases;
    if (cc) {
        static const DivePlanGas diluents[] = {{21, 0, true}, {21, 35, true}, {18, 45, true}, {10, 70, true}};
        gases.push_back(diluents[pick(0, 3)]);
    } else {
        static const DivePlanGas bottoms[] = {{21, 0, false}, {32, 0, false}, {21, 35, false}, {18, 45, false},
                                              {15, 55, false}};
        gases.push_back(bottoms[pick(0, 4)]);
        const int decoGases = pick(0, 2);
        // (Deep plans carry a deco gas below; see the first level.)
        if (decoGases >= 1)
            gases.push_back({50, 0, false});
        if (decoGases >= 2)
            gases.push_back({100, 0, false});
    }
    std::vector<DivePlanSegment> segments;
    const int first = pick(15, 90);
    // Without a richer gas a deep open-circuit plan may never clear its last
    // stop: after the longest stop the ascent goes on whatever the ceiling.
    if (!cc && first > 40 && gases.size() == 1)
        gases.push_back({50, 0, false});
    segments.push_back({static_cast<double>(first), pick(5, 35), 0, std::nullopt});
    const int more = pick(1, 3);
    for (int k = 0; k < more; ++k) {
        const int minutes = pick(0, 6) == 0 ? 0 : pick(1, 20);
        segments.push_back({static_cast<double>(pick(0, first + 10)), minutes, 0, std::nullopt});
    }
    PlanRunInputs in = defaults(cc ? DivePlanMode::cc : DivePlanMode::oc, gases, segments);
    in.gfLow = pick(10, 60);
    in.gfHigh = pick(std::max(in.gfLow, 70), 95);
    in.fastAscentRate = pick(9, 18);
    in.slowAscentRate = pick(3, 9);
    in.lastStopDepthMeters = pick(0, 1) == 0 ? 3 : 6;
    in.decoSwitchDepthMeters = pick(0, 1) == 0 ? 99 : 0;
    return in;
}

TEST(PlanClimbProperty, NoLegOfAGeneratedPlanPassesItsCeilingAndEveryPlanSurfaces)
{
    std::mt19937 rng(6813);
    int withClimbStops = 0;
    int straightClimbs = 0;
    int endless = 0;
    for (int n = 0; n < 240; ++n) {
        const PlanRunInputs in = generatedPlan(rng);
        SCOPED_TRACE("plan " + std::to_string(n));
        const std::optional<PlanResult> r = kb::analysis::runPlan(in);
        ASSERT_TRUE(r);
        // The longest stop ends the wait whatever the ceiling: such a plan
        // cannot be kept under it by any ascent and is left out.
        const std::vector<AscentStop> planned = allLegs(*r);
        if (std::any_of(planned.begin(), planned.end(),
                        [](const AscentStop& l) { return isStop(l) && l.duration >= std::chrono::minutes(600); })) {
            ++endless;
            continue;
        }
        const std::optional<std::string> fault = ceilingFault(in, *r);
        ASSERT_FALSE(fault) << *fault << "\n" << describe(in, *r);

        const std::vector<AscentStop> legs = allLegs(*r);
        ASSERT_FALSE(legs.empty());
        EXPECT_EQ(legs.back().toDepthM, 0) << "the plan ends at the surface";
        // The legs join up and the run time counts every one of them.
        std::chrono::seconds total{0};
        for (std::size_t k = 0; k < legs.size(); ++k) {
            total += legs[k].duration;
            if (k > 0) {
                EXPECT_EQ(legs[k].fromDepthM, legs[k - 1].toDepthM) << "leg " << k;
            }
        }
        EXPECT_EQ(total, r->runtime);
        // A level leg of the bottom phase that no segment accounts for is a
        // stop on a climb; decompression is required exactly when a stop is
        // planned there or on the final ascent.
        const auto levels = std::count_if(r->bottomLegs.begin(), r->bottomLegs.end(), isStop);
        const auto timedSegments = std::count_if(in.segments.begin(), in.segments.end(),
                                                 [](const DivePlanSegment& s) { return s.durationMinutes > 0; });
        const bool climbStop = levels > timedSegments;
        const bool anyStop = climbStop || std::any_of(r->ascentLegs.begin(), r->ascentLegs.end(), isStop);
        EXPECT_EQ(r->decompressionRequired, anyStop);
        const bool climbs = std::any_of(r->bottomLegs.begin(), r->bottomLegs.end(),
                                        [](const AscentStop& l) { return l.toDepthM < l.fromDepthM; });
        withClimbStops += climbStop ? 1 : 0;
        straightClimbs += climbs && !climbStop ? 1 : 0;
    }
    EXPECT_LE(endless, 5);
    // The generator reaches both kinds of climb.
    EXPECT_GT(withClimbStops, 20);
    EXPECT_GT(straightClimbs, 20);
}

/// Air, GF 10/85, the settings' defaults otherwise.
PlanRunInputs airPlan(std::vector<DivePlanSegment> segments, std::vector<DivePlanGas> gases = {{21, 0, false}})
{
    PlanRunInputs in = defaults(DivePlanMode::oc, std::move(gases), std::move(segments));
    in.gfLow = 10;
    in.gfHigh = 85;
    return in;
}

std::vector<AscentStop> stopsOf(const std::vector<AscentStop>& legs)
{
    std::vector<AscentStop> stops;
    std::copy_if(legs.begin(), legs.end(), std::back_inserter(stops), isStop);
    return stops;
}

void expectSameStops(const std::vector<AscentStop>& a, const std::vector<AscentStop>& b)
{
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t k = 0; k < a.size(); ++k) {
        EXPECT_EQ(a[k].fromDepthM, b[k].fromDepthM) << k;
        EXPECT_EQ(a[k].duration, b[k].duration) << a[k].fromDepthM << " m";
        EXPECT_EQ(a[k].gas->o2, b[k].gas->o2) << a[k].fromDepthM << " m";
    }
}

std::vector<AscentStop> deeperThan(const std::vector<AscentStop>& stops, double depthM)
{
    std::vector<AscentStop> deeper;
    std::copy_if(stops.begin(), stops.end(), std::back_inserter(deeper),
                 [depthM](const AscentStop& s) { return s.fromDepthM > depthM; });
    return deeper;
}

// The three plans a diver reported, against the same dive as one segment. The
// one-segment plan of 60 m for 20 min on air at GF 10/85 was found to stop
// first at 39 m and take 131 whole minutes; its stops are what the
// multi-level plans must keep.
TEST(PlanClimbTable, TypedShallowSegmentsKeepTheStopsOfTheSameDive)
{
    const auto single = kb::analysis::runPlan(airPlan({{60, 20, 0, std::nullopt}}));
    ASSERT_TRUE(single);
    ASSERT_TRUE(single->firstStopM);
    EXPECT_EQ(*single->firstStopM, 39);
    EXPECT_EQ(single->runtime.count() / 60, 131);
    const std::vector<AscentStop> singleStops = stopsOf(single->ascentLegs);
    ASSERT_FALSE(singleStops.empty());
    EXPECT_EQ(singleStops.front().fromDepthM, 39);

    {
        SCOPED_TRACE("60 m 20 min, then 1 min at 0 m");
        const auto r = kb::analysis::runPlan(airPlan({{60, 20, 0, std::nullopt}, {0, 1, 0, std::nullopt}}));
        ASSERT_TRUE(r);
        EXPECT_TRUE(r->decompressionRequired);
        // The whole ascent happens before the surface segment, which ends the
        // plan: nothing is left to climb after it.
        EXPECT_TRUE(r->ascentLegs.empty());
        ASSERT_GE(r->bottomLegs.size(), 3u);
        const AscentStop& surface = r->bottomLegs.back();
        EXPECT_EQ(surface.fromDepthM, 0);
        EXPECT_EQ(surface.toDepthM, 0);
        EXPECT_EQ(surface.duration, std::chrono::seconds(60));
        // Climbing to the surface segment is the same ascent as the
        // one-segment plan's: the same stops, and one minute more in all.
        expectSameStops(stopsOf({r->bottomLegs.begin() + 2, r->bottomLegs.end() - 1}), singleStops);
        EXPECT_EQ(r->runtime, single->runtime + std::chrono::seconds(60));
    }
    {
        SCOPED_TRACE("60 m 20 min, then 3 min at 5 m");
        const auto r = kb::analysis::runPlan(airPlan({{60, 20, 0, std::nullopt}, {5, 3, 0, std::nullopt}}));
        ASSERT_TRUE(r);
        EXPECT_TRUE(r->decompressionRequired);
        ASSERT_TRUE(r->firstStopM);
        EXPECT_EQ(*r->firstStopM, 39);
        const std::vector<AscentStop> climbStops = stopsOf({r->bottomLegs.begin() + 2, r->bottomLegs.end() - 1});
        // Every stop deeper than the last stop depth is the one-segment plan's.
        expectSameStops(deeperThan(climbStops, 6), deeperThan(singleStops, 6));
        // The 6 m stop only clears the way to 5 m, not to the surface.
        const auto six = [](const std::vector<AscentStop>& s) {
            return std::find_if(s.begin(), s.end(), [](const AscentStop& x) { return x.fromDepthM == 6; });
        };
        ASSERT_NE(six(climbStops), climbStops.end());
        EXPECT_LE(six(climbStops)->duration, six(singleStops)->duration);
        // The 5 m segment's own 3 minutes start at 5 m.
        EXPECT_EQ(r->bottomLegs.back().fromDepthM, 5);
        EXPECT_EQ(r->bottomLegs.back().duration, std::chrono::minutes(3));
        EXPECT_EQ((r->bottomLegs.end() - 2)->toDepthM, 5);
    }
    {
        SCOPED_TRACE("45 m 30 min air + EAN50, then 5 min at 6 m on EAN50");
        const std::vector<DivePlanGas> gases{{21, 0, false}, {50, 0, false}};
        const auto one = kb::analysis::runPlan(airPlan({{45, 30, 0, std::nullopt}}, gases));
        const auto r = kb::analysis::runPlan(airPlan({{45, 30, 0, std::nullopt}, {6, 5, 1, std::nullopt}}, gases));
        ASSERT_TRUE(one && r);
        EXPECT_TRUE(r->decompressionRequired);
        const std::vector<AscentStop> climbStops = stopsOf({r->bottomLegs.begin() + 2, r->bottomLegs.end() - 1});
        ASSERT_FALSE(climbStops.empty());
        EXPECT_EQ(climbStops.front().fromDepthM, 30);
        expectSameStops(deeperThan(climbStops, 6), deeperThan(stopsOf(one->ascentLegs), 6));
        // Air to 21 m, EAN50 from there: the gas the final ascent breathes.
        for (const AscentStop& s : climbStops)
            EXPECT_EQ(s.gas->o2, s.fromDepthM > 21 ? 21 : 50) << s.fromDepthM << " m";
        for (const double depth : {30.0, 27.0, 21.0}) {
            EXPECT_TRUE(std::any_of(climbStops.begin(), climbStops.end(),
                                    [depth](const AscentStop& s) { return s.fromDepthM == depth; }))
                << depth << " m";
        }
    }
}

TEST(PlanClimbTable, ASurfaceIntervalInsideADeepPlanDecompressesFirst)
{
    // 100 m 20 min, 80 m 10 min, 10 min at the surface, 60 m 10 min.
    PlanRunInputs in = airPlan({{100, 20, 0, std::nullopt},
                                {80, 10, 0, std::nullopt},
                                {0, 10, 2, std::nullopt},
                                {60, 10, 0, std::nullopt}},
                               {{10, 70, false}, {50, 0, false}, {100, 0, false}});
    const auto r = kb::analysis::runPlan(in);
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->decompressionRequired);
    const std::vector<AscentStop> legs = r->bottomLegs;
    const auto surface = std::find_if(legs.begin(), legs.end(), [](const AscentStop& l) {
        return l.fromDepthM == 0 && l.toDepthM == 0 && l.duration == std::chrono::minutes(10);
    });
    ASSERT_NE(surface, legs.end());
    // Stops on the way to the surface interval, deepest first.
    const std::vector<AscentStop> before = stopsOf({legs.begin() + 4, surface});
    ASSERT_FALSE(before.empty());
    EXPECT_GT(before.front().fromDepthM, 30);
    EXPECT_FALSE(ceilingFault(in, *r)) << *ceilingFault(in, *r);
    EXPECT_EQ(r->ascentLegs.back().toDepthM, 0);
    // The diver is told when the plan first reaches the surface: when the
    // surface interval starts.
    std::chrono::seconds reached{0};
    for (auto leg = legs.begin(); leg != surface; ++leg)
        reached += leg->duration;
    EXPECT_EQ(kb::analysis::surfacesBeforeTheEnd(*r), reached);
}

// Only a plan that goes down again after reaching the surface surfaces
// before its end.
TEST(PlanClimbTable, PlansThatStayDownDoNotSurfaceBeforeTheEnd)
{
    const struct {
        const char* name;
        std::vector<DivePlanSegment> segments;
    } cases[] = {
        {"one level", {{40, 20, 0, std::nullopt}}},
        {"ends with time at the surface", {{60, 20, 0, std::nullopt}, {0, 1, 0, std::nullopt}}},
        {"starts with time at the surface", {{0, 5, 0, std::nullopt}, {30, 20, 0, std::nullopt}}},
        {"shallow but never at the surface", {{30, 20, 0, std::nullopt}, {1, 5, 0, std::nullopt}, {25, 10, 0, std::nullopt}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto r = kb::analysis::runPlan(airPlan(c.segments));
        ASSERT_TRUE(r);
        EXPECT_EQ(kb::analysis::surfacesBeforeTheEnd(*r), std::nullopt);
    }
}

// Where the shallower level lies below the ceiling's first stop, the climb is
// one leg and the ascent starts from the shallower level.
TEST(PlanClimbTable, FortyThenTwentyKeepsItsLadder)
{
    PlanRunInputs in = defaults(DivePlanMode::oc, {{21, 0, false}, {50, 0, false}},
                                {{40, 25, 0, std::nullopt}, {20, 20, 0, std::nullopt}});
    const auto r = kb::analysis::runPlan(in);
    ASSERT_TRUE(r);
    ASSERT_EQ(r->bottomLegs.size(), 4u);
    EXPECT_EQ(r->bottomLegs[2].fromDepthM, 40);
    EXPECT_EQ(r->bottomLegs[2].toDepthM, 20);
    EXPECT_EQ(r->bottomLegs[2].duration, std::chrono::seconds(67)); // 20 m at 18 m/min
    ASSERT_TRUE(r->firstStopM);
    EXPECT_LT(*r->firstStopM, 20);

    const std::vector<kb::analysis::ConsolidatedStopRow> rows =
        kb::analysis::consolidateLegs(kb::analysis::shareEqualGases(allLegs(*r)));
    const auto twenty = std::find_if(rows.begin(), rows.end(),
                                     [](const auto& row) { return row.isStop && row.depthM == 20; });
    ASSERT_NE(twenty, rows.end());
    for (auto it = twenty + 1; it != rows.end(); ++it)
        EXPECT_LT(it->depthM, 20) << "a row after the 20 m level";
    EXPECT_EQ(rows.back().depthM, 0);
}

// A loop failure at the deepest level comes before the stops a later, shallower
// level makes the plan do: they must not make the bailout look easier.
TEST(PlanClimbTable, BailoutIsNoEasierForTheStopsALaterLevelMakes)
{
    PlanRunInputs single = defaults(DivePlanMode::cc, {{21, 35, true}}, {{60, 20, 0, std::nullopt}});
    PlanRunInputs twoLevels = single;
    twoLevels.segments.push_back({5, 3, 0, std::nullopt});
    const auto one = kb::analysis::runPlan(single);
    const auto two = kb::analysis::runPlan(twoLevels);
    ASSERT_TRUE(one && two);
    EXPECT_GE(two->bailout.ascentDuration, one->bailout.ascentDuration);
    ASSERT_FALSE(two->bailout.stops.empty());
    EXPECT_EQ(two->bailout.stops.front().fromDepthM, 60);
    // It starts where the deepest level ends: after the descent and 60 m.
    EXPECT_EQ(two->bailoutAfterLegs, 2u);
}

// The densest breath of a plan may come on the way up: Tx10/70 at 100 m is
// light, air at the 66 m switch is not.
TEST(PlanTotals, DensityMaximumCoversTheAscentAndMatchesTheLadder)
{
    const PlanRunInputs in =
        defaults(DivePlanMode::oc, {{10, 70, false}, {21, 0, false}}, {{100, 20, 0, std::nullopt}});
    const auto r = kb::analysis::runPlan(in);
    ASSERT_TRUE(r);
    const std::vector<AscentStop> legs = kb::analysis::shareEqualGases(allLegs(*r));
    double ladderMax = 0;
    for (const kb::analysis::ConsolidatedStopRow& row : kb::analysis::consolidateLegs(legs))
        ladderMax = std::max(ladderMax, kb::analysis::densityAt(*row.gas, row.setpointBar, row.depthM));
    // Air at 66 m: (0.21 × 1.314 + 0.79 × 1.2013) × 7.613 = 9.33 g/L.
    EXPECT_NEAR(ladderMax, (0.21 * 1.314 + 0.79 * 1.2013) * 7.613, 1e-9);
    EXPECT_NEAR(r->maxDensityGPerL, ladderMax, 1e-9);
}

} // namespace plan_climb_test

// The planner re-plans on every keystroke: a typical closed-circuit plan
// should run in well under 5 ms and a deep open-circuit or multi-level one
// under 20 ms.
#include <optional>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>

#include "analysis/planner/plan_runner.h"

using namespace kb::analysis;
using kb::model::DivePlanMode;

namespace {

const std::vector<TankSpec> kCatalogue{{"AL40", 5.7, 232}, {"AL50", 7.0, 232}, {"AL80", 11.1, 232}};

/// An open-circuit plan at GF `gfLow`/`gfHigh`, the settings' defaults otherwise.
PlanRunInputs openCircuit(std::vector<kb::model::DivePlanGas> gases, std::vector<kb::model::DivePlanSegment> segments,
                          int gfLow, int gfHigh)
{
    PlanRunInputs in;
    in.mode = DivePlanMode::oc;
    in.tankCatalogue = kCatalogue;
    in.gfLow = gfLow;
    in.gfHigh = gfHigh;
    in.gases = std::move(gases);
    in.segments = std::move(segments);
    return in;
}

} // namespace

// 45 m for 30 min on a 21/35 diluent with air as the second diluent and two
// carried bailout bottles (21/35 and EAN50).
static void BM_RunPlanTypicalClosedCircuit(benchmark::State& state)
{
    PlanRunInputs in;
    in.mode = DivePlanMode::cc;
    in.tankCatalogue = kCatalogue;
    in.gases = {{21, 35, true}, {21, 0, true}, {50, 0, false}};
    in.segments = {{45, 30, 0, std::nullopt}};
    in.bailoutBottles = {{0, 11.1, 200}, {2, 11.1, 200}};
    for (auto _ : state) {
        benchmark::DoNotOptimize(runPlan(in));
    }
}
BENCHMARK(BM_RunPlanTypicalClosedCircuit)->Unit(benchmark::kMillisecond);

// 100 m for 60 min open circuit on 10/70 with four deco gases; no bottles, so
// the bailout goes through the standard-gas search and its re-plans.
static void BM_RunPlanDeepOpenCircuit(benchmark::State& state)
{
    PlanRunInputs in;
    in.mode = DivePlanMode::oc;
    in.tankCatalogue = kCatalogue;
    in.gases = {{10, 70, false}, {18, 45, false}, {35, 25, false}, {50, 0, false}, {100, 0, false}};
    in.segments = {{100, 60, 0, std::nullopt}};
    for (auto _ : state) {
        benchmark::DoNotOptimize(runPlan(in));
    }
}
BENCHMARK(BM_RunPlanDeepOpenCircuit)->Unit(benchmark::kMillisecond);

// A multi-level plan whose climbs stop on the way: 90 m, then 40 m, then a
// 6 m oxygen level, each climb planned as an ascent of its own before the
// final one.
static void BM_RunPlanMultiLevelWithClimbStops(benchmark::State& state)
{
    PlanRunInputs in;
    in.mode = DivePlanMode::oc;
    in.tankCatalogue = kCatalogue;
    in.gases = {{12, 65, false}, {21, 35, false}, {50, 0, false}, {100, 0, false}};
    in.segments = {{90, 25, 0, std::nullopt}, {40, 10, 1, std::nullopt}, {6, 10, 3, std::nullopt}};
    for (auto _ : state) {
        benchmark::DoNotOptimize(runPlan(in));
    }
}
BENCHMARK(BM_RunPlanMultiLevelWithClimbStops)->Unit(benchmark::kMillisecond);

// Multi-level plans whose climbs need no stop: air at 30 m, then a minute at
// the surface (GF 95/100), and a closed-circuit 50 m level then 12 m. Each
// climb is judged once on the leg the diver flies.
static void BM_RunPlanMultiLevelStraightClimbs(benchmark::State& state)
{
    const PlanRunInputs air =
        openCircuit({{21, 0, false}}, {{30, 15, 0, std::nullopt}, {0, 1, 0, std::nullopt}}, 95, 100);
    PlanRunInputs cc;
    cc.mode = DivePlanMode::cc;
    cc.tankCatalogue = kCatalogue;
    cc.gases = {{21, 35, true}};
    cc.segments = {{50, 5, 0, std::nullopt}, {12, 5, 0, std::nullopt}};
    for (auto _ : state) {
        benchmark::DoNotOptimize(runPlan(air));
        benchmark::DoNotOptimize(runPlan(cc));
    }
}
BENCHMARK(BM_RunPlanMultiLevelStraightClimbs)->Unit(benchmark::kMillisecond);

// One-level plans near the no-stop limit, the commonest plan of all: the
// final ascent's one leg is judged as flown, and when it would end above its
// ceiling the ascent is planned with a stop. Air 54 m 3 min at GF 85/85, air
// with EAN50 and oxygen 27 m 3 min at the defaults, air 30 m 15 min at the
// defaults.
static void BM_RunPlanNoStopFinalAscents(benchmark::State& state)
{
    const PlanRunInputs deepAir = openCircuit({{21, 0, false}}, {{54, 3, 0, std::nullopt}}, 85, 85);
    const PlanRunInputs withDecoGases =
        openCircuit({{21, 0, false}, {50, 0, false}, {100, 0, false}}, {{27, 3, 0, std::nullopt}}, 30, 85);
    const PlanRunInputs recreational = openCircuit({{21, 0, false}}, {{30, 15, 0, std::nullopt}}, 30, 85);
    for (auto _ : state) {
        benchmark::DoNotOptimize(runPlan(deepAir));
        benchmark::DoNotOptimize(runPlan(withDecoGases));
        benchmark::DoNotOptimize(runPlan(recreational));
    }
}
BENCHMARK(BM_RunPlanNoStopFinalAscents)->Unit(benchmark::kMillisecond);

// Plans on hypoxic bottom gases, whose straight leg to the surface would end
// on a gas too lean to breathe there: the final ascent and the bailout are
// planned with their switches instead. Open circuit Tx12/65 with oxygen and
// EAN50 at 23 m for 5 min (GF 85/85), closed circuit on a Tx10/70 diluent at
// 23 m for 10 min with an EAN50 bailout bottle, and Tx15/55 with EAN50 at
// 30 m for 10 min then 5 min at 3 m (a climb to a level where the bottom gas
// is hypoxic).
static void BM_RunPlanHypoxicBottomGases(benchmark::State& state)
{
    PlanRunInputs oc =
        openCircuit({{12, 65, false}, {100, 0, false}, {50, 0, false}}, {{23, 5, 0, std::nullopt}}, 85, 85);
    PlanRunInputs cc;
    cc.mode = DivePlanMode::cc;
    cc.tankCatalogue = kCatalogue;
    cc.gases = {{10, 70, true}, {50, 0, false}};
    cc.segments = {{23, 10, 0, std::nullopt}};
    cc.bailoutBottles = {{1, 11.1, 200}};
    const PlanRunInputs climb =
        openCircuit({{15, 55, false}, {50, 0, false}}, {{30, 10, 0, std::nullopt}, {3, 5, 0, std::nullopt}}, 30, 85);
    for (auto _ : state) {
        benchmark::DoNotOptimize(runPlan(oc));
        benchmark::DoNotOptimize(runPlan(cc));
        benchmark::DoNotOptimize(runPlan(climb));
    }
}
BENCHMARK(BM_RunPlanHypoxicBottomGases)->Unit(benchmark::kMillisecond);

// Climbs to a shallow level near the no-stop limit, each judged against the
// final ascent from the level it leaves: air 30 m for 20 min then a minute
// at 0 m and at 5 m (GF 30/85), and EAN32 with oxygen and EAN50 at 27 m for
// 6 min then a minute at 0 m (GF 22/93, last stop 3 m).
static void BM_RunPlanClimbsToShallowLevelsNearTheNoStopLimit(benchmark::State& state)
{
    const PlanRunInputs toSurface =
        openCircuit({{21, 0, false}}, {{30, 20, 0, std::nullopt}, {0, 1, 0, std::nullopt}}, 30, 85);
    const PlanRunInputs toFive =
        openCircuit({{21, 0, false}}, {{30, 20, 0, std::nullopt}, {5, 1, 0, std::nullopt}}, 30, 85);
    PlanRunInputs nitrox = openCircuit({{32, 0, false}, {100, 0, false}, {50, 0, false}},
                                       {{27, 6, 0, std::nullopt}, {0, 1, 0, std::nullopt}}, 22, 93);
    nitrox.lastStopDepthMeters = 3;
    for (auto _ : state) {
        benchmark::DoNotOptimize(runPlan(toSurface));
        benchmark::DoNotOptimize(runPlan(toFive));
        benchmark::DoNotOptimize(runPlan(nitrox));
    }
}
BENCHMARK(BM_RunPlanClimbsToShallowLevelsNearTheNoStopLimit)->Unit(benchmark::kMillisecond);

// Switches of 0 minutes typed for a shallower level, made where the diver is:
// the straight leg after them would start on a gas too rich for its depth,
// so the climb or the final ascent is planned with its switches instead.
// Tx21/35 and oxygen, 34 m for 27 min, a switch to oxygen, 18 m for 5 min
// (GF 30/77); Tx21/35 with EAN36, EAN80 and oxygen, 21 m for 33 min, 9 m for
// 28 min on EAN36, then a switch to oxygen (GF 60/92).
static void BM_RunPlanZeroMinuteSwitchesToRicherGases(benchmark::State& state)
{
    const PlanRunInputs climb =
        openCircuit({{21, 35, false}, {100, 0, false}},
                    {{34, 27, 0, std::nullopt}, {18, 0, 1, std::nullopt}, {18, 5, 0, std::nullopt}}, 30, 77);
    const PlanRunInputs finalLeg =
        openCircuit({{21, 35, false}, {36, 0, false}, {80, 0, false}, {100, 0, false}},
                    {{21, 33, 0, std::nullopt}, {9, 28, 1, std::nullopt}, {5, 0, 3, std::nullopt}}, 60, 92);
    for (auto _ : state) {
        benchmark::DoNotOptimize(runPlan(climb));
        benchmark::DoNotOptimize(runPlan(finalLeg));
    }
}
BENCHMARK(BM_RunPlanZeroMinuteSwitchesToRicherGases)->Unit(benchmark::kMillisecond);

// Bailouts on lean bottom gases with nothing carried, where the standard list
// takes EAN50 to keep every depth breathable and the drop of small gases keeps
// what the ascent needs: Tx10/70 20 m then 9 m (GF 85/100), Tx12/65 21 m for
// 9 min, and Tx8/80 67 m for 2 min (GF 95/100, last stop 3 m).
static void BM_RunPlanBailoutOnLeanBottomGases(benchmark::State& state)
{
    const PlanRunInputs shallow = openCircuit({{10, 70, false}, {100, 0, false}, {21, 35, false}},
                                              {{20, 1, 0, std::nullopt}, {9, 1, 0, std::nullopt}}, 85, 100);
    const PlanRunInputs twentyOne = openCircuit({{12, 65, false}}, {{21, 9, 0, std::nullopt}}, 30, 85);
    PlanRunInputs deep = openCircuit({{8, 80, false}}, {{67, 2, 0, std::nullopt}}, 95, 100);
    deep.lastStopDepthMeters = 3;
    for (auto _ : state) {
        benchmark::DoNotOptimize(runPlan(shallow));
        benchmark::DoNotOptimize(runPlan(twentyOne));
        benchmark::DoNotOptimize(runPlan(deep));
    }
}
BENCHMARK(BM_RunPlanBailoutOnLeanBottomGases)->Unit(benchmark::kMillisecond);

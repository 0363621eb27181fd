// The planner re-plans on every keystroke: a typical closed-circuit plan
// should run in well under 5 ms and a deep open-circuit or multi-level one
// under 20 ms.
#include <optional>
#include <vector>

#include <benchmark/benchmark.h>

#include "analysis/planner/plan_runner.h"

using namespace kb::analysis;
using kb::model::DivePlanMode;

namespace {

const std::vector<TankSpec> kCatalogue{{"AL40", 5.7, 232}, {"AL50", 7.0, 232}, {"AL80", 11.1, 232}};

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
    PlanRunInputs air;
    air.mode = DivePlanMode::oc;
    air.tankCatalogue = kCatalogue;
    air.gfLow = 95;
    air.gfHigh = 100;
    air.gases = {{21, 0, false}};
    air.segments = {{30, 15, 0, std::nullopt}, {0, 1, 0, std::nullopt}};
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
    PlanRunInputs deepAir;
    deepAir.mode = DivePlanMode::oc;
    deepAir.tankCatalogue = kCatalogue;
    deepAir.gfLow = 85;
    deepAir.gfHigh = 85;
    deepAir.gases = {{21, 0, false}};
    deepAir.segments = {{54, 3, 0, std::nullopt}};
    PlanRunInputs withDecoGases = deepAir;
    withDecoGases.gfLow = 30;
    withDecoGases.gfHigh = 85;
    withDecoGases.gases = {{21, 0, false}, {50, 0, false}, {100, 0, false}};
    withDecoGases.segments = {{27, 3, 0, std::nullopt}};
    PlanRunInputs recreational = withDecoGases;
    recreational.gases = {{21, 0, false}};
    recreational.segments = {{30, 15, 0, std::nullopt}};
    for (auto _ : state) {
        benchmark::DoNotOptimize(runPlan(deepAir));
        benchmark::DoNotOptimize(runPlan(withDecoGases));
        benchmark::DoNotOptimize(runPlan(recreational));
    }
}
BENCHMARK(BM_RunPlanNoStopFinalAscents)->Unit(benchmark::kMillisecond);

// A keystroke re-plans right after the screen repainted, and painting can
// leave the vector registers' upper halves dirty (Qt's string hash does on
// processors with VAES). The planner clears them before it plans, so a plan
// costs the same whatever ran before it.
// Target: the plan after dirty registers within 10 % of the plan after clean
// ones (10 levels of 60 min between 200 m and 9 m on 8/80, the planner's
// stress plan).
#include <optional>
#include <vector>

#include <benchmark/benchmark.h>

#include "analysis/planner/plan_runner.h"
#include "util/vector_state.h"

using namespace kb::analysis;

namespace {

PlanRunInputs stressPlan()
{
    PlanRunInputs in;
    in.mode = kb::model::DivePlanMode::oc;
    in.tankCatalogue = {{"AL80", 11.1, 232}};
    in.gases = {{8, 80, false}, {21, 35, false}, {50, 0, false}, {100, 0, false}};
    for (int level = 0; level < 10; ++level)
        in.segments.push_back({level % 2 == 0 ? 200.0 : 9.0, 60, 0, std::nullopt});
    return in;
}

void BM_StressPlanAfterVectorState(benchmark::State& state, bool dirty)
{
    const PlanRunInputs in = stressPlan();
    for (auto _ : state) {
        if (dirty)
            kb::util::dirtyUpperVectorState();
        else
            kb::util::clearUpperVectorState();
        benchmark::DoNotOptimize(runPlan(in));
    }
    state.counters["upperInUseAfter"] = kb::util::upperVectorStateInUse();
}

} // namespace

BENCHMARK_CAPTURE(BM_StressPlanAfterVectorState, clean, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_StressPlanAfterVectorState, dirty, true)->Unit(benchmark::kMillisecond);

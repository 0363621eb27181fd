// The blend plan runs on every keystroke of the blend screen (target: under
// 1 ms with real gas and a drain search); the statistics screen aggregates
// every dive of the log at once (target: 10,000 dives in under 5 ms).
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "analysis/blending/gas_blender.h"
#include "analysis/stats/dive_stats_aggregator.h"

using namespace kb::analysis;

static void BM_PlanBlendRealGasWithDrain(benchmark::State& state)
{
    // 200 bar of 10/50 holds more helium than 21/35 needs: drain search, then a re-plan.
    const CylinderState current{10, 50, 200, 12};
    const CylinderState target{21, 35, 200, 0};
    for (auto _ : state) {
        auto r = planBlend(current, {0.01, 0.05, 5}, FillSequence::heThenO2ThenTopoff, target, {21, 0}, true, 291.15,
                           313.15);
        if (!r.drainToBar)
            state.SkipWithError("expected a drain");
        benchmark::DoNotOptimize(r);
    }
}
BENCHMARK(BM_PlanBlendRealGasWithDrain)->Unit(benchmark::kMicrosecond);

static void BM_AggregateTenThousandDives(benchmark::State& state)
{
    constexpr int kDives = 10'000;
    std::vector<StatsDiveInput> dives;
    DerivedStatsById derived;
    SiteNameById sites;
    const std::int64_t modes[] = {0, 1, 2, 3, 4, 5, 6, 7, 12};
    for (int i = 0; i < kDives; ++i) {
        std::string id = "dive-" + std::to_string(i);
        // Roughly one dive a day over 27 years, from 2000.
        dives.push_back(
            {id, 946684800 + std::int64_t{i} * 86400, 1800 + i % 5400, 5000 + (i * 37) % 120000, modes[i % 9]});
        if (i % 3 != 0)
            derived[id] = {4.0 + (i % 200) / 10.0, 10.0 + (i % 250) / 10.0, (i * 13) % 4000};
        if (i % 4 == 0)
            sites[id] = "Site " + std::to_string(i % 300);
    }
    for (auto _ : state) {
        auto r = DiveStatsAggregator::aggregate(dives, derived, sites);
        benchmark::DoNotOptimize(r);
    }
}
BENCHMARK(BM_AggregateTenThousandDives)->Unit(benchmark::kMillisecond);

// The planner re-plans on every edit and the dive detail screen plans a
// bailout on every rebuild: both must stay interactive (well under 20 ms).
#include <vector>

#include <benchmark/benchmark.h>

#include "analysis/bailout/bailout_gases.h"
#include "analysis/bailout/bailout_planner.h"
#include "analysis/deco/tissue_state.h"
#include "analysis/deco/deco_planner.h"

using namespace kb::analysis;

namespace {

TissueState tissuesAfter(double depthM, double minutes, double fN2, double fHe)
{
    const double inspired = depthM / 10 + 1.013 - 0.0627;
    return loadTissues(surfaceSaturatedTissues(1.013), {fN2 * inspired, fHe * inspired}, minutes * 60);
}

} // namespace

// 30 minutes at 120 m on 10/70: the bottom gas overflows every tank, so the
// supplement loop adds Tx21/35 and then Tx35/25 and re-plans each time.
static void BM_PlanBailout120mStandardGases(benchmark::State& state)
{
    const std::vector<TankSpec> catalogue{{"AL40", 5.7, 232}, {"AL50", 7.0, 232}, {"AL80", 11.1, 232}};
    const TissueState t = tissuesAfter(120, 30, 0.20, 0.70);
    for (auto _ : state) {
        BailoutResult r = planBailout(AscentRates{18, 9}, catalogue, GradientFactors{30, 85}, false, 120, 120, nullptr,
                                      SacRates{30, 20}, t, {}, {});
        if (!r.usage.contains(bailout_gases::travelTx35_25())) {
            state.SkipWithError("expected the supplement loop to add Tx35/25");
        }
        benchmark::DoNotOptimize(r);
    }
}
BENCHMARK(BM_PlanBailout120mStandardGases)->Unit(benchmark::kMillisecond);

static void BM_PlanDeco60mFor60MinOnAir(benchmark::State& state)
{
    const std::vector<kb::model::DiveGasMixPtr> gases{kb::model::makeGasMix(21, 0)};
    const TissueState t = tissuesAfter(60, 60, 0.79, 0);
    for (auto _ : state) {
        std::vector<DecoStep> steps = planDeco(AscentRates{18, 9}, gases, GradientFactors{30, 85}, t, 60);
        if (steps.empty()) {
            state.SkipWithError("expected stops");
        }
        benchmark::DoNotOptimize(steps);
    }
}
BENCHMARK(BM_PlanDeco60mFor60MinOnAir)->Unit(benchmark::kMillisecond);

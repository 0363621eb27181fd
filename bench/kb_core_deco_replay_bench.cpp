// Replay and breathing-gas series of a six-hour closed-circuit dive sampled
// every second (21,600 samples), next to a naive replay that takes an
// exponential per compartment and sample: the replay's loading factors are
// worked out once per run because every step has the same length.
#include <benchmark/benchmark.h>

#include <vector>

#include "analysis/deco/inspired_gas.h"
#include "analysis/deco/replay_run.h"
#include "analysis/deco/tissue_state.h"
#include "analysis/deco/vpmb_replay.h"
#include "analysis/deco/zhl16c_replay.h"
#include "analysis/series/breathing_gas_series.h"

namespace {

using kb::analysis::kCompartmentCount;
using kb::analysis::kZhl16cCompartments;

constexpr int kSamples = 6 * 3600;

const std::vector<kb::model::DiveGasMixPtr>& gases()
{
    static const std::vector<kb::model::DiveGasMixPtr> list{
        kb::model::makeGasMix(10, 70, true), kb::model::makeGasMix(50, 0), kb::model::makeGasMix(100, 0)};
    return list;
}

/// Descent to 110 m, an hour on the bottom, then a long staged ascent with
/// setpoint changes and a bailout switch near the end.
const kb::model::SampleSet& sixHourDive()
{
    static const kb::model::SampleSet dive = [] {
        kb::model::SampleSet s;
        s.sampleCount = kSamples;
        s.sampleIntervalMs = 1000;
        for (int i = 0; i < kSamples; ++i) {
            float depth;
            if (i < 330) {
                depth = static_cast<float>(i) / 3.0F;
            } else if (i < 3930) {
                depth = 110.0F;
            } else {
                // Down to the surface over the remaining time, in 3 m steps.
                const double left = 1.0 - static_cast<double>(i - 3930) / (kSamples - 3930);
                depth = static_cast<float>(3 * static_cast<int>(110 * left / 3));
            }
            s.depth.push_back(depth);
            s.setpoint.push_back(i < 120 ? 0.7F : 1.3F);
            s.ppo2.push_back(i < 120 ? 0.7F : 1.28F);
            s.gasMixIdx.push_back(i > kSamples - 600 ? 2 : 0);
        }
        return s;
    }();
    return dive;
}

void BM_Zhl16cReplay(benchmark::State& state)
{
    const auto& dive = sixHourDive();
    for (auto _ : state) {
        auto r = kb::analysis::Zhl16cReplay{}.run(gases(), 85, dive, 1000, 1.013);
        benchmark::DoNotOptimize(r.gfSeries().data());
    }
    state.SetItemsProcessed(state.iterations() * kSamples);
}
BENCHMARK(BM_Zhl16cReplay)->Unit(benchmark::kMillisecond);

void BM_VpmbReplay(benchmark::State& state)
{
    const auto& dive = sixHourDive();
    for (auto _ : state) {
        auto r = kb::analysis::VpmbReplay{}.run(2, gases(), dive, 1000, 1.013);
        benchmark::DoNotOptimize(r.gfSeries().data());
    }
    state.SetItemsProcessed(state.iterations() * kSamples);
}
BENCHMARK(BM_VpmbReplay)->Unit(benchmark::kMillisecond);

/// The replay with its loop forced to one build: the baseline x86-64 loop is
/// the replay as it was before the AVX2 build, measured in the same run. The
/// engine's own run (above) takes the AVX2 build where the processor has it.
void replayWithKernel(benchmark::State& state, double scale, kb::analysis::detail::ReplayKernel kernel)
{
    if (kernel == kb::analysis::detail::ReplayKernel::avx2 && !kb::analysis::detail::avx2KernelAvailable()) {
        state.SkipWithError("no AVX2 on this processor");
        return;
    }
    const auto& dive = sixHourDive();
    for (auto _ : state) {
        kb::analysis::TissueState finalState;
        auto data = kb::analysis::detail::runReplay(gases(), dive, 1000, 1.013, scale, finalState, kernel);
        data.endGf = kb::analysis::detail::surfaceGradientFactor(finalState, 1.013, scale);
        benchmark::DoNotOptimize(data.columns.data());
    }
    state.SetItemsProcessed(state.iterations() * kSamples);
}

void BM_Zhl16cReplayBaselineBuild(benchmark::State& state)
{
    replayWithKernel(state, 1.0, kb::analysis::detail::ReplayKernel::baseline);
}
BENCHMARK(BM_Zhl16cReplayBaselineBuild)->Unit(benchmark::kMillisecond);

void BM_Zhl16cReplayAvx2Build(benchmark::State& state)
{
    replayWithKernel(state, 1.0, kb::analysis::detail::ReplayKernel::avx2);
}
BENCHMARK(BM_Zhl16cReplayAvx2Build)->Unit(benchmark::kMillisecond);

void BM_VpmbReplayBaselineBuild(benchmark::State& state)
{
    replayWithKernel(state, kb::analysis::vpmbGradientFactor(2), kb::analysis::detail::ReplayKernel::baseline);
}
BENCHMARK(BM_VpmbReplayBaselineBuild)->Unit(benchmark::kMillisecond);

/// The same per-sample work with one exponential per compartment, gas and
/// sample: the reference the replay is measured against.
void BM_NaiveReplayReference(benchmark::State& state)
{
    const auto& dive = sixHourDive();
    const double s = 1.013;
    const double t = static_cast<double>(dive.sampleIntervalMs) / 1000.0;
    for (auto _ : state) {
        // Same packed layout as the replay's result, so the two differ only in
        // how they load the tissues.
        const std::size_t n = dive.depth.size();
        std::vector<float> columns((2 + kCompartmentCount) * n);
        float* gf = columns.data();
        float* ceiling = gf + n;
        float* saturation = ceiling + n;
        auto tissues = kb::analysis::surfaceSaturatedTissues(s);
        for (std::size_t i = 0; i < dive.depth.size(); ++i) {
            const double d = dive.depth[i];
            const auto& gas = *gases()[dive.gasMixIdx[i]];
            const auto inspired = kb::analysis::inspiredInertGas(kb::analysis::inspiredPressureBar(d, s), gas.o2,
                                                                 gas.he, dive.setpoint[i]);
            double best = 0, deepest = 0;
            for (std::size_t c = 0; c < kCompartmentCount; ++c) {
                const auto& k0 = kZhl16cCompartments[c];
                tissues.n2[c] = kb::analysis::loadCompartment(tissues.n2[c], inspired.n2Bar, k0.n2HalfTimeMin, t);
                tissues.he[c] = kb::analysis::loadCompartment(tissues.he[c], inspired.heBar, k0.heHalfTimeMin, t);
                const double p = tissues.n2[c] + tissues.he[c];
                const auto k = kb::analysis::mixedGasCoefficients(k0, tissues.n2[c], tissues.he[c]);
                const double h = s / k.b + k.a - s;
                const double g = h > 0 ? (p - s) / h * 100 : 0.0;
                best = g > best ? g : best;
                const double ceil = ((p - k.a) * k.b - s) * 10;
                deepest = ceil > deepest ? ceil : deepest;
                saturation[c * n + i] = static_cast<float>(p / ((d / 10 + s) / k.b + k.a) * 100);
            }
            gf[i] = static_cast<float>(best);
            ceiling[i] = static_cast<float>(deepest);
        }
        benchmark::DoNotOptimize(columns.data());
    }
    state.SetItemsProcessed(state.iterations() * kSamples);
}
BENCHMARK(BM_NaiveReplayReference)->Unit(benchmark::kMillisecond);

void BM_DensitySeries(benchmark::State& state)
{
    const auto& dive = sixHourDive();
    for (auto _ : state) {
        auto r = kb::analysis::computeDensitySeries(dive.depth, dive.gasMixIdx, gases(), &dive.ppo2);
        benchmark::DoNotOptimize(r.data());
    }
    state.SetItemsProcessed(state.iterations() * kSamples);
}
BENCHMARK(BM_DensitySeries)->Unit(benchmark::kMillisecond);

void BM_EndSeries(benchmark::State& state)
{
    const auto& dive = sixHourDive();
    for (auto _ : state) {
        auto r = kb::analysis::computeEndSeries(true, dive.depth, dive.gasMixIdx, gases(), &dive.ppo2);
        benchmark::DoNotOptimize(r.data());
    }
    state.SetItemsProcessed(state.iterations() * kSamples);
}
BENCHMARK(BM_EndSeries)->Unit(benchmark::kMillisecond);

} // namespace

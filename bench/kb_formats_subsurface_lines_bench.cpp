// Parse plus serialize of Subsurface storage files: a Divecomputer file of 720
// ten-second samples (two hours) and its Dive file. Target: above 50 MB/s.
#include <benchmark/benchmark.h>

#include "subsurface_bench_text.h"
#include "sync/subsurface_git/format/subsurface_file.h"

namespace {

using kb::subsurface::SubsurfaceFileKind;

void runRoundTrip(benchmark::State& state, const std::string& text, SubsurfaceFileKind kind)
{
    for (auto _ : state) {
        auto out = kb::subsurface::serializeSubsurfaceFile(kb::subsurface::parseSubsurfaceFile(text, kind));
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
}

void BM_DivecomputerRoundTrip(benchmark::State& state)
{
    runRoundTrip(state, kb::bench::subsurfaceDivecomputerText(0x1234abcd, static_cast<int>(state.range(0))),
                 SubsurfaceFileKind::divecomputer);
}

void BM_DiveRoundTrip(benchmark::State& state)
{
    runRoundTrip(state, kb::bench::subsurfaceDiveText(57), SubsurfaceFileKind::dive);
}

} // namespace

BENCHMARK(BM_DivecomputerRoundTrip)->Arg(720)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DiveRoundTrip)->Unit(benchmark::kMicrosecond);

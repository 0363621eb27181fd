// parseOne + convert of synthetic closed-circuit logs of 360, 3,600 and
// 36,000 samples (one hour at 10 s is 360). Target: the largest under 20 ms.
#include <benchmark/benchmark.h>

#include "shearwater/parser/dive_converter.h"
#include "shearwater/parser/shearwater_dive_parser.h"
#include "support/dive_log_builder.h"

namespace {

// The content depends only on the sample count, so each run of a given size measures the same
// bytes.
std::vector<std::uint8_t> syntheticLog(int samples)
{
    using kb::test::DiveLogBuilder;
    DiveLogBuilder b(DiveLogBuilder::Layout::recordStructured);
    b.startTime(1715161125)
        .logVersion(14)
        .gas(0, 21, 35)
        .gas(5, 10, 50)
        .enabledGases(0x21)
        .sampleInterval(10000)
        .calibration(7, 2200, 2250, 2300);
    for (int i = 0; i < samples; ++i) {
        kb::test::LogSample s;
        // Runs from 100 to 699 and wraps without a jump to zero: sample 85 gives 100 + 595 = 695,
        // sample 86 gives 100 + 602 % 600 = 102.
        s.depth = static_cast<std::uint16_t>(100 + (i * 7) % 600);
        s.o2 = 10;
        s.he = 50;
        s.ppo2 = static_cast<std::uint8_t>(125 + i % 10);
        s.setpoint = 130;
        s.cell1 = 57;
        s.cell2 = 58;
        s.cell3 = 59;
        s.temperature = 12;
        // Stays within a byte at the largest size: sample 35,999 gives 89.
        s.cns = static_cast<std::uint8_t>(i / 400);
        // Holds each stop for 50 samples and steps 0, 3, up to 18, then starts over: sample 349
        // gives 18, sample 350 gives 0.
        s.decoStopDepth = static_cast<std::uint16_t>((i / 50) % 7 * 3);
        s.tts = static_cast<std::uint16_t>(i % 90);
        s.tank0 = 0xFFFF;
        s.tank1 = 0xFFFF;
        b.sample(s);
        // Follows every tenth sample. At 36,000 samples the falling values end at 1091 and 681, so
        // the casts never see a negative number.
        if (i % 10 == 0)
            b.extraTanks(0xFFFF, 0xFFFF, static_cast<std::uint16_t>(1450 - i / 100),
                         static_cast<std::uint16_t>(1400 - i / 50));
    }
    return b.build();
}

void BM_ParseAndConvert(benchmark::State& state)
{
    // Built before the loop, so only parsing and conversion are timed.
    const auto log = syntheticLog(static_cast<int>(state.range(0)));
    const kb::shearwater::ShearwaterDiveParser parser(kb::model::ShearwaterModel::petrel3);
    for (auto _ : state) {
        auto converted = kb::shearwater::DiveConverter::convert(1, kb::model::ShearwaterModel::petrel3, 0xB89641E4,
                                                                parser.parseOne(log).dive);
        benchmark::DoNotOptimize(converted);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(log.size()));
}

} // namespace

BENCHMARK(BM_ParseAndConvert)->Arg(360)->Arg(3600)->Arg(36000)->Unit(benchmark::kMillisecond);

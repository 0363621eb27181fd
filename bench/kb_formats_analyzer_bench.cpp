// CPU cost of the analyzer line path: parsing one SOLO line (the analyzer
// streams several a second for as long as it is connected), cutting serial
// chunks into lines, and one stability verdict over a full 20 s window at
// 10 lines a second. Also the OK-press path: one hold check (every 200 ms
// while log-on-OK runs) and parsing bridge lines.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "analyzer/protocol/bridge_protocol.h"
#include "analyzer/protocol/hold_detector.h"
#include "analyzer/protocol/ok_record.h"
#include "analyzer/protocol/serial_line_buffer.h"
#include "analyzer/protocol/solo_line.h"
#include "analyzer/protocol/stability_detector.h"

using namespace kb::analyzer;

namespace {

const std::string kDemoLine = "He 0.0 O2 20.9 % Ti 21.4 ~C 1013.2 hPa 2024/05/01 14:03:07";

void BM_ParseSoloLine(benchmark::State& state)
{
    for (auto _ : state) {
        auto reading = parseSoloLine(kDemoLine);
        benchmark::DoNotOptimize(reading);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ParseSoloLine);

void BM_ParseSoloLineWithoutReading(benchmark::State& state)
{
    const std::string noise = "ERR sensor warming up, please wait 00:42 remaining; status=0x3f";
    for (auto _ : state) {
        auto reading = parseSoloLine(noise);
        benchmark::DoNotOptimize(reading);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ParseSoloLineWithoutReading);

void BM_SerialLineBuffer(benchmark::State& state)
{
    // 4096-byte chunks of analyzer lines, cut wherever the chunk ends.
    std::string stream;
    while (stream.size() < 1 << 20)
        stream += kDemoLine + "\r\n";
    const std::vector<std::uint8_t> bytes(stream.begin(), stream.end());
    SerialLineBuffer buffer;
    for (auto _ : state) {
        for (std::size_t i = 0; i < bytes.size(); i += 4096) {
            const std::size_t n = std::min<std::size_t>(4096, bytes.size() - i);
            auto lines = buffer.add({bytes.data() + i, n});
            benchmark::DoNotOptimize(lines);
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_SerialLineBuffer);

void BM_StabilityDetectorAdd(benchmark::State& state)
{
    // A full window: 200 samples 100 ms apart, then one more per iteration.
    StabilityDetector detector;
    std::int64_t t = 0;
    for (int i = 0; i < 200; ++i, t += 100'000)
        detector.add(20.9 + (i % 3) * 0.01, 0.1, std::chrono::microseconds(t));
    int i = 0;
    for (auto _ : state) {
        auto verdict = detector.add(20.9 + (i++ % 3) * 0.01, 0.1, std::chrono::microseconds(t));
        t += 100'000;
        benchmark::DoNotOptimize(verdict);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_StabilityDetectorAdd);

} // namespace

namespace {

// A full 30 s window at 10 lines a second, still streaming: the common tick,
// which must find nothing quickly.
void BM_HoldDetectorTickWhileStreaming(benchmark::State& state)
{
    HoldDetector detector;
    for (int i = 0; i < 300; ++i)
        detector.addLine(std::chrono::milliseconds(i * 100), kDemoLine);
    const auto now = std::chrono::milliseconds(300 * 100);
    for (auto _ : state) {
        auto hold = detector.tick(now);
        benchmark::DoNotOptimize(hold);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_HoldDetectorTickWhileStreaming);

void BM_ParseBridgeWindowLine(benchmark::State& state)
{
    const std::string line = "W -1500 " + kDemoLine;
    for (auto _ : state) {
        auto message = parseBridgeMessage(line);
        benchmark::DoNotOptimize(message);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ParseBridgeWindowLine);

} // namespace

namespace {

// One OK press with a full 30 s window at 10 lines a second: parsing every
// window line and the stability verdict dominate.
void BM_RecordToAnalysis300WindowLines(benchmark::State& state)
{
    // Not air: room air is skipped before the window is read.
    const std::string nitrox = "He 0.0 O2 32.1 % Ti 21.4 ~C 1013.2 hPa 2024/05/01 14:03:07";
    BridgeRecord record{"r1", 0, 100'000, 0, true, {}, nitrox};
    for (int i = -299; i <= 0; ++i)
        record.window.push_back({i * 100, nitrox});
    LogOnOkSetup setup;
    setup.analysedBy = "AB";
    setup.automaticMix = true;
    const kb::model::EpochMillis now{std::chrono::milliseconds(1714550400000)};
    for (auto _ : state) {
        auto outcome =
            recordToAnalysis(true, "usb", BridgeClock{0, 101'000}, now, record, setup, kb::model::CaptureSource::usbOk);
        benchmark::DoNotOptimize(outcome);
        if (!std::holds_alternative<SaveRecord>(outcome))
            state.SkipWithError("the press was not saved");
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RecordToAnalysis300WindowLines)->Unit(benchmark::kMicrosecond);

} // namespace

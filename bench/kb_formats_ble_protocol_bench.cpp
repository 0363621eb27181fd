// CPU cost of the dive-computer protocol: a whole dive download from the
// protocol-level simulator with no link latency (framing, SLIP, block
// handling, decompression; the simulator's own encoding is included), and
// the incremental LRE decoding of a download next to decoding the whole
// buffer again after every block.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <map>
#include <string_view>

#include "shearwater/ble/core/lre_decoder.h"
#include "shearwater/ble/core/shearwater_session_core.h"
#include "shearwater/ble/core/simulated_dive_computer.h"

using namespace kb::shearwater;

namespace {

constexpr std::size_t kMiB = 1 << 20;
constexpr std::size_t kBlock = 240;
// Input of the whole-buffer reference decoder (see below).
constexpr std::size_t kReferenceSize = 128 * 1024;

// A dive log whose compressed form is about `compressedSize` bytes: mostly
// literals with the zero stretches a real log has.
Bytes logOfCompressedSize(std::size_t compressedSize)
{
    // 9 bits per literal: 8 compressed bytes ~ 7 log bytes.
    const std::size_t n = compressedSize * 8 / 9;
    Bytes log(n);
    for (std::size_t i = 0; i < n; ++i)
        log[i] = static_cast<std::uint8_t>((i * 2654435761u) >> 13) | 1;
    return log;
}

void BM_DownloadFromSimulator(benchmark::State& state)
{
    SimulatedDiveComputer sim;
    const ManifestEntry entry = sim.addDive(1, 1700000000u, logOfCompressedSize(kMiB));
    const std::int64_t compressed = entry.endAddress - entry.startAddress;
    for (auto _ : state) {
        ShearwaterProtocolCore protocol;
        ShearwaterSessionCore session(protocol);
        std::int64_t clock = 0;
        auto first = session.startDownloadDives({entry}, 0x80000000u, clock);
        runAgainst(session, std::move(*first), sim, clock);
        auto events = session.takeEvents();
        benchmark::DoNotOptimize(events);
    }
    state.SetBytesProcessed(state.iterations() * compressed);
    state.counters["compressed_bytes"] = static_cast<double>(compressed);
}
BENCHMARK(BM_DownloadFromSimulator)->Unit(benchmark::kMillisecond);

// The compressed form of a log, about `size` bytes long, built once per size.
const Bytes& compressedOf(std::size_t size)
{
    static std::map<std::size_t, Bytes> cache;
    auto it = cache.find(size);
    if (it == cache.end())
        it = cache.emplace(size, SimulatedDiveComputer::compress(logOfCompressedSize(size))).first;
    return it->second;
}

// Time per MiB of compressed input (shown as a time), so the two decoders
// compare at any input size.
benchmark::Counter timePerMiB(std::size_t size)
{
    return benchmark::Counter(static_cast<double>(size) / kMiB,
                              benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_LreIncremental240ByteBlocks(benchmark::State& state)
{
    const Bytes& data = compressedOf(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        LreDecoder decoder;
        for (std::size_t at = 0; at < data.size() && !decoder.endSeen(); at += kBlock)
            decoder.feed(std::span(data).subspan(at, std::min(kBlock, data.size() - at)));
        benchmark::DoNotOptimize(decoder.output().data());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(data.size()));
    state.counters["time_per_MiB"] = timePerMiB(data.size());
}
BENCHMARK(BM_LreIncremental240ByteBlocks)->Arg(kMiB)->Arg(kReferenceSize)->Unit(benchmark::kMillisecond);

// What the download did before: decode everything received so far after
// every block to look for the end marker. Its cost grows with the square of
// the input, so it runs on kReferenceSize (next to the incremental decoder on
// the same input) and reports what 1 MiB would take; set
// KB_BENCH_WHOLE_BUFFER_MIB=1 to measure 1 MiB itself (several seconds).
void BM_LreWholeBufferAfterEach240ByteBlock(benchmark::State& state)
{
    const auto size = static_cast<std::size_t>(state.range(0));
    const Bytes& data = compressedOf(size);
    for (auto _ : state) {
        Bytes received;
        for (std::size_t at = 0; at < data.size(); at += kBlock) {
            received.insert(received.end(), data.begin() + static_cast<std::ptrdiff_t>(at),
                            data.begin() + static_cast<std::ptrdiff_t>(std::min(at + kBlock, data.size())));
            const LreResult r = lreDecode(received);
            benchmark::DoNotOptimize(r.bytes.data());
            if (r.endSeen)
                break;
        }
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(data.size()));
    state.counters["time_per_MiB"] = timePerMiB(data.size());
    // Quadratic: 1 MiB takes roughly this time times (1 MiB / size)^2 (a
    // little more in practice, as the larger buffers fall out of cache).
    const double share = static_cast<double>(data.size()) / kMiB;
    state.counters["est_time_for_1MiB"] =
        benchmark::Counter(share * share, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_LreWholeBufferAfterEach240ByteBlock)->Arg(kReferenceSize)->Unit(benchmark::kMillisecond);

[[maybe_unused]] const bool kWholeBufferMiBRegistered = [] {
    const char* full = std::getenv("KB_BENCH_WHOLE_BUFFER_MIB");
    if (full != nullptr && std::string_view(full) == "1")
        benchmark::RegisterBenchmark("BM_LreWholeBufferAfterEach240ByteBlock", BM_LreWholeBufferAfterEach240ByteBlock)
            ->Arg(kMiB)
            ->Unit(benchmark::kMillisecond)
            ->Iterations(1);
    return true;
}();

} // namespace

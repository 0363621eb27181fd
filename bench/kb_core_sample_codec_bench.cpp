// Encode and decode of a six-hour dive sampled every second, next to plain
// zlib over the same bytes: the codec's own overhead is the difference. The
// decodes run on three heaps: warm (nothing is handed back to the system, so
// every page is reused), trimmed (the heap handed back before each call, as
// after other work in the program, so the columns' pages are faulted in
// anew) and glibc's default (freeing a decoded dive hands back whatever
// reaches the top of the heap past 128 KiB, as in a program that never
// tuned its allocator). The counters give the minor page faults per
// iteration, and for a hostile padded row the growth of the process's peak
// memory.
#include <benchmark/benchmark.h>

#include <malloc.h>
#include <sys/resource.h>

#include <cmath>
#include <cstring>
#include <limits>

#include <zlib.h>

#include "data/sample_codec/sample_codec.h"

namespace {

rusage usage()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u;
}

// Minor page faults per iteration, read around the whole timed loop.
class PageFaults {
public:
    PageFaults()
        : m_start(usage().ru_minflt)
    {
    }
    void report(benchmark::State& state) const
    {
        state.counters["pageFaults"] =
            benchmark::Counter(static_cast<double>(usage().ru_minflt - m_start), benchmark::Counter::kAvgIterations);
    }

private:
    long m_start;
};

// A stored row as an attacker or a damaged copy could leave it: a claimed
// count of 10^9 and 255 tank columns, each a 21-byte stream of four floats
// padded with zeros to 64 KiB. It must cost about what its streams hold, not
// what the count and the stored lengths claim. Registered first so that the
// process's peak memory is not already raised by the other benchmarks.
void BM_PaddedTankRowDecode(benchmark::State& state)
{
    const std::vector<std::uint8_t> stream = {0x78, 0x9c, 0x63, 0x60, 0x68, 0xb0, 0x67, 0x60, 0x60, 0x70, 0x00,
                                              0x22, 0x20, 0x6e, 0x70, 0x00, 0x00, 0x10, 0x83, 0x02, 0x40};
    constexpr std::size_t kPadded = 65536;
    std::vector<std::uint8_t> blob{255};
    for (int t = 0; t < 255; ++t) {
        blob.insert(blob.end(), {0x00, 0x01, 0x00, 0x00});
        blob.insert(blob.end(), stream.begin(), stream.end());
        blob.resize(blob.size() + kPadded - stream.size(), 0);
    }
    const long peakBeforeKiB = usage().ru_maxrss;
    std::size_t columns = 0;
    for (auto _ : state) {
        auto tanks = kb::SampleCodec::unpackTankBlob(blob, 1'000'000'000);
        columns = tanks.size();
        benchmark::DoNotOptimize(tanks.data());
    }
    state.counters["columns"] = static_cast<double>(columns);
    state.counters["blobMiB"] = static_cast<double>(blob.size()) / (1 << 20);
    state.counters["peakRssGrowthMiB"] = static_cast<double>(usage().ru_maxrss - peakBeforeKiB) / 1024.0;
}
BENCHMARK(BM_PaddedTankRowDecode)->Unit(benchmark::kMillisecond)->Iterations(3);

kb::model::SampleSet sixHourDive()
{
    constexpr int n = 21600;
    kb::model::SampleSet s;
    s.sampleCount = n;
    s.sampleIntervalMs = 1000;
    for (int i = 0; i < n; ++i) {
        const double t = i / 60.0;
        const float depth = static_cast<float>(std::min(60.0, t * 3.0) * (i < n - 3600 ? 1.0 : (n - i) / 3600.0));
        s.depth.push_back(depth + 0.1f * static_cast<float>(std::sin(i * 0.01)));
        s.temperature.push_back(12.0f + 0.01f * static_cast<float>(i % 100));
        s.ppo2.push_back(1.3f + 0.01f * static_cast<float>(std::sin(i * 0.1)));
        s.cellMv0.push_back(45.0f + 0.1f * static_cast<float>(i % 7));
        s.cellMv1.push_back(44.0f + 0.1f * static_cast<float>(i % 5));
        s.cellMv2.push_back(46.0f + 0.1f * static_cast<float>(i % 3));
        s.setpoint.push_back(1.3f);
        s.cns.push_back(static_cast<float>(i) / 43200.0f);
        s.decoDepth.push_back(i > 18000 ? 6.0f : 0.0f);
        s.decoTime.push_back(i > 18000 ? 60 : 0);
        s.tts.push_back(i / 10);
        s.gasMixIdx.push_back(i > 20000 ? 2 : 0);
        s.status.push_back(0);
    }
    for (int t = 0; t < 3; ++t) {
        std::vector<float> column;
        for (int i = 0; i < n; ++i)
            column.push_back(200.0f - static_cast<float>(i) * 0.005f - static_cast<float>(t));
        s.tankPressures.push_back(column);
    }
    return s;
}

// The raw little-endian bytes of every column, as the codec compresses them.
std::vector<std::vector<std::uint8_t>> rawColumns(const kb::model::SampleSet& s)
{
    std::vector<std::vector<std::uint8_t>> out;
    auto add = [&](const auto& column) {
        std::vector<std::uint8_t> raw(column.size() * sizeof(column[0]));
        std::memcpy(raw.data(), column.data(), raw.size());
        out.push_back(std::move(raw));
    };
    add(s.depth);
    add(s.temperature);
    add(s.ppo2);
    add(s.cellMv0);
    add(s.cellMv1);
    add(s.cellMv2);
    add(s.setpoint);
    add(s.cns);
    add(s.decoDepth);
    add(s.decoTime);
    add(s.tts);
    add(s.gasMixIdx);
    add(s.status);
    for (const auto& t : s.tankPressures)
        add(t);
    return out;
}

void BM_CodecEncode(benchmark::State& state)
{
    const auto s = sixHourDive();
    const PageFaults faults;
    for (auto _ : state)
        benchmark::DoNotOptimize(kb::SampleCodec::encode(s));
    faults.report(state);
}
BENCHMARK(BM_CodecEncode)->Unit(benchmark::kMillisecond);

enum HeapState : std::int64_t { kWarmHeap = 0, kTrimmedHeap = 1, kDefaultTrimHeap = 2 };

// Sets the allocator's thresholds for the state asked for, so that a case
// does not depend on which benchmarks ran before it (glibc raises its
// thresholds by itself once a large block is freed). The trimmed state also
// trims before every call, outside the timed part.
bool prepareHeap(const benchmark::State& state)
{
    constexpr int kGlibcDefaultThreshold = 128 * 1024;
    const bool warm = state.range(0) == kWarmHeap;
    mallopt(M_MMAP_THRESHOLD, kGlibcDefaultThreshold);
    mallopt(M_TRIM_THRESHOLD, warm ? std::numeric_limits<int>::max() : kGlibcDefaultThreshold);
    malloc_trim(0);
    return state.range(0) == kTrimmedHeap;
}

void heapStates(benchmark::internal::Benchmark* b)
{
    b->ArgName("heap")->Arg(kWarmHeap)->Arg(kTrimmedHeap)->Arg(kDefaultTrimHeap)->Unit(benchmark::kMillisecond);
}

void trimHeapUntimed(benchmark::State& state)
{
    state.PauseTiming();
    malloc_trim(0);
    state.ResumeTiming();
}

void BM_CodecDecode(benchmark::State& state)
{
    const auto s = sixHourDive();
    const auto packed = kb::SampleCodec::encode(s);
    const bool cold = prepareHeap(state);
    const PageFaults faults;
    for (auto _ : state) {
        if (cold)
            trimHeapUntimed(state);
        benchmark::DoNotOptimize(kb::SampleCodec::decode(packed, s.sampleCount, s.sampleIntervalMs));
    }
    faults.report(state);
}
BENCHMARK(BM_CodecDecode)->Apply(heapStates);

void BM_PlainZlibDeflate(benchmark::State& state)
{
    const auto raw = rawColumns(sixHourDive());
    const PageFaults faults;
    for (auto _ : state) {
        std::vector<std::vector<std::uint8_t>> columns;
        for (const auto& column : raw) {
            uLongf size = compressBound(static_cast<uLong>(column.size()));
            std::vector<std::uint8_t> out(size);
            compress2(out.data(), &size, column.data(), static_cast<uLong>(column.size()), 6);
            out.resize(size);
            columns.push_back(std::move(out));
        }
        benchmark::DoNotOptimize(columns.data());
    }
    faults.report(state);
}
BENCHMARK(BM_PlainZlibDeflate)->Unit(benchmark::kMillisecond);

void BM_PlainZlibInflate(benchmark::State& state)
{
    const auto raw = rawColumns(sixHourDive());
    std::vector<std::vector<std::uint8_t>> packed;
    for (const auto& column : raw) {
        uLongf size = compressBound(static_cast<uLong>(column.size()));
        std::vector<std::uint8_t> out(size);
        compress2(out.data(), &size, column.data(), static_cast<uLong>(column.size()), 6);
        out.resize(size);
        packed.push_back(std::move(out));
    }
    const bool cold = prepareHeap(state);
    const PageFaults faults;
    for (auto _ : state) {
        if (cold)
            trimHeapUntimed(state);
        // Keep every column alive, as a decoder that returns them must.
        std::vector<std::vector<std::uint8_t>> columns;
        for (std::size_t i = 0; i < packed.size(); ++i) {
            std::vector<std::uint8_t> out(raw[i].size());
            uLongf size = static_cast<uLongf>(out.size());
            uncompress(out.data(), &size, packed[i].data(), static_cast<uLong>(packed[i].size()));
            columns.push_back(std::move(out));
        }
        benchmark::DoNotOptimize(columns.data());
    }
    faults.report(state);
}
BENCHMARK(BM_PlainZlibInflate)->Apply(heapStates);

} // namespace

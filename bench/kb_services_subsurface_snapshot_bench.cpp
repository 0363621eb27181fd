// RemoteSnapshot::read of a generated clone of 3,000 dives, each with a Dive
// file and a Divecomputer file of 720 samples, plus 50 site files. Target:
// under 5 s per read; the peak resident memory of the process is reported
// (KB_BENCH_SMOKE shrinks the clone to 30 dives).
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>

#include "subsurface_bench_text.h"
#include "sync/subsurface_git/remote_snapshot.h"

namespace {

namespace fs = std::filesystem;

void writeFile(const fs::path& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

/// A clone on disk for the life of the process.
class GeneratedClone {
public:
    explicit GeneratedClone(int dives)
    {
        std::random_device device;
        m_root = fs::temp_directory_path() / ("kb-subsurface-bench-" + std::to_string(device()));
        fs::create_directories(m_root / "01-Divesites");
        writeFile(m_root / "00-Subsurface", "version 3\ndivecomputerid \"Petrel 3\" deviceid=7c5e0a12\nautogroup\n");
        for (int s = 0; s < 50; ++s)
            writeFile(m_root / "01-Divesites" / ("Site-" + std::to_string(10000000 + s)),
                      "name \"Site " + std::to_string(s) + "\"\ngps 28.572000 34.537000\n");
        // Two dives a day from 2019 on; the day folders carry the start times.
        const char* weekdays[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
        for (int i = 0; i < dives; ++i) {
            const int day = i / 2;
            const int year = 2019 + day / 336;
            const int month = 1 + (day / 28) % 12;
            const int dom = 1 + day % 28;
            char names[3][32];
            std::snprintf(names[0], sizeof names[0], "%04d", year);
            std::snprintf(names[1], sizeof names[1], "%02d", month);
            std::snprintf(names[2], sizeof names[2], "%02d-%s-%02d=00=00", dom, weekdays[day % 7], 8 + (i % 2) * 5);
            const auto folder = m_root / names[0] / names[1] / names[2];
            fs::create_directories(folder);
            writeFile(folder / ("Dive-" + std::to_string(i + 1)), kb::bench::subsurfaceDiveText(i + 1));
            writeFile(folder / "Divecomputer", kb::bench::subsurfaceDivecomputerText(0x1234abcd, 720));
        }
    }
    ~GeneratedClone()
    {
        std::error_code ignored;
        fs::remove_all(m_root, ignored);
    }
    GeneratedClone(const GeneratedClone&) = delete;
    GeneratedClone& operator=(const GeneratedClone&) = delete;

    [[nodiscard]] QString root() const { return QString::fromStdString(m_root.string()); }

private:
    fs::path m_root;
};

void BM_RemoteSnapshotRead(benchmark::State& state)
{
    const int dives = std::getenv("KB_BENCH_SMOKE") != nullptr ? 30 : static_cast<int>(state.range(0));
    const GeneratedClone clone(dives);
    std::size_t read = 0;
    for (auto _ : state) {
        auto data = kb::subsurface::RemoteSnapshot::read(clone.root());
        read = data.dives.size();
        benchmark::DoNotOptimize(data);
        // Freeing the snapshot is not part of reading it.
        state.PauseTiming();
        data = {};
        state.ResumeTiming();
    }
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    state.counters["dives"] = static_cast<double>(read);
    state.counters["peak_rss_MB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
    if (read != static_cast<std::size_t>(dives))
        state.SkipWithError("not every generated dive was read");
}

} // namespace

BENCHMARK(BM_RemoteSnapshotRead)->Arg(3000)->Unit(benchmark::kMillisecond)->Iterations(2);

// The statistics screen's costs over logs of 1,000, 5,000 and 20,000 dives of
// 720 samples: the first opening (every dive decoded; the longest event-loop
// stall is reported beside the time) and a later opening served from the
// figure cache, which should grow with the log and no faster; then, over the
// longest log, the one batch write of the cache and the result of one year or
// month. KB_BENCH_SMOKE (the CTest smoke run) shrinks every log to 200 dives.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QElapsedTimer>
#include <QTimer>

#include <chrono>
#include <cmath>
#include <ctime>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "storage_bench_support.h"
#include "synthetic_dive.h"

#include "data/db/app_database.h"
#include "data/db/dao/dive_annotations_dao.h"
#include "data/db/dao/dive_dao.h"
#include "data/db/dao/dive_derived_stats_dao.h"
#include "data/db/sync/powersync_database.h"
#include "data/db/sync/session_source.h"
#include "data/models/dive_annotation.h"
#include "ui/statistics/statistics_notifier.h"

namespace {

using namespace kb;

QCoreApplication& qtApp()
{
    static int argc = 1;
    static char name[] = "kb_ui_statistics_bench";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    return app;
}

class SignedOut : public db::SessionSource {
public:
    [[nodiscard]] std::optional<db::AuthSession> currentSession() const override { return std::nullopt; }
};

int diveCountFor(std::int64_t wanted) { return std::getenv("KB_BENCH_SMOKE") != nullptr ? 200 : static_cast<int>(wanted); }

constexpr std::int64_t kSamples = 720;

// A two-hour closed-circuit dive (every fifth open circuit) at ten-second
// samples; one dive every 18 hours spreads the log over about 20 years.
model::ConvertedDive syntheticDive(std::int64_t number, std::mt19937& random)
{
    return kb::bench::syntheticCcrDive({.number = number,
                                        .samples = kSamples,
                                        .startEpochSeconds = 1100000000 + number * 64800,
                                        .maxDepthM = 30.0 + static_cast<double>(number % 40),
                                        .mode = number % 5 == 0 ? model::DiveMode::ocRec : model::DiveMode::cc},
                                       random);
}

// The log of the benchmarks running now; one of each size at a time.
struct StoredLog {
    explicit StoredLog(int count)
        : diveCount(count)
    {
        qtApp();
        dir = kb::bench::freshFolder("statistics");
        app = std::make_unique<db::AppDatabase>(dir / "brinemoor.sqlite");
        (void)app->connection();
        sync = db::openPowerSyncDatabase(dir / "powersync.db");
        dives = std::make_unique<db::DiveDao>(*app, *sync, session);
        annotations = std::make_unique<db::DiveAnnotationsDao>(*sync, session);
        derived = std::make_unique<db::DiveDerivedStatsDao>(*app);
        std::mt19937 random(3);
        std::vector<db::DiveImport> group;
        std::vector<std::string> ids;
        for (int i = 0; i < diveCount; ++i) {
            group.push_back({syntheticDive(i, random), 1, {}});
            ids.push_back(group.back().converted.dive.id);
            if (group.size() == 100 || i + 1 == diveCount) {
                (void)dives->importDives(group);
                group.clear();
            }
        }
        // Every fourth dive has notes with a site name, as in a real log.
        const auto now = model::EpochMillis(std::chrono::milliseconds(1700000000000));
        for (std::size_t i = 0; i < ids.size(); i += 4) {
            model::DiveAnnotation note(ids[i], now, now);
            note.siteName = "Site " + std::to_string(i % 300);
            annotations->upsert(note);
        }
    }
    ~StoredLog()
    {
        derived.reset();
        annotations.reset();
        dives.reset();
        sync.reset();
        app.reset();
        std::filesystem::remove_all(dir);
    }

    void clearCache() { app->connection().execute("DELETE FROM dive_derived_stats"); }

    int diveCount = 0;
    std::filesystem::path dir;
    SignedOut session;
    std::unique_ptr<db::AppDatabase> app;
    std::shared_ptr<db::PowerSyncDatabase> sync;
    std::unique_ptr<db::DiveDao> dives;
    std::unique_ptr<db::DiveAnnotationsDao> annotations;
    std::unique_ptr<db::DiveDerivedStatsDao> derived;
};

StoredLog& storedLog(std::int64_t wanted)
{
    static std::unique_ptr<StoredLog> current;
    const int count = diveCountFor(wanted);
    if (!current || current->diveCount != count) {
        current.reset();
        current = std::make_unique<StoredLog>(count);
    }
    return *current;
}

// CPU time this thread has used, in nanoseconds.
std::int64_t threadCpuNs()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// The longest time the event loop went without turning during one load, in
// milliseconds: by the wall clock (what the diver sees, inflated when the
// machine is busy) and by the UI thread's own CPU time (the work the load
// did in one go).
struct Stalls {
    double wallMs = 0;
    double cpuMs = 0;
};

Stalls loadMeasuringStalls(ui::StatisticsNotifier& notifier)
{
    QElapsedTimer clock;
    clock.start();
    qint64 lastWall = 0;
    qint64 longestWall = 0;
    std::int64_t lastCpu = threadCpuNs();
    std::int64_t longestCpu = 0;
    const auto turn = [&] {
        const qint64 wall = clock.nsecsElapsed();
        longestWall = std::max(longestWall, wall - lastWall);
        lastWall = wall;
        const std::int64_t cpu = threadCpuNs();
        longestCpu = std::max(longestCpu, cpu - lastCpu);
        lastCpu = cpu;
    };
    QTimer tick;
    tick.setInterval(0);
    QObject::connect(&tick, &QTimer::timeout, turn);
    tick.start();
    QCoro::waitFor(notifier.load());
    turn();
    return {static_cast<double>(longestWall) / 1e6, static_cast<double>(longestCpu) / 1e6};
}

void BM_StatisticsColdLoad(benchmark::State& state)
{
    StoredLog& log = storedLog(state.range(0));
    Stalls worst;
    for (auto _ : state) {
        state.PauseTiming();
        log.clearCache();
        auto notifier = ui::StatisticsNotifier::fromDaos(*log.dives, *log.annotations, *log.derived);
        state.ResumeTiming();
        const Stalls stalls = loadMeasuringStalls(*notifier);
        worst = {std::max(worst.wallMs, stalls.wallMs), std::max(worst.cpuMs, stalls.cpuMs)};
        benchmark::DoNotOptimize(notifier->result());
    }
    state.counters["dives"] = log.diveCount;
    state.counters["max_stall_ms"] = worst.wallMs;
    state.counters["max_stall_cpu_ms"] = worst.cpuMs;
}


void BM_StatisticsWarmLoad(benchmark::State& state)
{
    StoredLog& log = storedLog(state.range(0));
    {
        auto fill = ui::StatisticsNotifier::fromDaos(*log.dives, *log.annotations, *log.derived);
        QCoro::waitFor(fill->load());
    }
    Stalls worst;
    for (auto _ : state) {
        auto notifier = ui::StatisticsNotifier::fromDaos(*log.dives, *log.annotations, *log.derived);
        const Stalls stalls = loadMeasuringStalls(*notifier);
        worst = {std::max(worst.wallMs, stalls.wallMs), std::max(worst.cpuMs, stalls.cpuMs)};
        benchmark::DoNotOptimize(notifier->result());
    }
    state.counters["dives"] = log.diveCount;
    state.counters["max_stall_ms"] = worst.wallMs;
    state.counters["max_stall_cpu_ms"] = worst.cpuMs;
    state.counters["us_per_dive"] = benchmark::Counter(static_cast<double>(log.diveCount),
                                                       benchmark::Counter::kIsIterationInvariantRate |
                                                           benchmark::Counter::kInvert);
}

// Each size stored once: its first opening, then its later ones.
BENCHMARK(BM_StatisticsColdLoad)->Arg(1000)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_StatisticsWarmLoad)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StatisticsColdLoad)->Arg(5000)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_StatisticsWarmLoad)->Arg(5000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StatisticsColdLoad)->Arg(20000)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_StatisticsWarmLoad)->Arg(20000)->Unit(benchmark::kMillisecond);

constexpr std::int64_t kLongestLog = 20000;


void BM_StatisticsResultForScope(benchmark::State& state)
{
    StoredLog& log = storedLog(kLongestLog);
    auto notifier = ui::StatisticsNotifier::fromDaos(*log.dives, *log.annotations, *log.derived);
    QCoro::waitFor(notifier->load());
    const int newest = static_cast<int>(notifier->result()->years.front().year);
    const ui::StatsScope scopes[] = {ui::StatsScope::ofYear(newest), ui::StatsScope::ofMonth(newest, 1)};
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(notifier->resultForScope(scopes[i++ % 2]));
    }
}
BENCHMARK(BM_StatisticsResultForScope)->Unit(benchmark::kMicrosecond);

// Last: it leaves the cache empty.
void BM_StatisticsBatchUpsert(benchmark::State& state)
{
    StoredLog& log = storedLog(kLongestLog);
    std::vector<db::DerivedStatsEntry> entries;
    for (int i = 0; i < log.diveCount; ++i)
        entries.push_back({"dive-" + std::to_string(i), 1, analysis::DerivedStats{11.5, 14.0, 1200}});
    for (auto _ : state) {
        log.derived->upsertAll(entries);
    }
    log.clearCache();
    state.SetItemsProcessed(state.iterations() * log.diveCount);
}
BENCHMARK(BM_StatisticsBatchUpsert)->Unit(benchmark::kMillisecond);

} // namespace

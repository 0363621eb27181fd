// The statistics screen's costs: the first opening over a long log (every
// dive decoded, 10,000 dives of 720 samples; the longest event-loop stall is
// reported beside the time), a later opening served from the figure cache,
// the one batch write of the cache, and the result of one year or month.
// KB_BENCH_SMOKE (the CTest smoke run) shrinks the log to 200 dives.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QElapsedTimer>
#include <QTimer>

#include <cmath>
#include <ctime>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "data/db/app_database.h"
#include "data/db/dao/dive_annotations_dao.h"
#include "data/db/dao/dive_dao.h"
#include "data/db/dao/dive_derived_stats_dao.h"
#include "data/db/sync/powersync_database.h"
#include "data/db/sync/session_source.h"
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

int diveCount()
{
    return std::getenv("KB_BENCH_SMOKE") != nullptr ? 200 : 10000;
}

constexpr std::int64_t kSamples = 720;

// A two-hour closed-circuit dive at ten-second samples with sensor noise, so
// the packed columns compress as a real log's do. One dive every 18 hours
// spreads the log over about 20 years.
model::ConvertedDive syntheticDive(std::int64_t number, std::mt19937& random)
{
    std::normal_distribution<float> noise(0.0f, 0.05f);
    model::ConvertedDive converted;
    model::Dive& dive = converted.dive;
    dive.dcSerial = 0xB89641E4;
    dive.dcDiveNumber = number;
    dive.startTime = model::EpochSeconds(std::chrono::seconds(1100000000 + number * 64800));
    dive.endTime = dive.startTime + std::chrono::seconds(kSamples * 10);
    dive.id = model::generateDiveId(dive.dcSerial, number, dive.startTime.time_since_epoch().count());
    dive.duration = std::chrono::seconds(kSamples * 10);
    dive.maxDepth = 30.0 + static_cast<double>(number % 40);
    dive.diveMode = number % 5 == 0 ? model::DiveMode::ocRec : model::DiveMode::cc;
    dive.gfLow = 30;
    dive.gfHigh = 70;
    dive.atmosphericPressureMbar = 1013;
    dive.waterDensity = 1025;
    dive.logVersion = 14;
    dive.dcModel = model::ShearwaterModel::petrel3;
    dive.gasMixes = {model::makeGasMix(10, 50, true), model::makeGasMix(50, 0)};
    dive.sampleIntervalMs = 10000;
    dive.sensorCalibration = {0.0231, 0.0229, 0.0233};

    model::SampleSet& s = converted.samples;
    s.sampleCount = kSamples;
    s.sampleIntervalMs = 10000;
    for (std::int64_t i = 0; i < kSamples; ++i) {
        const float phase = static_cast<float>(i) / static_cast<float>(kSamples);
        const float depth = static_cast<float>(dive.maxDepth) * std::sin(3.14159f * phase) + noise(random);
        s.depth.push_back(depth);
        s.temperature.push_back(12.0f + noise(random));
        s.ppo2.push_back(1.3f + noise(random));
        s.cellMv0.push_back(45.0f + noise(random));
        s.cellMv1.push_back(44.0f + noise(random));
        s.cellMv2.push_back(46.0f + noise(random));
        s.setpoint.push_back(1.3f);
        s.cns.push_back(phase * 0.4f);
        s.decoDepth.push_back(phase > 0.6f ? 6.0f : 0.0f);
        s.decoTime.push_back(phase > 0.6f ? 120 : 0);
        s.tts.push_back(static_cast<std::int32_t>(depth * 2));
        s.gasMixIdx.push_back(0);
        s.status.push_back(1);
    }
    return converted;
}

// One log for every benchmark of the run, stored once.
struct StoredLog {
    StoredLog()
    {
        qtApp();
        dir = std::filesystem::temp_directory_path() / "kb_bench_statistics";
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        app = std::make_unique<db::AppDatabase>(dir / "brinemoor.sqlite");
        (void)app->connection();
        sync = db::openPowerSyncDatabase(dir / "powersync.db");
        dives = std::make_unique<db::DiveDao>(*app, *sync, session);
        annotations = std::make_unique<db::DiveAnnotationsDao>(*sync, session);
        derived = std::make_unique<db::DiveDerivedStatsDao>(*app);
        std::mt19937 random(3);
        std::vector<db::DiveImport> group;
        for (int i = 0; i < diveCount(); ++i) {
            group.push_back({syntheticDive(i, random), 1, {}});
            if (group.size() == 100 || i + 1 == diveCount()) {
                (void)dives->importDives(group);
                group.clear();
            }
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

    std::filesystem::path dir;
    SignedOut session;
    std::unique_ptr<db::AppDatabase> app;
    std::shared_ptr<db::PowerSyncDatabase> sync;
    std::unique_ptr<db::DiveDao> dives;
    std::unique_ptr<db::DiveAnnotationsDao> annotations;
    std::unique_ptr<db::DiveDerivedStatsDao> derived;
};

StoredLog& storedLog()
{
    static StoredLog log;
    return log;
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
    StoredLog& log = storedLog();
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
    state.counters["dives"] = diveCount();
    state.counters["max_stall_ms"] = worst.wallMs;
    state.counters["max_stall_cpu_ms"] = worst.cpuMs;
}
BENCHMARK(BM_StatisticsColdLoad)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_StatisticsWarmLoad(benchmark::State& state)
{
    StoredLog& log = storedLog();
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
    state.counters["dives"] = diveCount();
    state.counters["max_stall_ms"] = worst.wallMs;
    state.counters["max_stall_cpu_ms"] = worst.cpuMs;
}
BENCHMARK(BM_StatisticsWarmLoad)->Unit(benchmark::kMillisecond);

void BM_StatisticsBatchUpsert(benchmark::State& state)
{
    StoredLog& log = storedLog();
    std::vector<db::DerivedStatsEntry> entries;
    for (int i = 0; i < diveCount(); ++i)
        entries.push_back({"dive-" + std::to_string(i), 1, analysis::DerivedStats{11.5, 14.0, 1200}});
    for (auto _ : state) {
        log.derived->upsertAll(entries);
    }
    log.clearCache();
    state.SetItemsProcessed(state.iterations() * diveCount());
}
BENCHMARK(BM_StatisticsBatchUpsert)->Unit(benchmark::kMillisecond);

void BM_StatisticsResultForScope(benchmark::State& state)
{
    StoredLog& log = storedLog();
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

} // namespace

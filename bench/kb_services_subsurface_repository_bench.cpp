// A diver's real-shaped Subsurface repository of 8,000 dives (60 % in trip
// folders of every naming form, same-second pairs, no "Serial" lines,
// ~100 samples a dive, about 70 MB), written by the shared generator and
// committed by git's command line:
//  - BM_SnapshotRead: RemoteSnapshot::read of the working tree; time and the
//    peak resident memory of the read (VmHWM reset just before it).
//  - BM_OneTimeImport: the importer's whole run into fresh database files
//    (clone by local transport, walk, map, store); wall time, peak resident
//    memory, the longest stretch the event loop went without turning, and the
//    closing counts (imported + present + unmappable = folders).
//  - BM_SyncPlanNothingChanged: the first sync's plan right after that
//    import (the snapshot already read, nothing to write): "every_bundle"
//    reads every dive's full bundle, samples and all, then plans (as the
//    sync did before it asked the planner what it needs); "as_synced" is the
//    orchestrator's own planning step. Time, peak resident memory, the dives
//    whose samples were read, the files planned and, for the sync's step,
//    the longest event-loop stall.
//  - BM_Sync: the whole sync (pull, hand-work check, snapshot read, plan,
//    write, stage, commit, push) on a clone of a bare copy of that
//    repository, after the import and a first sync: "nothing_to_do" finds
//    nothing to write; "one_dive" pushes one dive whose notes changed;
//    "hundred_dives" pushes 100 such dives. Wall time, the process's CPU
//    time (every thread), the calls that flush to the disk (fsync,
//    fdatasync, syncfs: counted by wrappers of this program's own around the
//    C library's) and the wall time spent inside them (summed over the
//    threads that flush) of each, several iterations. Durable at git's cost: the
//    sync writing 100 dives takes no more wall time than it did before the
//    sync flushed what it writes (commit 055795d) on the same disk, within
//    10 % (this file builds at that commit too, for the comparison).
// Targets: import under 60 s, every stall under 150 ms, snapshot peak under
// 200 MB. KB_BENCH_SMOKE shrinks the repository to 200 dives.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTimer>

#include <QCoro/QCoroTask>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <atomic>
#include <cerrno>

#include <dlfcn.h>
#include <exception>
#include <string>
#include <vector>

#include "process_measures.h"
#include "data/db/app_database.h"
#include "data/db/dao/dive_annotations_dao.h"
#include "data/db/dao/dive_dao.h"
#include "data/db/dao/equipment_dao.h"
#include "data/db/sync/powersync_database.h"
#include "qt_bench_app.h"
#include "storage_bench_support.h"
#include "support/qt/git_commit_tree.h"
#include "support/subsurface_repo_generator.h"
#include "sync/subsurface_git/remote_snapshot.h"
#include "sync/subsurface_git/subsurface_bootstrap_importer.h"
#include "sync/subsurface_git/subsurface_sync_data_source.h"
#include "sync/subsurface_git/subsurface_sync_orchestrator.h"

namespace {

namespace ss = kb::subsurface;

/// Every flush to the disk of the whole process (libgit2's, Qt's, ours).
std::atomic<std::int64_t> g_repoBenchFlushes{0};
/// The wall time spent inside those flushes, nanoseconds, summed over threads.
std::atomic<std::int64_t> g_repoBenchFlushNs{0};

template <typename Call>
Call realCall(const char* name)
{
    return reinterpret_cast<Call>(::dlsym(RTLD_NEXT, name));
}

std::int64_t repoBenchMonotonicNs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

/// Runs one flush of the C library's, counting it and the time it takes.
/// errno is the flush's own when it returns.
int repoBenchTimedFlush(int (*real)(int), int fd)
{
    ++g_repoBenchFlushes;
    const std::int64_t from = repoBenchMonotonicNs();
    const int result = real(fd);
    const int error = errno;
    g_repoBenchFlushNs += repoBenchMonotonicNs() - from;
    errno = error;
    return result;
}

} // namespace

// The C library's flushes, counted and timed: this program's definitions
// come first for every library it loads.
extern "C" int fsync(int fd)
{
    static const auto real = realCall<int (*)(int)>("fsync");
    return repoBenchTimedFlush(real, fd);
}

extern "C" int fdatasync(int fd)
{
    static const auto real = realCall<int (*)(int)>("fdatasync");
    return repoBenchTimedFlush(real, fd);
}

extern "C" int syncfs(int fd) noexcept
{
    static const auto real = realCall<int (*)(int)>("syncfs");
    return repoBenchTimedFlush(real, fd);
}

namespace {

int repoBenchDiveCount() { return std::getenv("KB_BENCH_SMOKE") != nullptr ? 200 : 8000; }

class RepoBenchCredentials : public ss::SubsurfaceCredentialsSource {
public:
    QCoro::Task<std::optional<ss::SubsurfaceCredentials>> read() override
    {
        std::optional<ss::SubsurfaceCredentials> credentials =
            ss::SubsurfaceCredentials{QStringLiteral("bench@example.com"), QStringLiteral("pw")};
        co_return credentials;
    }
};

struct RepoBenchRemote {
    QString root;
    std::int64_t folders = 0;
    double megabytes = 0;
};

const RepoBenchRemote& repoBenchRemote()
{
    static const RepoBenchRemote remote = [] {
        RepoBenchRemote made;
        const auto root = kb::bench::freshFolder("subsurface_repository_remote");
        kb::test::SubsurfaceRepoSpec spec;
        spec.dives = repoBenchDiveCount();
        spec.samplesPerDive = 100;
        spec.sites = 400;
        const auto written = kb::test::writeSubsurfaceRepository(root, spec);
        made.folders = static_cast<std::int64_t>(written.dives.size());
        made.megabytes = static_cast<double>(written.bytes) / 1e6;
        if (kb::test::commitTreeAsOtherDiver(root, std::chrono::minutes(10)))
            made.root = QString::fromStdString(root.string());
        return made;
    }();
    return remote;
}

/// A size field of /proc/self/status in MB.
double repoBenchStatusMb(const char* field) { return kb::bench::procStatusKb(field) / 1024.0; }

// The one-time importer over the generated remote, storing into `dir`'s
// databases through the given data access objects.
std::shared_ptr<ss::SubsurfaceBootstrapImporter> repoBenchImporter(const RepoBenchRemote& remote,
                                                                   const std::filesystem::path& dir,
                                                                   kb::db::DiveDao& dives,
                                                                   kb::db::DiveAnnotationsDao& annotations)
{
    ss::SubsurfaceRepoFactory factory = [root = remote.root](const QString& localDir, const QString&,
                                                             std::shared_ptr<ss::SubsurfaceCredentialsSource> credentials) {
        return std::make_unique<ss::SubsurfaceRepo>(localDir, root, QStringLiteral("Selkar"),
                                                    QStringLiteral("no-reply@example.invalid"), std::move(credentials));
    };
    return std::make_shared<ss::SubsurfaceBootstrapImporter>(
        std::make_shared<RepoBenchCredentials>(), QString::fromStdString((dir / "clones").string()),
        std::make_shared<ss::DaoBootstrapDataSource>(dives, annotations), ss::SubsurfaceToSelkarMapper{},
        ss::SubsurfaceCloudConfig{QStringLiteral("bench.invalid"), QStringLiteral("no-reply@example.invalid")},
        std::move(factory));
}

/// Runs the importer to its end on this thread's event loop, handing every
/// event to `onEvent`.
template <typename OnEvent>
void repoBenchRunImport(ss::SubsurfaceBootstrapImporter& importer, OnEvent onEvent)
{
    const auto events = importer.import();
    bool finished = false;
    auto consume = [&]() -> QCoro::Task<> {
        for (;;) {
            auto next = events->next();
            std::optional<ss::SubsurfaceBootstrapEvent> event = co_await std::move(next);
            if (!event)
                break;
            onEvent(*event);
        }
        finished = true;
    };
    QCoro::Task<> consumer = consume();
    while (!finished)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
}

/// The application and the generated repository, made on first use; null,
/// with the benchmark told why, when git could not make the repository.
const RepoBenchRemote* repoBenchRemoteFor(benchmark::State& state)
{
    benchApplication<QCoreApplication>();
    const RepoBenchRemote& remote = repoBenchRemote();
    if (remote.root.isEmpty()) {
        state.SkipWithError("could not make the repository with git");
        return nullptr;
    }
    return &remote;
}

void BM_SnapshotRead(benchmark::State& state)
{
    const RepoBenchRemote* generated = repoBenchRemoteFor(state);
    if (generated == nullptr)
        return;
    const RepoBenchRemote& remote = *generated;
    for (auto _ : state) {
        state.PauseTiming();
        kb::bench::resetPeakRss();
        const double before = repoBenchStatusMb("VmRSS:");
        state.ResumeTiming();
        QElapsedTimer clock;
        clock.start();
        auto data = ss::RemoteSnapshot::read(remote.root);
        const qint64 elapsed = clock.elapsed();
        state.PauseTiming();
        state.counters["read_ms"] = static_cast<double>(elapsed);
        state.counters["rss_before_MB"] = before;
        state.counters["peak_rss_MB"] = repoBenchStatusMb("VmHWM:");
        state.counters["keyed_dives"] = static_cast<double>(data.dives.size());
        state.counters["repo_MB"] = remote.megabytes;
        data = {};
        state.ResumeTiming();
    }
}

void BM_OneTimeImport(benchmark::State& state)
{
    const RepoBenchRemote* generated = repoBenchRemoteFor(state);
    if (generated == nullptr)
        return;
    const RepoBenchRemote& remote = *generated;
    for (auto _ : state) {
        state.PauseTiming();
        const std::filesystem::path dir = kb::bench::freshFolder("subsurface_repository_local");
        kb::db::AppDatabase app(dir / "brinemoor.sqlite");
        const auto sync = kb::db::openPowerSyncDatabase(dir / "powersync.db");
        kb::bench::SignedOutBenchSession session;
        kb::db::DiveDao dives(app, *sync, session);
        kb::db::DiveAnnotationsDao annotations(*sync, session);
        auto importer = repoBenchImporter(remote, dir, dives, annotations);
        kb::bench::resetPeakRss();
        const double before = repoBenchStatusMb("VmRSS:");
        state.ResumeTiming();

        kb::bench::EventLoopStallMeter clock;
        clock.start();

        qint64 walkingAt = 0;
        qint64 doneAt = 0;
        std::int64_t progressEvents = 0;
        ss::SubsurfaceBootstrapResult result;
        repoBenchRunImport(*importer, [&](const ss::SubsurfaceBootstrapEvent& event) {
            if (std::holds_alternative<ss::WalkingRepo>(event))
                walkingAt = clock.elapsed();
            else if (std::holds_alternative<ss::ImportingDive>(event))
                ++progressEvents;
            else if (const auto* done = std::get_if<ss::BootstrapDone>(&event)) {
                doneAt = clock.elapsed();
                result = done->result;
            } else if (const auto* failure = std::get_if<ss::BootstrapFailed>(&event)) {
                state.SkipWithError(failure->error->what());
            }
        });
        clock.stop();

        state.PauseTiming();
        state.counters["total_ms"] = static_cast<double>(doneAt);
        state.counters["clone_ms"] = static_cast<double>(walkingAt);
        state.counters["rss_before_MB"] = before;
        state.counters["peak_rss_MB"] = repoBenchStatusMb("VmHWM:");
        state.counters["longest_stall_ms"] = static_cast<double>(clock.longestStallMs());
        state.counters["folders"] = static_cast<double>(remote.folders);
        state.counters["imported"] = static_cast<double>(result.imported);
        state.counters["present"] = static_cast<double>(result.alreadyPresent);
        state.counters["unmappable"] = static_cast<double>(result.unmappable);
        state.counters["progress_events"] = static_cast<double>(progressEvents);
        state.ResumeTiming();
    }
}

/// The application's data source, counting the dives whose samples it reads.
class RepoBenchCountingSource : public ss::DaoSubsurfaceSyncDataSource {
public:
    using DaoSubsurfaceSyncDataSource::DaoSubsurfaceSyncDataSource;
    std::optional<kb::model::SampleSet> getSamples(const std::string& diveId) override
    {
        ++samplesRead;
        return DaoSubsurfaceSyncDataSource::getSamples(diveId);
    }
    std::int64_t samplesRead = 0;
};

/// The generated repository imported once into a local log, and its snapshot.
struct RepoBenchImportedLog {
    std::filesystem::path dir = kb::bench::freshFolder("subsurface_repository_synced");
    kb::db::AppDatabase app{dir / "brinemoor.sqlite"};
    std::shared_ptr<kb::db::PowerSyncDatabase> sync = kb::db::openPowerSyncDatabase(dir / "powersync.db");
    kb::bench::SignedOutBenchSession session;
    kb::db::DiveDao dives{app, *sync, session};
    kb::db::DiveAnnotationsDao annotations{*sync, session};
    kb::db::EquipmentDao equipment{*sync, session};
    std::shared_ptr<const ss::RemoteSnapshotData> snapshot;
    std::int64_t imported = 0;
};

RepoBenchImportedLog* repoBenchImportedLog(const RepoBenchRemote& remote)
{
    static RepoBenchImportedLog* log = [&remote] {
        auto* made = new RepoBenchImportedLog;
        auto importer = repoBenchImporter(remote, made->dir, made->dives, made->annotations);
        repoBenchRunImport(*importer, [made](const ss::SubsurfaceBootstrapEvent& event) {
            if (const auto* done = std::get_if<ss::BootstrapDone>(&event))
                made->imported = done->result.imported;
        });
        made->snapshot = std::make_shared<const ss::RemoteSnapshotData>(ss::RemoteSnapshot::read(remote.root));
        return made;
    }();
    return log;
}

/// Arg 1: the sync's own step; arg 0: every dive's full bundle, then the
/// plan. The sync's step runs first, so its peak is not hidden by the heap
/// the full bundles leave behind.
void BM_SyncPlanNothingChanged(benchmark::State& state)
{
    const RepoBenchRemote* generated = repoBenchRemoteFor(state);
    if (generated == nullptr)
        return;
    const RepoBenchRemote& remote = *generated;
    RepoBenchImportedLog& log = *repoBenchImportedLog(remote);
    if (log.imported != remote.folders) {
        state.SkipWithError("the import did not store every dive");
        return;
    }
    const bool asSynced = state.range(0) == 1;
    state.SetLabel(asSynced ? "as_synced" : "every_bundle");
    for (auto _ : state) {
        state.PauseTiming();
        auto source = std::make_shared<RepoBenchCountingSource>(log.dives, log.annotations, log.equipment);
        auto orchestrator = std::make_shared<ss::SubsurfaceSyncOrchestrator>(
            std::make_shared<RepoBenchCredentials>(), source, QString::fromStdString((log.dir / "sync").string()),
            ss::SubsurfaceCloudConfig{QStringLiteral("bench.invalid"), QStringLiteral("no-reply@example.invalid")});
        kb::bench::resetPeakRss();
        const double before = repoBenchStatusMb("VmRSS:");
        state.ResumeTiming();

        kb::bench::EventLoopStallMeter clock;
        clock.start();
        std::optional<ss::SyncPlan> plan;
        if (asSynced) {
            auto planning = [&]() -> QCoro::Task<> {
                auto step = orchestrator->planLocalDives(log.snapshot);
                plan = co_await std::move(step);
            };
            QCoro::Task<> running = planning();
            while (!plan)
                QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
        } else {
            std::vector<ss::SelkarDiveBundle> bundles;
            const auto computers = source->listAllDiveComputers();
            for (kb::db::Dive& dive : source->getAllDives()) {
                if (auto bundle = ss::SubsurfaceSyncOrchestrator::bundleFor(*source, std::move(dive), computers))
                    bundles.push_back(std::move(*bundle));
            }
            plan = ss::SyncPlanner().plan(bundles, *log.snapshot);
        }
        const qint64 elapsed = clock.elapsed();
        clock.stop();

        state.PauseTiming();
        state.counters["plan_ms"] = static_cast<double>(elapsed);
        state.counters["rss_before_MB"] = before;
        state.counters["peak_rss_MB"] = repoBenchStatusMb("VmHWM:");
        state.counters["peak_growth_MB"] = repoBenchStatusMb("VmHWM:") - before;
        state.counters["samples_read"] = static_cast<double>(source->samplesRead);
        state.counters["files_planned"] = static_cast<double>(plan->fileWrites.size());
        state.counters["unchanged"] = static_cast<double>(plan->stats.unchangedDives);
        if (asSynced)
            state.counters["longest_stall_ms"] = static_cast<double>(clock.longestStallMs());
        state.ResumeTiming();
    }
}

/// The generated repository as a bare remote, imported into a local log and
/// synced once: what every later sync starts from.
struct RepoBenchSyncedLog {
    std::filesystem::path dir = kb::bench::freshFolder("subsurface_repository_sync");
    QString bare;
    kb::db::AppDatabase app{dir / "brinemoor.sqlite"};
    std::shared_ptr<kb::db::PowerSyncDatabase> sync = kb::db::openPowerSyncDatabase(dir / "powersync.db");
    kb::bench::SignedOutBenchSession session;
    kb::db::DiveDao dives{app, *sync, session};
    kb::db::DiveAnnotationsDao annotations{*sync, session};
    kb::db::EquipmentDao equipment{*sync, session};
    std::shared_ptr<ss::SubsurfaceSyncOrchestrator> orchestrator;
    std::string editedDive;
    QString failure;
};

ss::SubsurfaceSyncResult repoBenchSyncNow(ss::SubsurfaceSyncOrchestrator& orchestrator)
{
    std::optional<ss::SubsurfaceSyncResult> result;
    std::exception_ptr error;
    auto syncing = [&]() -> QCoro::Task<> {
        try {
            auto step = orchestrator.syncNow();
            result = co_await std::move(step);
        } catch (...) {
            error = std::current_exception();
        }
    };
    QCoro::Task<> running = syncing();
    while (!result && !error)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
    if (error)
        std::rethrow_exception(error);
    return *result;
}

RepoBenchSyncedLog* repoBenchSyncedLog(const RepoBenchRemote& remote)
{
    static RepoBenchSyncedLog* log = [&remote] {
        auto* made = new RepoBenchSyncedLog;
        made->bare = QString::fromStdString((made->dir / "remote.git").string());
        if (!kb::test::runGitAsOtherDiver({QStringLiteral("clone"), QStringLiteral("--quiet"), QStringLiteral("--bare"),
                                           remote.root, made->bare},
                                          remote.root, std::chrono::minutes(10))) {
            made->failure = QStringLiteral("could not make the bare remote");
            return made;
        }
        ss::SubsurfaceRepoFactory factory = [bare = made->bare](const QString& localDir, const QString&,
                                                                std::shared_ptr<ss::SubsurfaceCredentialsSource> credentials) {
            return std::make_unique<ss::SubsurfaceRepo>(localDir, bare, QStringLiteral("Selkar"),
                                                        QStringLiteral("no-reply@example.invalid"),
                                                        std::move(credentials));
        };
        const ss::SubsurfaceCloudConfig config{QStringLiteral("bench.invalid"),
                                               QStringLiteral("no-reply@example.invalid")};
        auto importer = std::make_shared<ss::SubsurfaceBootstrapImporter>(
            std::make_shared<RepoBenchCredentials>(), QString::fromStdString((made->dir / "clones").string()),
            std::make_shared<ss::DaoBootstrapDataSource>(made->dives, made->annotations),
            ss::SubsurfaceToSelkarMapper{}, config, factory);
        std::int64_t imported = 0;
        repoBenchRunImport(*importer, [&imported](const ss::SubsurfaceBootstrapEvent& event) {
            if (const auto* done = std::get_if<ss::BootstrapDone>(&event))
                imported = done->result.imported;
        });
        if (imported != remote.folders) {
            made->failure = QStringLiteral("the import did not store every dive");
            return made;
        }
        made->orchestrator = std::make_shared<ss::SubsurfaceSyncOrchestrator>(
            std::make_shared<RepoBenchCredentials>(),
            std::make_shared<ss::DaoSubsurfaceSyncDataSource>(made->dives, made->annotations, made->equipment),
            QString::fromStdString((made->dir / "sync").string()), config, factory);
        try {
            const ss::SubsurfaceSyncResult first = repoBenchSyncNow(*made->orchestrator);
            if (first.pushed != 0)
                made->failure = QStringLiteral("the first sync after the import pushed");
        } catch (const std::exception& error) {
            made->failure = QString::fromUtf8(error.what());
        }
        const std::vector<kb::db::Dive> all = made->dives.getAllDives();
        if (!all.empty())
            made->editedDive = all[all.size() / 2].id;
        return made;
    }();
    return log;
}

/// The CPU time the process has used so far, every thread, in seconds.
double repoBenchCpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

/// Arg 0: a sync with nothing to do; arg n: a sync that pushes n dives
/// whose notes changed here.
void BM_Sync(benchmark::State& state)
{
    const RepoBenchRemote* generated = repoBenchRemoteFor(state);
    if (generated == nullptr)
        return;
    RepoBenchSyncedLog& log = *repoBenchSyncedLog(*generated);
    if (!log.failure.isEmpty()) {
        state.SkipWithError(log.failure.toStdString().c_str());
        return;
    }
    const std::int64_t edited = state.range(0);
    state.SetLabel(edited == 0 ? "nothing_to_do" : edited == 1 ? "one_dive" : "hundred_dives");
    std::vector<std::string> editedDives;
    {
        const std::vector<kb::db::Dive> all = log.dives.getAllDives();
        const std::size_t step = std::max<std::size_t>(1, all.size() / 101);
        for (std::size_t i = all.size() / 2; editedDives.size() < static_cast<std::size_t>(edited); i += step)
            editedDives.push_back(all[i % all.size()].id);
        if (edited == 1)
            editedDives = {log.editedDive};
    }
    int edit = 0;
    std::vector<double> seconds;
    std::vector<double> cpu;
    std::vector<double> flushes;
    std::vector<double> flushSeconds;
    for (auto _ : state) {
        state.PauseTiming();
        ++edit;
        for (const std::string& diveId : editedDives) {
            const std::optional<kb::model::DiveAnnotation> current = log.annotations.get(diveId);
            kb::model::DiveAnnotation annotation = current ? *current : kb::model::DiveAnnotation(diveId, {}, {});
            annotation.notes = "Edited here, " + std::to_string(edit);
            log.annotations.upsert(annotation);
        }
        state.ResumeTiming();
        QElapsedTimer clock;
        clock.start();
        const double cpuBefore = repoBenchCpuSeconds();
        const std::int64_t flushesBefore = g_repoBenchFlushes.load();
        const std::int64_t flushNsBefore = g_repoBenchFlushNs.load();
        ss::SubsurfaceSyncResult result;
        try {
            result = repoBenchSyncNow(*log.orchestrator);
        } catch (const std::exception& error) {
            state.SkipWithError(error.what());
            return;
        }
        cpu.push_back(repoBenchCpuSeconds() - cpuBefore);
        flushes.push_back(static_cast<double>(g_repoBenchFlushes.load() - flushesBefore));
        flushSeconds.push_back(static_cast<double>(g_repoBenchFlushNs.load() - flushNsBefore) / 1e9);
        seconds.push_back(static_cast<double>(clock.nsecsElapsed()) / 1e9);
        state.PauseTiming();
        if (result.pushed != edited) {
            state.SkipWithError("the sync did not push what it should");
            return;
        }
        state.ResumeTiming();
    }
    std::sort(seconds.begin(), seconds.end());
    if (!seconds.empty()) {
        state.counters["min_s"] = seconds.front();
        state.counters["median_s"] = seconds[seconds.size() / 2];
        state.counters["max_s"] = seconds.back();
    }
    std::sort(cpu.begin(), cpu.end());
    if (!cpu.empty()) {
        state.counters["cpu_min_s"] = cpu.front();
        state.counters["cpu_median_s"] = cpu[cpu.size() / 2];
    }
    std::sort(flushes.begin(), flushes.end());
    if (!flushes.empty())
        state.counters["flushes_median"] = flushes[flushes.size() / 2];
    std::sort(flushSeconds.begin(), flushSeconds.end());
    if (!flushSeconds.empty())
        state.counters["flush_median_s"] = flushSeconds[flushSeconds.size() / 2];
}

} // namespace

BENCHMARK(BM_SnapshotRead)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_OneTimeImport)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_SyncPlanNothingChanged)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_Sync)->Arg(0)->Arg(1)->Arg(100)->Unit(benchmark::kSecond)->Iterations(5)->UseRealTime();

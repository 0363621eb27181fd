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
// Targets: import under 60 s, every stall under 150 ms, snapshot peak under
// 200 MB. KB_BENCH_SMOKE shrinks the repository to 200 dives.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTimer>

#include <QCoro/QCoroTask>

#include <cstdlib>

#include "process_measures.h"
#include "data/db/app_database.h"
#include "data/db/dao/dive_annotations_dao.h"
#include "data/db/dao/dive_dao.h"
#include "data/db/sync/powersync_database.h"
#include "qt_bench_app.h"
#include "storage_bench_support.h"
#include "support/subsurface_repo_generator.h"
#include "sync/subsurface_git/remote_snapshot.h"
#include "sync/subsurface_git/subsurface_bootstrap_importer.h"

namespace {

namespace ss = kb::subsurface;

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

bool repoBenchGit(const QStringList& arguments, const QString& workdir)
{
    QProcess git;
    git.setWorkingDirectory(workdir);
    git.setProcessChannelMode(QProcess::MergedChannels);
    git.start(QStringLiteral("git"),
              QStringList{QStringLiteral("-c"), QStringLiteral("user.name=Other Diver"), QStringLiteral("-c"),
                          QStringLiteral("user.email=other@example.com"), QStringLiteral("-c"),
                          QStringLiteral("init.defaultBranch=master")} +
                  arguments);
    return git.waitForFinished(600000) && git.exitStatus() == QProcess::NormalExit && git.exitCode() == 0;
}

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
        const QString path = QString::fromStdString(root.string());
        if (repoBenchGit({QStringLiteral("init"), QStringLiteral("--quiet")}, path) &&
            repoBenchGit({QStringLiteral("add"), QStringLiteral("-A")}, path) &&
            repoBenchGit({QStringLiteral("commit"), QStringLiteral("--quiet"), QStringLiteral("-m"),
                          QStringLiteral("log")},
                         path))
            made.root = path;
        return made;
    }();
    return remote;
}

/// A size field of /proc/self/status in MB.
double repoBenchStatusMb(const char* field) { return kb::bench::procStatusKb(field) / 1024.0; }

void BM_SnapshotRead(benchmark::State& state)
{
    benchApplication<QCoreApplication>();
    const RepoBenchRemote& remote = repoBenchRemote();
    if (remote.root.isEmpty()) {
        state.SkipWithError("could not make the repository with git");
        return;
    }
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
    benchApplication<QCoreApplication>();
    const RepoBenchRemote& remote = repoBenchRemote();
    if (remote.root.isEmpty()) {
        state.SkipWithError("could not make the repository with git");
        return;
    }
    for (auto _ : state) {
        state.PauseTiming();
        const std::filesystem::path dir = kb::bench::freshFolder("subsurface_repository_local");
        kb::db::AppDatabase app(dir / "brinemoor.sqlite");
        const auto sync = kb::db::openPowerSyncDatabase(dir / "powersync.db");
        kb::bench::SignedOutBenchSession session;
        kb::db::DiveDao dives(app, *sync, session);
        kb::db::DiveAnnotationsDao annotations(*sync, session);
        ss::SubsurfaceRepoFactory factory = [root = remote.root](
                                                const QString& localDir, const QString&,
                                                std::shared_ptr<ss::SubsurfaceCredentialsSource> credentials) {
            return std::make_unique<ss::SubsurfaceRepo>(localDir, root, QStringLiteral("Selkar"),
                                                        QStringLiteral("no-reply@example.invalid"),
                                                        std::move(credentials));
        };
        auto importer = std::make_shared<ss::SubsurfaceBootstrapImporter>(
            std::make_shared<RepoBenchCredentials>(), QString::fromStdString((dir / "clones").string()),
            std::make_shared<ss::DaoBootstrapDataSource>(dives, annotations), ss::SubsurfaceToSelkarMapper{},
            ss::SubsurfaceCloudConfig{QStringLiteral("bench.invalid"), QStringLiteral("no-reply@example.invalid")},
            std::move(factory));
        kb::bench::resetPeakRss();
        const double before = repoBenchStatusMb("VmRSS:");
        state.ResumeTiming();

        kb::bench::EventLoopStallMeter clock;
        clock.start();

        qint64 walkingAt = 0;
        qint64 doneAt = 0;
        std::int64_t progressEvents = 0;
        ss::SubsurfaceBootstrapResult result;
        const auto events = importer->import();
        bool finished = false;
        auto consume = [&]() -> QCoro::Task<> {
            for (;;) {
                auto next = events->next();
                std::optional<ss::SubsurfaceBootstrapEvent> event = co_await std::move(next);
                if (!event)
                    break;
                if (std::holds_alternative<ss::WalkingRepo>(*event))
                    walkingAt = clock.elapsed();
                else if (std::holds_alternative<ss::ImportingDive>(*event))
                    ++progressEvents;
                else if (const auto* done = std::get_if<ss::BootstrapDone>(&*event)) {
                    doneAt = clock.elapsed();
                    result = done->result;
                } else if (const auto* failure = std::get_if<ss::BootstrapFailed>(&*event)) {
                    state.SkipWithError(failure->error->what());
                }
            }
            finished = true;
        };
        QCoro::Task<> consumer = consume();
        while (!finished)
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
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

} // namespace

BENCHMARK(BM_SnapshotRead)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_OneTimeImport)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

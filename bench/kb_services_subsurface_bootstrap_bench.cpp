// The one-time import of a large Subsurface log: 3,000 dives of 720 ten-second
// samples, a third of them in trip folders, written by our export mapper and
// committed by git's command line, then cloned (local transport), walked,
// mapped and stored into fresh database files as the diver would wait for it.
// Reported: the clone and import phase times, the peak resident memory of the
// run and the longest stretch the event loop went without turning.
// Targets: under 90 s, 600 MB and 150 ms. KB_BENCH_SMOKE shrinks the log to
// 60 dives.
#include <benchmark/benchmark.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTimer>

#include <QCoro/QCoroTask>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>

#include "process_measures.h"
#include "support/qt/git_commit_tree.h"
#include "data/db/app_database.h"
#include "data/db/dao/dive_annotations_dao.h"
#include "data/db/dao/dive_dao.h"
#include "data/db/sync/powersync_database.h"
#include "qt_bench_app.h"
#include "storage_bench_support.h"
#include "sync/subsurface_git/format/subsurface_file.h"
#include "sync/subsurface_git/selkar_to_subsurface_mapper.h"
#include "sync/subsurface_git/subsurface_bootstrap_importer.h"
#include "synthetic_dive.h"

namespace {

using namespace kb::subsurface;

constexpr std::int64_t kSerial = 0x1234abcd;
constexpr std::int64_t kFirstStart = 1577869200; // 2020-01-01T09:00:00Z

bool smoke() { return std::getenv("KB_BENCH_SMOKE") != nullptr; }

// Gives the importer the credentials it asks for. The clone reads a local folder, so the values
// are not checked by a server.
class FixedCredentials : public SubsurfaceCredentialsSource {
public:
    QCoro::Task<std::optional<SubsurfaceCredentials>> read() override
    {
        std::optional<SubsurfaceCredentials> credentials =
            SubsurfaceCredentials{QStringLiteral("bench@example.com"), QStringLiteral("pw")};
        co_return credentials;
    }
};

// The same index gives the same dive in each run. Index 3 is dive number 4, starting 129,600
// seconds after the first, and its id is made from serial, number and start, so the ids differ.
// 7,200 seconds match 720 samples of 10,000 ms.
kb::db::Dive benchDive(std::int64_t index)
{
    kb::db::Dive d;
    d.dcSerial = kSerial;
    d.dcDiveNumber = index + 1;
    d.startTime = kFirstStart + index * 86400 / 2; // two dives a day
    d.id = kb::model::generateDiveId(kSerial, d.dcDiveNumber, d.startTime);
    d.durationSeconds = 7200;
    d.maxDepthMm = 40000;
    d.diveMode = 0;
    d.dcModel = 7;
    d.gfLow = 30;
    d.gfHigh = 70;
    d.atmosphericPressureMbar = 1013;
    d.waterDensity = 1025;
    d.logVersion = 14;
    d.sampleIntervalMs = 10000;
    d.sensorCalibrationJson = "[0.0215,0.0211,0.0209]";
    return d;
}

// Creates missing parent folders first, since opening the stream would not. Binary mode keeps the
// line ends as the serializer wrote them.
void writeText(const QString& path, const std::string& text)
{
    QDir().mkpath(QFileInfo(path).path());
    std::ofstream out(path.toStdString(), std::ios::binary);
    out << text;
}

/// The repository: every third dive inside a trip folder, the rest in day
/// folders; one site per 50 dives. Written straight to disk as it is made.
QString makeRepository(std::int64_t count)
{
    const QString root = QString::fromStdString(kb::bench::freshFolder("subsurface_bootstrap_remote").string());
    // A fixed seed keeps the samples, and with them the size of the clone, the same between runs.
    std::mt19937 random(7);
    const SelkarToSubsurfaceMapper mapper;
    const std::vector mixes{kb::model::makeGasMix(21, 0, true), kb::model::makeGasMix(100, 0)};
    writeText(root + QStringLiteral("/00-Subsurface"), "version 3\n");
    for (std::int64_t i = 0; i < count; ++i) {
        const kb::db::Dive dive = benchDive(i);
        const kb::model::SampleSet samples = kb::bench::noisyCcrSamples(720, 10000, 40.0F, random);
        kb::model::DiveAnnotation annotation(dive.id, kb::model::EpochMillis{}, kb::model::EpochMillis{});
        annotation.notes = "Dive " + std::to_string(i);
        annotation.buddies = {"Kim"};
        // Names and positions repeat after 50 dives, so dives 0, 50 and 100 share "Site 0" at
        // latitude 10.0. In a log of 3,000 dives a site has 60 dives.
        annotation.siteName = "Site " + std::to_string(i % 50);
        annotation.siteLatitude = 10.0 + static_cast<double>(i % 50) / 100;
        annotation.siteLongitude = 20.0;
        const MappedDive mapped = mapper.mapDive(&annotation, {}, dive, mixes, samples, {});
        // A dive normally lies in the folder the mapper chooses for its start time. Every third
        // one is moved down a level, into a trip folder named after the first two characters of
        // the day segment and the trip number: dives 0, 3 and 6 go to Trip0, Trip1 and Trip2. The
        // folder below it joins the old segments with dashes.
        std::vector<std::string> segments = SelkarToSubsurfaceMapper::folderSegments(dive.startTime);
        if (i % 3 == 0)
            segments = {segments[0], segments[1], segments[2].substr(0, 2) + "-Trip" + std::to_string(i / 3),
                        segments[0] + "-" + segments[1] + "-" + segments[2]};
        QString folder = root;
        for (const std::string& segment : segments)
            folder += QLatin1Char('/') + QString::fromStdString(segment);
        writeText(folder + QStringLiteral("/Dive-%1").arg(i + 1), serializeSubsurfaceFile({mapped.diveLines}));
        // This file name is the same for each dive, so two dives in one folder would overwrite
        // each other. The start times, half a day apart, keep the folders distinct.
        writeText(folder + QStringLiteral("/Divecomputer"), serializeSubsurfaceFile({mapped.divecomputerLines}));
        // The first 50 dives cover the 50 sites, so each site file is written once.
        if (i < 50) {
            const auto site = mapper.mapSite(annotation);
            writeText(root + QStringLiteral("/01-Divesites/Site-") + QString::fromStdString(site->hex),
                      serializeSubsurfaceFile({site->lines}));
        }
    }
    // The tree is committed in one go after the last file. On failure the empty path tells the
    // caller that there is no repository.
    if (!kb::test::commitTreeAsOtherDiver(root.toStdString(), std::chrono::minutes(10)))
        return {};
    return root;
}

void BM_Bootstrap(benchmark::State& state)
{
    benchApplication<QCoreApplication>();
    const std::int64_t count = smoke() ? 60 : 3000;
    // Static, so the costly repository is made once per process even if the benchmark function is
    // called again. It is only read from afterwards.
    static const QString remote = makeRepository(count);
    if (remote.isEmpty()) {
        state.SkipWithError("could not make the repository with git");
        return;
    }
    for (auto _ : state) {
        state.PauseTiming();
        // A new folder per iteration holds the databases and the clone, so nothing from an earlier
        // import can shorten this one.
        const std::filesystem::path dir = kb::bench::freshFolder("subsurface_bootstrap_local");
        kb::db::AppDatabase app(dir / "brinemoor.sqlite");
        const auto sync = kb::db::openPowerSyncDatabase(dir / "powersync.db");
        kb::bench::SignedOutBenchSession session;
        kb::db::DiveDao dives(app, *sync, session);
        kb::db::DiveAnnotationsDao annotations(*sync, session);
        // Ignores the remote address the importer passes and clones from the local folder. The
        // path is copied with an initializer because a static variable cannot be captured by name.
        SubsurfaceRepoFactory factory = [remote = remote](const QString& localDir, const QString&,
                                                          std::shared_ptr<SubsurfaceCredentialsSource> credentials) {
            return std::make_unique<SubsurfaceRepo>(localDir, remote, QStringLiteral("Selkar"),
                                                    QStringLiteral("no-reply@example.invalid"), std::move(credentials));
        };
        auto importer = std::make_shared<SubsurfaceBootstrapImporter>(
            std::make_shared<FixedCredentials>(), QString::fromStdString((dir / "clones").string()),
            std::make_shared<DaoBootstrapDataSource>(dives, annotations), SubsurfaceToSelkarMapper{},
            SubsurfaceCloudConfig{QStringLiteral("bench.invalid"), QStringLiteral("no-reply@example.invalid")},
            std::move(factory));
        // Done after the setup, so the peak does not include the memory used to make the
        // repository.
        kb::bench::resetPeakRss();
        state.ResumeTiming();

        // Serves two purposes: the phase times are read from it, and it records the longest gap
        // between turns of the event loop.
        kb::bench::EventLoopStallMeter clock;
        clock.start();

        qint64 cloningAt = 0;
        qint64 walkingAt = 0;
        qint64 doneAt = 0;
        SubsurfaceBootstrapResult result;
        bool failed = false;
        const auto events = importer->import();
        bool finished = false;
        // Reads the importer's events until an empty one marks the end of the stream. The
        // coroutine uses its captures through the lambda object, so that object and the locals it
        // refers to must live until finished is set.
        auto consume = [&]() -> QCoro::Task<> {
            for (;;) {
                auto next = events->next();
                std::optional<SubsurfaceBootstrapEvent> event = co_await std::move(next);
                if (!event)
                    break;
                const qint64 now = clock.elapsed();
                if (std::holds_alternative<CloningRepo>(*event))
                    cloningAt = now;
                else if (std::holds_alternative<WalkingRepo>(*event))
                    walkingAt = now;
                else if (const auto* done = std::get_if<BootstrapDone>(&*event)) {
                    // The result is copied out because the event is gone at the next turn of the
                    // loop.
                    doneAt = now;
                    result = done->result;
                } else if (const auto* failure = std::get_if<BootstrapFailed>(&*event)) {
                    // The loop goes on after a failure, so the stream is read to its end before
                    // the function leaves.
                    failed = true;
                    state.SkipWithError(failure->error->what());
                }
            }
            finished = true;
        };
        // The task starts running here, up to its first wait, and is kept in a variable so that it
        // lives through the loop below.
        QCoro::Task<> consumer = consume();
        // The import and the consumer continue from this thread's event loop, so it must keep
        // turning; the flag is set by the consumer itself.
        while (!finished)
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
        clock.stop();
        // Leaves before the counters, whose phase times would mean nothing without a finished
        // import.
        if (failed)
            return;
        if (result.imported != count)
            state.SkipWithError("not every dive was imported");

        state.PauseTiming();
        // The phases are the gaps between event times. If cloning was reported at 5 ms, walking at
        // 2,005 and done at 12,005, the clone took 2,000 ms, the import 10,000, and the total is
        // 12,005 because it counts from the start of the clock.
        state.counters["clone_ms"] = static_cast<double>(walkingAt - cloningAt);
        state.counters["import_ms"] = static_cast<double>(doneAt - walkingAt);
        state.counters["total_ms"] = static_cast<double>(doneAt);
        // The kernel reports this value in units of 1,024 bytes, while the target is in millions
        // of bytes: 500,000 becomes 512 MB.
        state.counters["peak_rss_MB"] = kb::bench::procStatusKb("VmHWM:") * 1024.0 / 1e6;
        state.counters["longest_stall_ms"] = static_cast<double>(clock.longestStallMs());
        state.counters["dives"] = static_cast<double>(result.imported);
        state.ResumeTiming();
    }
}

} // namespace

// One iteration, measured by wall clock, because much of the wait is disk and git work that CPU
// time would not show.
BENCHMARK(BM_Bootstrap)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

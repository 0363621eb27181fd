// From launching the real keelbright program to its first painted window,
// as the diver waits for it: a first start over an empty data folder, a
// start over a set-up folder without dives, and ones over 5,000 and 20,000
// dives; beside them a bare Qt window (bench/bare_window), the floor a start
// is compared with. The program runs offscreen with its own XDG_DATA_HOME
// and HOME and no backend; KEELBRIGHT_REPORT_FIRST_PAINT makes it write one
// line after its first frame, and KEELBRIGHT_QUIT_AFTER_FIRST_PAINT makes it
// quit once that frame and the dive list's first read are done. Each run
// reports the time to the line (the benchmark's time) and the CPU the whole
// process used from its start to its end ("cpu_ms", user and system).
//
// The program measured is the keelbright built beside this benchmark;
// KB_BENCH_KEELBRIGHT names others instead, as `label=path` entries joined
// with ':' (for example "before=/tmp/keelbright-main:after=build/rel/src/
// keelbright"), so two builds are measured side by side in one run.
// KB_BENCH_SMOKE (the CTest smoke run) shrinks the long log to 50 dives.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <sys/resource.h>

#include "qt_bench_app.h"
#include "storage_bench_support.h"
#include "synthetic_dive.h"

#include "data/app_data_item.h"
#include "data/db/app_database.h"
#include "data/db/dao/dive_annotations_dao.h"
#include "data/db/dao/dive_dao.h"
#include "data/db/sync/powersync_database.h"

namespace {

namespace fs = std::filesystem;

// What the program writes once its first frame is painted.
constexpr char kStartBenchPaintLine[] = "Keelbright first frame painted";
constexpr int kStartBenchLimitMs = 30000;

bool startBenchSmoke() { return std::getenv("KB_BENCH_SMOKE") != nullptr; }
int startBenchLog(int dives) { return startBenchSmoke() ? 50 : dives; }

struct StartBenchProgram {
    std::string label;
    std::string path;
};

fs::path startBenchFolder()
{
    std::error_code error;
    return fs::read_symlink("/proc/self/exe", error).parent_path();
}

/// The bare window built beside this benchmark.
StartBenchProgram startBenchBareWindow()
{
    return {"bare_qt_window", (startBenchFolder() / "kb_bare_qt_window").string()};
}

/// CPU seconds (user and system) of the children waited for so far.
double startBenchChildrenCpu()
{
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
        static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

std::vector<StartBenchProgram> startBenchPrograms()
{
    std::vector<StartBenchProgram> programs;
    if (const char* list = std::getenv("KB_BENCH_KEELBRIGHT"); list && *list) {
        const std::string text(list);
        std::size_t from = 0;
        while (from <= text.size()) {
            const std::size_t end = std::min(text.find(':', from), text.size());
            const std::string entry = text.substr(from, end - from);
            if (const std::size_t eq = entry.find('='); eq != std::string::npos)
                programs.push_back({entry.substr(0, eq), entry.substr(eq + 1)});
            else if (!entry.empty())
                programs.push_back({"keelbright", entry});
            from = end + 1;
        }
        return programs;
    }
    // The build folder's: this benchmark lives in bench/, the program in src/.
    programs.push_back({"keelbright", (startBenchFolder().parent_path() / "src" / "keelbright").string()});
    return programs;
}

/// One XDG_DATA_HOME (and HOME beside it) the program keeps its data in.
struct StartBenchHome {
    fs::path root;
    fs::path dataHome() const { return root / "data"; }
    fs::path home() const { return root / "home"; }
    fs::path dataFolder() const { return dataHome() / "Quillmarsh" / "Keelbright"; }
};

StartBenchHome startBenchFreshHome(const std::string& name)
{
    StartBenchHome made{kb::bench::freshFolder("launch_" + name)};
    fs::create_directories(made.dataHome());
    fs::create_directories(made.home());
    return made;
}

enum class StartBenchOutcome { painted, failed };

/// Launches the program over `where` and gives the time until its line and
/// the CPU the process used in all.
StartBenchOutcome startBenchLaunch(const std::string& program, const StartBenchHome& where, double& seconds,
                                   std::string& problem, double* cpuSeconds = nullptr)
{
    const double cpuBefore = startBenchChildrenCpu();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"KEELBRIGHT_BACKEND_URL", "KEELBRIGHT_BACKEND_KEY", "KEELBRIGHT_SYNC_URL",
                             "KEELBRIGHT_ATTACHMENTS_URL", "KEELBRIGHT_CRASH_DSN", "KEELBRIGHT_FAVICON_URL",
                             "KEELBRIGHT_SIMULATED_DC", "LOCALAPPDATA"})
        environment.remove(QString::fromLatin1(name));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("XDG_DATA_HOME"), QString::fromStdString(where.dataHome().string()));
    environment.insert(QStringLiteral("HOME"), QString::fromStdString(where.home().string()));
    environment.insert(QStringLiteral("KEELBRIGHT_REPORT_FIRST_PAINT"), QStringLiteral("1"));
    environment.insert(QStringLiteral("KEELBRIGHT_QUIT_AFTER_FIRST_PAINT"), QStringLiteral("1"));

    QProcess process;
    process.setProcessEnvironment(environment);
    process.setProgram(QString::fromStdString(program));
    QByteArray output;
    QElapsedTimer clock;
    clock.start();
    process.start();
    bool painted = false;
    while (!painted && clock.elapsed() < kStartBenchLimitMs) {
        if (!process.waitForReadyRead(100) && process.state() == QProcess::NotRunning)
            break;
        output += process.readAllStandardOutput();
        painted = output.contains(kStartBenchPaintLine);
    }
    seconds = static_cast<double>(clock.nsecsElapsed()) / 1e9;
    if (!process.waitForFinished(10000)) {
        process.kill();
        process.waitForFinished(2000);
    }
    if (cpuSeconds)
        *cpuSeconds = startBenchChildrenCpu() - cpuBefore;
    if (painted)
        return StartBenchOutcome::painted;
    problem = "no first frame from " + program + ": " + process.readAllStandardError().right(400).toStdString();
    return StartBenchOutcome::failed;
}

/// Stores `dives` dives with their annotations in the data folder a first
/// start made.
void startBenchStoreLog(const StartBenchHome& where, int dives)
{
    // A program that keeps no data (a bare window to compare with) made none.
    fs::create_directories(where.dataFolder());
    kb::bench::SignedOutBenchSession session;
    kb::db::AppDatabase app(where.dataFolder() / std::string(kb::appDataItemFileName(kb::AppDataItem::appDatabase)));
    auto sync =
        kb::db::openPowerSyncDatabase(where.dataFolder() / kb::appDataItemFileName(kb::AppDataItem::powerSyncDatabase));
    kb::db::DiveDao store(app, *sync, session);
    kb::db::DiveAnnotationsDao annotations(*sync, session);
    std::mt19937 random(11);
    std::vector<kb::db::DiveImport> group;
    const char* const sites[] = {"Wreck of the Tern", "North Reef", "Blue Hole", "Cathedral"};
    for (int i = 0; i < dives; ++i) {
        kb::model::ConvertedDive dive = kb::bench::syntheticCcrDive(
            {.number = i + 1, .samples = 360, .startEpochSeconds = 1400000000 + i * 64800LL}, random);
        kb::model::DiveAnnotation annotation(dive.dive.id,
                                             kb::model::EpochMillis(std::chrono::milliseconds(1700000000000)),
                                             kb::model::EpochMillis(std::chrono::milliseconds(1700000000000)));
        annotation.siteName = sites[i % 4];
        annotation.buddies = {"Sam", "Kim"};
        group.push_back({std::move(dive), 1, {}});
        if (group.size() == 200 || i + 1 == dives) {
            (void)store.importDives(group);
            group.clear();
        }
        annotations.upsert(annotation);
    }
}

/// A data folder as a previous run left it: the program started once over
/// it, then (for a log) `dives` dives with their annotations stored. The log
/// is stored once per run and copied for every program measured.
StartBenchHome startBenchSetUpHome(const std::string& program, const std::string& name, int dives)
{
    static std::map<int, StartBenchHome> stored;
    StartBenchHome where = startBenchFreshHome(name);
    double ignored = 0;
    std::string problem;
    if (dives > 0 && stored.count(dives)) {
        fs::copy(stored[dives].dataHome(), where.dataHome(), fs::copy_options::recursive);
    } else if (dives > 0) {
        StartBenchHome log = startBenchFreshHome("log_" + std::to_string(dives));
        if (startBenchLaunch(program, log, ignored, problem) != StartBenchOutcome::painted)
            return where;
        startBenchStoreLog(log, dives);
        stored[dives] = log;
        fs::copy(log.dataHome(), where.dataHome(), fs::copy_options::recursive);
    }
    // The program's own first start over the folder (for a log: the start
    // after the import), so the measured starts are all later ones.
    (void)startBenchLaunch(program, where, ignored, problem);
    return where;
}

enum class StartBenchCase { firstStart, setUp };

void BM_LaunchToFirstPaint(benchmark::State& state, StartBenchProgram program, StartBenchCase which, int dives)
{
    benchApplication<QCoreApplication>();
    if (!fs::exists(program.path)) {
        state.SkipWithError(("no program at " + program.path).c_str());
        return;
    }
    StartBenchHome where;
    if (which != StartBenchCase::firstStart)
        where = startBenchSetUpHome(program.path, program.label + "_" + std::to_string(dives), dives);
    double cpu = 0;
    for (auto _ : state) {
        if (which == StartBenchCase::firstStart)
            where = startBenchFreshHome(program.label + "_first");
        double seconds = 0;
        double cpuSeconds = 0;
        std::string problem;
        if (startBenchLaunch(program.path, where, seconds, problem, &cpuSeconds) != StartBenchOutcome::painted) {
            state.SkipWithError(problem.c_str());
            break;
        }
        state.SetIterationTime(seconds);
        cpu += cpuSeconds;
    }
    state.counters["dives"] = dives;
    state.counters["cpu_ms"] = benchmark::Counter(cpu * 1000, benchmark::Counter::kAvgIterations);
}

void startBenchRegister(const StartBenchProgram& program, const std::string& name, StartBenchCase which, int dives)
{
    benchmark::RegisterBenchmark(("BM_LaunchToFirstPaint/" + program.label + "/" + name).c_str(), BM_LaunchToFirstPaint,
                                 program, which, dives)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
}

// Registered at load time: the programs come from the environment.
const bool kStartBenchRegistered = [] {
    startBenchRegister(startBenchBareWindow(), "window", StartBenchCase::firstStart, 0);
    for (const StartBenchProgram& program : startBenchPrograms()) {
        startBenchRegister(program, "first_start", StartBenchCase::firstStart, 0);
        startBenchRegister(program, "no_dives", StartBenchCase::setUp, 0);
        startBenchRegister(program, "dives_5000", StartBenchCase::setUp, startBenchLog(5000));
        startBenchRegister(program, "long_log", StartBenchCase::setUp, startBenchLog(20000));
    }
    return true;
}();

} // namespace

/*
 * Locates the per-user data folder, moves older files out of Documents and turns the outcome into
 * one immutable set of paths. resolveAppDataPaths drives this: it takes the target folder from the
 * environment, looks up Documents, then either just creates the target or runs a migration whose
 * report decides the folder of each item. appDataPaths wraps that in AppDataPathsOnce, so the work
 * runs on one worker thread and callers share its future. An error thrown while resolving there
 * surfaces through the future, not from get() itself.
 */
#include "data/app_data_paths.h"
#include "data/app_data_paths_once.h"

#include <QProcessEnvironment>
#include <QPromise>
#include <QStandardPaths>

#include <exception>
#include <stdexcept>
#include <utility>

#include "util/debug_log.h"

namespace fs = std::filesystem;

namespace kb {
namespace {

constexpr std::string_view kMakerFolder = "Quillmarsh";
constexpr std::string_view kAppFolder = "Keelbright";
constexpr std::string_view kPreviousLogSuffix = ".prev";

} // namespace

AppDataLocation appDataLocationFor(const AppEnvironment& environment)
{
    const auto it = environment.find("LOCALAPPDATA");
    // An empty value is refused like a missing one, because joining onto an empty path would give
    // a folder relative to the current directory.
    if (it == environment.end() || it->second.empty())
        throw std::runtime_error("LOCALAPPDATA is not set");
    return AppDataLocation{fs::path(it->second) / kMakerFolder / kAppFolder};
}

// ---------------------------------------------------------------------------

AppDataPaths::AppDataPaths(const std::function<fs::path(AppDataItem)>& folderFor,
                           std::optional<AppDataMigrationReport> migration)
    : m_migration(std::move(migration))
{
    const auto pathOf = [&](AppDataItem item) { return folderFor(item) / appDataItemFileName(item); };
    m_appDatabaseFile = pathOf(AppDataItem::appDatabase);
    m_syncDatabaseFile = pathOf(AppDataItem::powerSyncDatabase);
    m_subsurfaceCloneFolder = pathOf(AppDataItem::subsurfaceClone);
    m_bleDebugLogFile = pathOf(AppDataItem::bleDebugLog);
    m_previousBleDebugLogFile = m_bleDebugLogFile;
    // Operator += extends the last path component, so a log named x.log gets x.log.prev beside it;
    // operator /= would make a child path below the log.
    m_previousBleDebugLogFile += kPreviousLogSuffix;
}

AppDataPaths AppDataPaths::inFolder(const fs::path& folder)
{
    return AppDataPaths([&](AppDataItem) { return folder; }, std::nullopt);
}

AppDataPaths AppDataPaths::fromMigration(AppDataMigrationReport report)
{
    // Read the folders before the report is moved into the result.
    std::map<AppDataItem, fs::path> folders;
    for (const auto item : kAppDataItems)
        folders[item] = report.folderFor(item);
    // at() throws for an item that kAppDataItems does not list, where operator[] would quietly
    // yield an empty folder and so a relative path.
    return AppDataPaths([&](AppDataItem item) { return folders.at(item); }, std::move(report));
}

std::optional<std::string> appDataMoveProblemMessage(const AppDataPaths& paths)
{
    if (!paths.migration())
        return std::nullopt;
    const auto problems = paths.migration()->problems();
    if (problems.empty())
        return std::nullopt;
    std::string message = "App data not fully moved out of Documents: ";
    // The separator goes before each problem except the first, so problems a and b end the message
    // with "a; b".
    for (std::size_t i = 0; i < problems.size(); ++i)
        message += (i == 0 ? "" : "; ") + problems[i];
    return message;
}

// ---------------------------------------------------------------------------

std::optional<fs::path> documentsKnownFolder()
{
    const auto location = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (location.isEmpty())
        return std::nullopt;
    const fs::path folder(location.toStdString());
    std::error_code ec;
    const auto status = fs::status(folder, ec);
    // Must come before the check of ec: a missing path can set ec as well, and would then throw
    // instead of counting as no folder.
    if (status.type() == fs::file_type::not_found)
        return std::nullopt;
    if (ec)
        throw fs::filesystem_error("cannot look up the Documents folder", folder, ec);
    if (status.type() != fs::file_type::directory)
        return std::nullopt;
    return folder;
}

AppEnvironment processEnvironment()
{
    AppEnvironment environment;
    const auto system = QProcessEnvironment::systemEnvironment();
    for (const auto& name : system.keys())
        environment[name.toStdString()] = system.value(name).toStdString();
    return environment;
}

AppDataPaths resolveAppDataPaths(const AppEnvironment& environment, AppDataResolveOptions options)
{
    // Options is a by-value copy, so filling the gaps leaves the caller's object alone. The
    // sleeper gets no default here and reaches the migration as given.
    if (!options.documentsFolder)
        options.documentsFolder = documentsKnownFolder;
    if (!options.fileOps)
        options.fileOps = std::make_shared<LocalAppDataFileOps>();
    if (!options.debugLog)
        options.debugLog = util::debugLog;

    // Runs first, so an unset LOCALAPPDATA throws before Documents is looked up or a folder is
    // created.
    const auto location = appDataLocationFor(environment);
    const auto documents = options.documentsFolder();
    if (!documents) {
        // The migration is skipped on this path, so the data folder has to be created here.
        options.fileOps->createFolders(location.folder);
        return AppDataPaths::inFolder(location.folder);
    }

    AppDataMigration migration(*documents, location.folder, kAppDataRenameRetryDelays, options.fileOps,
                               options.sleeper);
    auto report = migration.run();
    for (const auto& problem : report.problems())
        options.debugLog("App data folder: " + problem);
    return AppDataPaths::fromMigration(std::move(report));
}

// ---------------------------------------------------------------------------

AppDataPathsOnce::AppDataPathsOnce(std::function<AppDataPaths()> resolve)
    : m_resolve(std::move(resolve))
{
}

AppDataPathsOnce::~AppDataPathsOnce()
{
    // The thread is joinable only if get() started it. Destroying a joinable std::thread would
    // terminate the process.
    if (m_worker.joinable())
        m_worker.join();
}

QFuture<AppDataPathsPtr> AppDataPathsOnce::get()
{
    // Two first callers could otherwise both start a worker. The lock covers only the start, not
    // the resolution, so later callers get the unfinished future at once.
    std::lock_guard lock(m_mutex);
    if (m_future)
        return *m_future;

    QPromise<AppDataPathsPtr> promise;
    m_future = promise.future();
    promise.start();
    // The move may wait for files held by a closing process; off the calling
    // (UI) thread, the event loop keeps running meanwhile.
    m_worker = std::thread([promise = std::move(promise), resolve = m_resolve]() mutable {
        // An exception leaving a thread function would terminate the process, so it is stored in
        // the promise and reaches whoever reads the future.
        try {
            promise.addResult(std::make_shared<const AppDataPaths>(resolve()));
        } catch (...) {
            promise.setException(std::current_exception());
        }
        promise.finish();
    });
    return *m_future;
}

QFuture<AppDataPathsPtr> appDataPaths()
{
    // Initialising a function-local static is thread-safe, so concurrent first calls share one
    // object. The environment is read on the worker, when the resolution runs.
    static AppDataPathsOnce once([] { return resolveAppDataPaths(processEnvironment()); });
    return once.get();
}

} // namespace kb

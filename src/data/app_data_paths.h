// Where every file of the application lives. The paths are resolved once per
// process; resolving also moves data that older installations left in the
// Documents folder, so it must finish before any database is opened.
#pragma once

#include <QFuture>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "data/app_data_migration.h"

namespace kb {

/// The process environment as name -> value.
using AppEnvironment = std::map<std::string, std::string>;

struct AppDataLocation {
    std::filesystem::path folder;
};

/// The data folder: LOCALAPPDATA joined with "Quillmarsh" and "Keelbright".
/// Pure. Throws std::runtime_error("LOCALAPPDATA is not set") when the
/// variable is missing or empty; on Linux the platform layer supplies the
/// XDG data home before this runs (see platform/local_app_data.h).
[[nodiscard]] AppDataLocation appDataLocationFor(const AppEnvironment& environment);

/// The resolved paths; immutable. After a move an item may still lie in the
/// Documents folder (its move failed), so the paths can point into both.
class AppDataPaths {
public:
    /// Every item directly inside `folder`; no move report.
    [[nodiscard]] static AppDataPaths inFolder(const std::filesystem::path& folder);
    /// Every item inside the folder the report names for it; the report is kept.
    [[nodiscard]] static AppDataPaths fromMigration(AppDataMigrationReport report);

    [[nodiscard]] const std::filesystem::path& appDatabaseFile() const { return m_appDatabaseFile; }
    [[nodiscard]] const std::filesystem::path& syncDatabaseFile() const { return m_syncDatabaseFile; }
    [[nodiscard]] const std::filesystem::path& subsurfaceCloneFolder() const { return m_subsurfaceCloneFolder; }
    [[nodiscard]] const std::filesystem::path& bleDebugLogFile() const { return m_bleDebugLogFile; }
    /// Always the debug log path with ".prev" appended, in the same folder.
    [[nodiscard]] const std::filesystem::path& previousBleDebugLogFile() const { return m_previousBleDebugLogFile; }
    /// The report of the move when one was attempted.
    [[nodiscard]] const std::optional<AppDataMigrationReport>& migration() const { return m_migration; }

private:
    AppDataPaths(const std::function<std::filesystem::path(AppDataItem)>& folderFor,
                 std::optional<AppDataMigrationReport> migration);

    std::filesystem::path m_appDatabaseFile;
    std::filesystem::path m_syncDatabaseFile;
    std::filesystem::path m_subsurfaceCloneFolder;
    std::filesystem::path m_bleDebugLogFile;
    std::filesystem::path m_previousBleDebugLogFile;
    std::optional<AppDataMigrationReport> m_migration;
};

/// The one crash-report message start-up sends about the move:
/// "App data not fully moved out of Documents: " and the problems joined
/// with "; "; none when there was no move or no problem.
[[nodiscard]] std::optional<std::string> appDataMoveProblemMessage(const AppDataPaths& paths);

/// What resolving needs from the outside world; every empty member takes the
/// real one.
struct AppDataResolveOptions {
    /// The user's Documents folder, or none when it does not exist.
    std::function<std::optional<std::filesystem::path>()> documentsFolder;
    std::shared_ptr<AppDataFileOps> fileOps;
    AppDataSleeper sleeper;
    std::function<void(std::string_view line)> debugLog;
};

/// Locates the data folder and, when there is a Documents folder, moves older
/// files in from it (each problem also written as the debug line
/// "App data folder: " + problem); otherwise just creates the data folder.
/// Throws what locating, the Documents lookup, creating the folder or an
/// unrecoverable move throw.
[[nodiscard]] AppDataPaths resolveAppDataPaths(const AppEnvironment& environment, AppDataResolveOptions options = {});

/// The platform's Documents known folder; none when it does not exist as a
/// folder. Throws std::filesystem::filesystem_error when it cannot tell.
[[nodiscard]] std::optional<std::filesystem::path> documentsKnownFolder();

/// A snapshot of this process's environment.
[[nodiscard]] AppEnvironment processEnvironment();

using AppDataPathsPtr = std::shared_ptr<const AppDataPaths>;

/// The paths of this process, resolved from the process environment on first
/// use. Every caller (start-up, the sync database, the debug logger, the
/// Subsurface set-up) gets the same object or the same failure.
[[nodiscard]] QFuture<AppDataPathsPtr> appDataPaths();

} // namespace kb

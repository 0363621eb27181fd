#include "data/app_data_migration.h"

#include <stdexcept>
#include <thread>
#include <utility>

namespace fs = std::filesystem;

namespace kb {
namespace {

constexpr std::string_view kMigratingSuffix = ".migrating";

std::string migratingName(const std::string& name) { return name + std::string(kMigratingSuffix); }

std::string errorNote(const std::optional<fs::filesystem_error>& error)
{
    if (!error)
        return {};
    if (const auto number = osErrorNumber(error->code()))
        return " (OS error " + std::to_string(*number) + ")";
    return " (filesystem_error)";
}

/// Companion names followed by the item's own name.
std::vector<std::string> allNames(AppDataItem item)
{
    auto names = appDataItemCompanionNames(item);
    names.emplace_back(appDataItemFileName(item));
    return names;
}

std::string composeExceptionText(const std::string& message, const fs::filesystem_error& cause)
{
    return "AppDataMigrationException: " + message + " (" + cause.what() + ")";
}

fs::path normalisedFolder(const fs::path& folder)
{
    std::error_code ec;
    auto path = fs::absolute(folder, ec);
    if (ec)
        path = folder;
    path = path.lexically_normal();
    // "/a/b/" and "/a/b" are the same folder.
    if (!path.has_filename() && path.has_relative_path())
        path = path.parent_path();
    return path;
}

} // namespace

// ---------------------------------------------------------------------------

AppDataMigrationReport::AppDataMigrationReport(std::map<AppDataItem, AppDataItemOutcome> outcomes)
    : m_outcomes(std::move(outcomes))
{
    for (const auto item : kAppDataItems) {
        if (!m_outcomes.contains(item))
            throw std::invalid_argument("AppDataMigrationReport needs an outcome for every item");
    }
}

std::vector<std::string> AppDataMigrationReport::problems() const
{
    std::vector<std::string> out;
    for (const auto& [item, outcome] : m_outcomes) {
        std::string problem;
        switch (outcome.status) {
        case AppDataMoveStatus::notInDocuments:
            continue;
        case AppDataMoveStatus::moved:
            if (!outcome.error)
                continue;
            problem = "moved, but the original in Documents could not be removed" + errorNote(outcome.error);
            break;
        case AppDataMoveStatus::inBothFolders:
            problem = "also in Documents; using the data folder and leaving Documents alone";
            break;
        case AppDataMoveStatus::keptInDocuments:
            problem = "still in Documents" + (outcome.reason ? "; " + *outcome.reason : std::string()) +
                errorNote(outcome.error);
            break;
        }
        out.push_back(std::string(appDataItemName(item)) + ": " + problem);
    }
    return out;
}

// ---------------------------------------------------------------------------

AppDataMigrationException::AppDataMigrationException(std::string message, fs::filesystem_error cause)
    : std::runtime_error(composeExceptionText(message, cause))
    , m_message(std::move(message))
    , m_cause(std::move(cause))
{
}

// ---------------------------------------------------------------------------

bool isSameFolder(const fs::path& a, const fs::path& b)
{
    if (normalisedFolder(a) == normalisedFolder(b))
        return true;
    std::error_code ec;
    const bool same = fs::equivalent(a, b, ec);
    return !ec && same;
}

AppDataMigration::AppDataMigration(fs::path documentsFolder, fs::path dataFolder,
                                   std::vector<std::chrono::milliseconds> retryDelays,
                                   std::shared_ptr<AppDataFileOps> fileOps, AppDataSleeper sleeper)
    : m_documentsFolder(std::move(documentsFolder))
    , m_dataFolder(std::move(dataFolder))
    , m_retryDelays(std::move(retryDelays))
    , m_fileOps(std::move(fileOps))
    , m_sleeper(std::move(sleeper))
{
    if (!m_fileOps)
        throw std::invalid_argument("AppDataMigration needs file operations");
    if (!m_sleeper)
        m_sleeper = [](std::chrono::milliseconds wait) { std::this_thread::sleep_for(wait); };
}

AppDataMigrationReport AppDataMigration::run()
{
    std::map<AppDataItem, AppDataItemOutcome> outcomes;
    if (isSameFolder(m_documentsFolder, m_dataFolder)) {
        for (const auto item : kAppDataItems)
            outcomes[item] = {AppDataMoveStatus::notInDocuments, m_dataFolder, std::nullopt};
        return AppDataMigrationReport(std::move(outcomes));
    }
    m_fileOps->createFolders(m_dataFolder);
    for (const auto item : kAppDataItems)
        outcomes[item] = migrate(item);
    return AppDataMigrationReport(std::move(outcomes));
}

AppDataItemOutcome AppDataMigration::migrate(AppDataItem item)
{
    const std::string name(appDataItemFileName(item));
    const AppDataItemOutcome keptInDocuments{AppDataMoveStatus::keptInDocuments, m_documentsFolder, std::nullopt};
    try {
        if (!m_fileOps->exists(inDocuments(name)))
            return {AppDataMoveStatus::notInDocuments, m_dataFolder, std::nullopt};
        if (m_fileOps->exists(inData(name)))
            return {AppDataMoveStatus::inBothFolders, m_dataFolder, std::nullopt};
        if (auto kept = conflict(item))
            return std::move(*kept);
    } catch (const fs::filesystem_error& e) {
        // Cannot tell where the item is: touch nothing and keep using Documents.
        return {AppDataMoveStatus::keptInDocuments, m_documentsFolder, e};
    }

    try {
        moveByRenaming(item);
        return {AppDataMoveStatus::moved, m_dataFolder, std::nullopt};
    } catch (const fs::filesystem_error& e) {
        if (!isDifferentDriveError(e.code()))
            return {AppDataMoveStatus::keptInDocuments, m_documentsFolder, e};
    }

    try {
        auto softError = moveByCopying(item);
        return {AppDataMoveStatus::moved, m_dataFolder, std::move(softError)};
    } catch (const fs::filesystem_error& e) {
        return {AppDataMoveStatus::keptInDocuments, m_documentsFolder, e};
    }
}

std::optional<AppDataItemOutcome> AppDataMigration::conflict(AppDataItem item) const
{
    // A side file of another database beside the moved main file would be
    // taken for its own: SQLite replays a journal or write-ahead log it finds
    // next to a database, and the diver's database would become the other one.
    for (const auto& companion : appDataItemCompanionNames(item)) {
        if (!m_fileOps->exists(inData(companion)))
            continue;
        return AppDataItemOutcome{AppDataMoveStatus::keptInDocuments, m_documentsFolder,
                                  fs::filesystem_error("already in the data folder", inData(companion),
                                                       std::make_error_code(std::errc::file_exists)),
                                  companion + " is already in the data folder"};
    }
    // A link moves as a link: a relative target would then be looked up from
    // the data folder and miss. Such an item keeps working where it is.
    for (const auto& name : allNames(item)) {
        const auto target = m_fileOps->linkTarget(inDocuments(name));
        if (target && target->is_relative())
            return AppDataItemOutcome{AppDataMoveStatus::keptInDocuments, m_documentsFolder, std::nullopt,
                                      name + " is a link to a relative path"};
    }
    return std::nullopt;
}

void AppDataMigration::renameWithRetry(const fs::path& from, const fs::path& to)
{
    for (std::size_t attempt = 0;; ++attempt) {
        try {
            m_fileOps->rename(from, to);
            return;
        } catch (const fs::filesystem_error& e) {
            // Another drive never becomes the same drive by waiting, and a
            // name that is taken stays taken.
            if (isDifferentDriveError(e.code()) || isAlreadyExistsError(e.code()) || attempt >= m_retryDelays.size())
                throw;
        }
        m_sleeper(m_retryDelays[attempt]);
    }
}

void AppDataMigration::moveByRenaming(AppDataItem item)
{
    std::vector<std::string> placed;
    try {
        for (const auto& companion : appDataItemCompanionNames(item)) {
            if (!m_fileOps->exists(inDocuments(companion)))
                continue;
            renameWithRetry(inDocuments(companion), inData(companion));
            placed.push_back(companion);
        }
        const std::string name(appDataItemFileName(item));
        renameWithRetry(inDocuments(name), inData(name));
    } catch (const fs::filesystem_error&) {
        undo(item, placed, PlacedKind::originals);
        throw;
    }
}

std::optional<fs::filesystem_error> AppDataMigration::moveByCopying(AppDataItem item)
{
    std::vector<std::string> names;
    for (const auto& name : allNames(item)) {
        if (m_fileOps->exists(inDocuments(name)))
            names.push_back(name);
    }

    const std::string mainName(appDataItemFileName(item));
    std::vector<std::string> placed;
    try {
        for (const auto& name : names) {
            m_fileOps->remove(inData(migratingName(name)));
            m_fileOps->copy(inDocuments(name), inData(migratingName(name)));
        }
        // Final names only once every copy of the item exists, the main one last.
        for (const auto& name : names) {
            m_fileOps->rename(inData(migratingName(name)), inData(name));
            if (name != mainName)
                placed.push_back(name);
        }
    } catch (const fs::filesystem_error&) {
        undo(item, placed, PlacedKind::copies);
        throw;
    }

    // Main file first: should this stop half-way, Documents no longer holds a
    // main file that a later start could take for an item still to be moved.
    for (auto it = names.rbegin(); it != names.rend(); ++it) {
        try {
            m_fileOps->remove(inDocuments(*it));
        } catch (const fs::filesystem_error& e) {
            return e;
        }
    }
    return std::nullopt;
}

void AppDataMigration::undo(AppDataItem item, const std::vector<std::string>& placedCompanions, PlacedKind kind)
{
    for (const auto& name : allNames(item)) {
        try {
            m_fileOps->remove(inData(migratingName(name)));
        } catch (const fs::filesystem_error&) {
            // A stray temporary name is harmless; the next copy removes it first.
        }
    }
    // Only names this run put in the data folder: anything that was there
    // before belongs to the data folder and is never touched.
    for (const auto& companion : placedCompanions) {
        try {
            // A copy whose original is still in Documents can go; a moved
            // original only ever goes back, never away.
            if (kind == PlacedKind::copies && m_fileOps->exists(inDocuments(companion)))
                m_fileOps->remove(inData(companion));
            else
                renameWithRetry(inData(companion), inDocuments(companion));
        } catch (const fs::filesystem_error& e) {
            throw AppDataMigrationException(
                "Could not undo a partial move of " + std::string(appDataItemName(item)) + ": " + companion +
                    " is in " + m_dataFolder.string() + " while " + std::string(appDataItemFileName(item)) + " is in " +
                    m_documentsFolder.string() + ". Move it back by hand before starting the app again.",
                e);
        }
    }
}

} // namespace kb

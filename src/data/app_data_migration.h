// The one-time move of data that older installations kept directly in the
// Documents folder into the data folder. Runs at every start before any
// database is opened; each item moves with its companions as one unit, and
// nothing already in the data folder is ever overwritten.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "data/app_data_file_ops.h"
#include "data/app_data_item.h"

namespace kb {

enum class AppDataMoveStatus {
    notInDocuments, ///< nothing to move; the item belongs in the data folder
    moved, ///< now in the data folder (an original may be left behind, see the error)
    inBothFolders, ///< in both folders; nothing touched, the data folder wins
    keptInDocuments, ///< the move failed and was undone; still in Documents
};

struct AppDataItemOutcome {
    AppDataItemOutcome() = default;
    AppDataItemOutcome(AppDataMoveStatus status, std::filesystem::path folder,
                       std::optional<std::filesystem::filesystem_error> error = std::nullopt,
                       std::optional<std::string> reason = std::nullopt)
        : status(status)
        , folder(std::move(folder))
        , error(std::move(error))
        , reason(std::move(reason))
    {
    }

    AppDataMoveStatus status = AppDataMoveStatus::notInDocuments;
    std::filesystem::path folder; ///< where the item lives now
    std::optional<std::filesystem::filesystem_error> error;
    /// Why an item that was never touched stayed in Documents, naming the
    /// entry that stopped it, e.g. "brinemoor.sqlite-journal is already in
    /// the data folder".
    std::optional<std::string> reason;
};

class AppDataMigrationReport {
public:
    /// Holds an outcome for every item; missing ones are a programming error.
    explicit AppDataMigrationReport(std::map<AppDataItem, AppDataItemOutcome> outcomes);

    /// Every item, in item order.
    [[nodiscard]] const std::map<AppDataItem, AppDataItemOutcome>& outcomes() const { return m_outcomes; }
    [[nodiscard]] const AppDataItemOutcome& outcome(AppDataItem item) const { return m_outcomes.at(item); }
    [[nodiscard]] const std::filesystem::path& folderFor(AppDataItem item) const { return outcome(item).folder; }

    /// One text per item with a problem, in item order, e.g.
    /// "appDatabase: still in Documents (OS error 16)" or "appDatabase: still
    /// in Documents; brinemoor.sqlite-wal is already in the data folder (OS
    /// error 17)"; empty when all went well.
    [[nodiscard]] std::vector<std::string> problems() const;

private:
    std::map<AppDataItem, AppDataItemOutcome> m_outcomes;
};

/// A partial move that could not be undone: a companion sits in the data
/// folder while its main file is still in Documents. The user must fix it by
/// hand, so the application does not start.
class AppDataMigrationException : public std::runtime_error {
public:
    AppDataMigrationException(std::string message, std::filesystem::filesystem_error cause);

    [[nodiscard]] const std::string& message() const { return m_message; }
    [[nodiscard]] const std::filesystem::filesystem_error& cause() const { return m_cause; }

private:
    std::string m_message;
    std::filesystem::filesystem_error m_cause;
};

using AppDataSleeper = std::function<void(std::chrono::milliseconds)>;

/// The waits between rename attempts: a database still held open by a
/// closing process usually lets go within half a second.
inline const std::vector<std::chrono::milliseconds> kAppDataRenameRetryDelays{std::chrono::milliseconds(100),
                                                                              std::chrono::milliseconds(400)};

class AppDataMigration {
public:
    /// `sleeper` defaults to a blocking sleep of the calling thread.
    AppDataMigration(std::filesystem::path documentsFolder, std::filesystem::path dataFolder,
                     std::vector<std::chrono::milliseconds> retryDelays, std::shared_ptr<AppDataFileOps> fileOps,
                     AppDataSleeper sleeper = {});

    /// Moves every item still in Documents into the data folder (created
    /// here, with missing parents) and reports per item. File-system errors
    /// of single items land in the report; only a failure to create the data
    /// folder (filesystem_error), a failed undo (AppDataMigrationException)
    /// or an error that is no file-system error ends the move.
    [[nodiscard]] AppDataMigrationReport run();

private:
    [[nodiscard]] AppDataItemOutcome migrate(AppDataItem item);
    /// Why the item must stay in Documents untouched, or none when it may move.
    [[nodiscard]] std::optional<AppDataItemOutcome> conflict(AppDataItem item) const;
    void moveByRenaming(AppDataItem item);
    /// Returns the error of a failed delete of an original (the copy stands).
    [[nodiscard]] std::optional<std::filesystem::filesystem_error> moveByCopying(AppDataItem item);
    void renameWithRetry(const std::filesystem::path& from, const std::filesystem::path& to);
    enum class PlacedKind { originals, copies };
    /// Takes back the companions this run placed in the data folder for `item`.
    void undo(AppDataItem item, const std::vector<std::string>& placedCompanions, PlacedKind kind);

    [[nodiscard]] std::filesystem::path inDocuments(const std::string& name) const { return m_documentsFolder / name; }
    [[nodiscard]] std::filesystem::path inData(const std::string& name) const { return m_dataFolder / name; }

    std::filesystem::path m_documentsFolder;
    std::filesystem::path m_dataFolder;
    std::vector<std::chrono::milliseconds> m_retryDelays;
    std::shared_ptr<AppDataFileOps> m_fileOps;
    AppDataSleeper m_sleeper;
};

/// Whether two folder paths name the same folder: the same path after
/// normalising, or the same existing folder reached another way (a link).
[[nodiscard]] bool isSameFolder(const std::filesystem::path& a, const std::filesystem::path& b);

} // namespace kb

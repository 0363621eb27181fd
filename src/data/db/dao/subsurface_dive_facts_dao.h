// What this log and a Subsurface repository last agreed on of each dive's
// own facts (buddies, suit, notes, rating and the rest, and the site its Dive
// file names), and what a write of ours carries that may not have reached the
// remote, as the sync recorded it: one text per dive, no commit ids, kept by
// the repository's remote and branch. The sync tells by it a
// fact the diver edited here (the log no longer holds it) from one
// Subsurface changed (the repository no longer holds it). A table of this
// device alone in the sync database: never uploaded nor replicated.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace kb::db {

class PowerSyncDatabase;
class SyncWriteContext;

struct SubsurfaceDiveFactsRow {
    std::string diveId;
    std::string facts; ///< a JSON object: see DaoSubsurfaceSyncDataSource
    bool operator==(const SubsurfaceDiveFactsRow&) const = default;
};

/// The words naming why the sync cannot keep its record in `table` (missing,
/// a column of `columns` missing, or a column of another's that every row
/// must fill and has no default), or none when it can.
[[nodiscard]] std::optional<std::string> subsurfaceRecordTableProblem(PowerSyncDatabase& sync,
                                                                      const std::string& table,
                                                                      std::initializer_list<const char*> columns);

class SubsurfaceDiveFactsDao {
public:
    explicit SubsurfaceDiveFactsDao(PowerSyncDatabase& sync)
        : m_sync(sync)
    {
    }

    /// The words naming what is wrong with the table's shape (a column
    /// missing, the table gone, a column of another's every row must fill),
    /// or none when the sync can use it.
    [[nodiscard]] std::optional<std::string> shapeProblem();
    /// `repository` is the repository's identity: "remote:", the branch, a
    /// space and the origin's URL without credentials (see
    /// repositoryIdentity() of the sync); an earlier release's rows are under
    /// "git-root:" and the id of the first commit until the sync moves them.
    /// The recorded facts of every dive of it; a row whose dive id or facts
    /// are not text is passed over (known as nothing).
    [[nodiscard]] std::vector<SubsurfaceDiveFactsRow> list(const std::string& repository);
    /// Replaces the recorded facts of the rows' dives, in one write
    /// transaction; other dives keep theirs.
    void remember(const std::string& repository, std::span<const SubsurfaceDiveFactsRow> rows);
    /// As remember, inside a write transaction the caller runs.
    static void rememberIn(SyncWriteContext& tx, const std::string& repository,
                           std::span<const SubsurfaceDiveFactsRow> rows);
    /// Gives the records kept under `from` to `to`, inside a write
    /// transaction the caller runs: a dive `to` has a record of already keeps
    /// its own, and nothing stays under `from`. Gives how many records moved.
    static std::int64_t moveIn(SyncWriteContext& tx, const std::string& from, const std::string& to);
    /// True when a record is kept under a key that starts with `prefix`.
    [[nodiscard]] bool hasKeysStartingWith(const std::string& prefix);

private:
    PowerSyncDatabase& m_sync;
};

} // namespace kb::db

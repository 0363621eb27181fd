// The key the sync keeps its records by (what the log and the repository
// last agreed on of each dive and site) and the move of the records an
// earlier release kept by the repository's first commit to it. A diver who
// rewrites that commit and forces the branch up must not lose them: they
// are moved while the clone still holds the history they were read from,
// before the pull.
#pragma once

#include <QCoro/QCoroTask>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <string>

namespace kb::db {
class PowerSyncDatabase;
}

namespace kb::subsurface {

/// In the application's sync database: the records of `from` (the dives',
/// and the sites' agreed and pending facts) given to `to` in one write
/// transaction; a dive or site `to` has a record of keeps its own. Gives
/// how many moved.
std::int64_t moveRecordsInStore(db::PowerSyncDatabase& sync, const std::string& from, const std::string& to);
/// True when the sync database keeps a record under a first-commit key.
[[nodiscard]] bool hasFirstCommitRecordsInStore(db::PowerSyncDatabase& sync);

/// What the move needs of a data source.
struct RecordKeyStore {
    std::function<bool()> hasFirstCommitRecords;
    std::function<std::int64_t(const std::string& from, const std::string& to)> move;
};

/// Moves the records kept by the first commit of any of `clones` (those
/// holding ".git": the sync's clone and the one-time import's) to
/// `identity` (repositoryIdentity()), each clone read on a worker, only
/// while such records exist. Never fails: a failure is written to the debug
/// log and the records stay where they are for the next sync. Gives how
/// many records moved.
QCoro::Task<std::int64_t> moveFirstCommitRecords(QStringList clones, std::string identity, RecordKeyStore store);

} // namespace kb::subsurface

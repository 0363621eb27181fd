/*
 * Gives records kept under a repository's first commit the key of its remote instead.
 * moveFirstCommitRecords asks the store whether such records exist, reads each clone's
 * first-commit keys on a worker, then has the store move them key by key. It reaches the data only
 * through the two RecordKeyStore callbacks; the two functions before it do the same two jobs on
 * the sync database.
 */
#include "sync/subsurface_git/record_keys.h"

#include "data/db/dao/subsurface_dive_facts_dao.h"
#include "data/db/dao/subsurface_site_facts_dao.h"
#include "data/db/sync/powersync_database.h"
#include "sync/subsurface_git/repository_history.h"
#include "sync/subsurface_git/worker_call.h"
#include "util/debug_log.h"

#include <QFileInfo>

#include <exception>
#include <vector>

namespace kb::subsurface {

std::int64_t moveRecordsInStore(db::PowerSyncDatabase& sync, const std::string& from, const std::string& to)
{
    std::int64_t moved = 0;
    // One transaction: a dive and its site never end under two keys.
    sync.writeTransaction([&](db::SyncWriteContext& tx) {
        // C++ leaves open which of the two moves runs first, so neither may rely on the other.
        moved = db::SubsurfaceDiveFactsDao::moveIn(tx, from, to) + db::SubsurfaceSiteFactsDao::moveIn(tx, from, to);
    });
    return moved;
}

bool hasFirstCommitRecordsInStore(db::PowerSyncDatabase& sync)
{
    const std::string prefix(kFirstCommitKeyPrefix);
    return db::SubsurfaceDiveFactsDao(sync).hasKeysStartingWith(prefix) ||
        db::SubsurfaceSiteFactsDao(sync).hasKeysStartingWith(prefix);
}

// The parameters are taken by value because the coroutine suspends at co_await, when a caller's
// own strings may already be gone.
QCoro::Task<std::int64_t> moveFirstCommitRecords(QStringList clones, std::string identity, RecordKeyStore store)
{
    std::int64_t moved = 0;
    try {
        // Once they are moved the history is never walked for them again.
        if (!store.hasFirstCommitRecords())
            co_return 0;
    } catch (const std::exception& error) {
        util::debugLog(std::string("Subsurface sync: moving the records kept by the first commit failed: ") +
                       error.what());
        co_return 0;
    }
    for (const QString& clone : clones) {
        // Only a ".git" directory counts, so a path without a clone is passed over silently.
        if (!QFileInfo(clone + QStringLiteral("/.git")).isDir())
            continue;
        std::vector<std::string> keys;
        try {
            // The worker gets its own copy of the path through the capture.
            auto reading = runOnWorker([clone] { return firstCommitIdentities(clone); });
            keys = co_await std::move(reading);
        } catch (const std::exception& error) {
            util::debugLog("Subsurface sync: reading the first commit of " + clone.toStdString() +
                           " failed: " + error.what());
            continue;
        }
        for (const std::string& key : keys) {
            // Each key has its own try, so one failed move neither stops the remaining keys nor
            // loses the count so far.
            try {
                moved += store.move(key, identity);
            } catch (const std::exception& error) {
                util::debugLog("Subsurface sync: moving the records kept by " + key + " failed: " + error.what());
            }
        }
    }
    if (moved > 0)
        util::debugLog("Subsurface sync: moved " + std::to_string(moved) +
                       " records kept by the first commit to the repository's remote");
    co_return moved;
}

} // namespace kb::subsurface

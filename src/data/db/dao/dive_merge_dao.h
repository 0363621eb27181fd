// Merge groups of dives: the dive list shows the live members of one group as
// a single entry. One row per member dive in the synced table
// dive_merge_links, keyed by the dive id.
#pragma once

#include <memory>
#include <span>
#include <utility>
#include <string>
#include <vector>

#include "data/db/dao/synced_row_rules.h"
#include "data/db/sync/synced_row_ids.h"

namespace kb::db {

class PowerSyncDatabase;
class SessionSource;
class SyncWatch;

/// One live member of a merge group.
struct MergeLink {
    std::string id; ///< the member dive's id
    std::string groupId;

    bool operator==(const MergeLink&) const = default;
};

/// The group id of a set of dives: the first 32 hexadecimal digits of the
/// SHA-256 of "merge:" and the ids sorted ascending, joined by ":". The same
/// set gives the same id in any order. Throws
/// std::invalid_argument("diveIds must not be empty").
[[nodiscard]] inline std::string generateMergeGroupId(std::vector<std::string> diveIds)
{
    return mergeGroupId(std::move(diveIds));
}

class DiveMergeDao {
public:
    DiveMergeDao(PowerSyncDatabase& sync, const SessionSource& session, EpochMsClock nowMs = {});

    /// Puts the dives in one group and returns its id. A dive that was in
    /// another group moves to this one; a link removed by unmerge is revived
    /// (version raised, sync status back to synced). Everything runs in one
    /// write transaction, the lookup of existing links chunked by 500 ids.
    /// An id named twice counts once. Throws
    /// std::invalid_argument("diveIds must not be empty") and writes nothing
    /// for an empty list.
    std::string mergeDives(std::span<const std::string> diveIds);

    /// Soft-deletes the live links of the group in one statement, raising
    /// each one's version; owner_id is left as it was. An unknown group, or
    /// one already split, changes nothing.
    void unmerge(const std::string& groupId);

    /// The live links. Throws ColumnTypeError for a live row whose id or
    /// group_id is not a text.
    [[nodiscard]] std::vector<MergeLink> getActiveLinks();

    /// The change signal of dive_merge_links: a new watch per call.
    [[nodiscard]] std::unique_ptr<SyncWatch> watchChanges();

private:
    PowerSyncDatabase& m_sync;
    const SessionSource& m_session;
    EpochMsClock m_nowMs;
};

} // namespace kb::db

/*
 * Keeps track of which dives are merged, with one link row per dive whose id is the dive's own and
 * whose group_id names the group. A dive can thus belong to one group at a time. Unmerging only
 * marks the links deleted, and a later merge takes the same rows up again.
 */
#include "data/db/dao/dive_merge_dao.h"

#include <set>
#include <stdexcept>
#include <utility>

#include "data/db/sync/powersync_database.h"
#include "data/db/sync/session_source.h"

namespace kb::db {

DiveMergeDao::DiveMergeDao(PowerSyncDatabase& sync, const SessionSource& session, EpochMsClock nowMs)
    : m_sync(sync)
    , m_session(session)
    , m_nowMs(orSystemClock(std::move(nowMs)))
{
}

std::string DiveMergeDao::mergeDives(std::span<const std::string> diveIds)
{
    if (diveIds.empty()) {
        throw std::invalid_argument("diveIds must not be empty");
    }
    // A second mention of a dive would insert its row twice inside the
    // transaction and fail it; the group is the set of dives named.
    std::vector<std::string> ids;
    std::set<std::string, std::less<>> seen;
    for (const std::string& id : diveIds) {
        // insert reports whether the id was new, so the first mention keeps its place: a, b, a
        // becomes a, b.
        if (seen.insert(id).second) {
            ids.push_back(id);
        }
    }
    const std::string groupId = generateMergeGroupId(ids);
    const std::int64_t nowMs = m_nowMs();

    m_sync.writeTransaction([&](SyncWriteContext& tx) {
        std::set<std::string, std::less<>> linked;
        forEachIdChunk(ids, [&](std::span<const std::string> chunk) {
            // Deleted links are looked up as well. Their rows still occupy the id, so a dive that
            // was unmerged before needs an update, not an insert.
            const std::string sql =
                "SELECT id FROM dive_merge_links WHERE id IN (" + placeholderList(chunk.size()) + ")";
            for (const SqlRow& row : tx.getAll(sql, idArgs(chunk))) {
                linked.insert(row.text("id"));
            }
        });
        for (const std::string& id : ids) {
            if (!linked.contains(id)) {
                tx.execute("INSERT INTO dive_merge_links (id, owner_id, group_id, created_at, updated_at, "
                           "deleted_at, version, sync_status) VALUES (?, ?, ?, ?, ?, NULL, 1, 0)",
                           {id, ownerIdValue(m_session), groupId, nowMs, nowMs});
            } else {
                // Also moves a dive out of a group it is still in. If a and b share a group and b
                // is merged with c, a keeps its old group_id and stays there alone.
                tx.execute("UPDATE dive_merge_links SET group_id = ?, owner_id = ?, deleted_at = NULL, "
                           "updated_at = ?, version = COALESCE(version, 0) + 1, sync_status = 0 WHERE id = ?",
                           {groupId, ownerIdValue(m_session), nowMs, id});
            }
        }
    });
    return groupId;
}

void DiveMergeDao::unmerge(const std::string& groupId)
{
    const std::int64_t nowMs = m_nowMs();
    // Links deleted earlier are left out and keep their deletion time and version. An unknown
    // group matches no row and changes nothing.
    m_sync.execute("UPDATE dive_merge_links SET deleted_at = ?, updated_at = ?, version = COALESCE(version, 0) + 1 "
                   "WHERE group_id = ? AND deleted_at IS NULL",
                   {nowMs, nowMs, groupId});
}

std::vector<MergeLink> DiveMergeDao::getActiveLinks()
{
    std::vector<MergeLink> links;
    for (const SqlRow& row : m_sync.getAll("SELECT id, group_id FROM dive_merge_links WHERE deleted_at IS NULL")) {
        links.push_back(MergeLink{row.text("id"), row.text("group_id")});
    }
    return links;
}

std::unique_ptr<SyncWatch> DiveMergeDao::watchChanges() { return db::watchChanges(m_sync, "dive_merge_links"); }

} // namespace kb::db

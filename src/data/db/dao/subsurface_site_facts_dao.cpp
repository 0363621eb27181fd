/*
 * Stores the name and position of each site under a repository key, in one table that holds two
 * sets of rows: the agreed facts under the key itself and the pending ones under a key derived
 * from it. put and moveKey handle a single key inside a transaction already open, and the public
 * methods choose the keys. record changes both sets in one transaction, while moveIn leaves the
 * transaction to its caller and carries both sets along.
 */
#include "data/db/dao/subsurface_site_facts_dao.h"

#include "data/db/dao/subsurface_dive_facts_dao.h"
#include "data/db/sync/powersync_database.h"

namespace kb::db {
namespace {

// Binds an absent coordinate as NULL, which keeps it apart from 0, a real latitude or longitude.
SqlValue orNull(const std::optional<std::int64_t>& value) { return value ? SqlValue(*value) : SqlValue(); }

/// Pending rows live beside the agreed ones under a key of their own that
/// still starts with the repository's identity, so that nothing taking
/// rows of other keys for an earlier release's e-mail ones touches them.
std::string pendingKey(const std::string& repository) { return repository + "#pending"; }

/// Every row of `from` under `to`, a row `to` has already kept; `from` emptied.
std::int64_t moveKey(SyncWriteContext& tx, const std::string& from, const std::string& to)
{
    // A conflict skips the whole row, so a name from one key is never combined with a position
    // from the other. The count covers inserted rows only.
    const std::int64_t moved = tx.execute("INSERT OR IGNORE INTO subsurface_site_facts (repository, site_id, name, "
                                          "latitude_e5, longitude_e5) SELECT ?, site_id, name, latitude_e5, "
                                          "longitude_e5 FROM subsurface_site_facts WHERE repository = ?",
                                          {SqlValue(to), SqlValue(from)})
                                   .rowsAffected;
    // Also removes the rows the insert skipped. `from` and `to` must differ, or this would empty
    // the key that was to be kept.
    tx.execute("DELETE FROM subsurface_site_facts WHERE repository = ?", {SqlValue(from)});
    return moved;
}

void put(SyncWriteContext& tx, const std::string& repository, std::span<const SubsurfaceSiteFactsRow> rows)
{
    for (const SubsurfaceSiteFactsRow& row : rows) {
        // Writes every column, so an absent name or coordinate clears the one stored before
        // instead of leaving it.
        tx.execute("INSERT OR REPLACE INTO subsurface_site_facts (repository, site_id, name, latitude_e5, "
                   "longitude_e5) VALUES (?, ?, ?, ?, ?)",
                   {SqlValue(repository), SqlValue(row.siteId), row.name ? SqlValue(*row.name) : SqlValue(),
                    orNull(row.latitudeE5), orNull(row.longitudeE5)});
    }
}

} // namespace

std::vector<SubsurfaceSiteFactsRow> SubsurfaceSiteFactsDao::list(const std::string& repository)
{
    // NULL passes the type checks for the name and the coordinates, where it means absent, but not
    // for the site id, without which the row names no site.
    std::vector<SubsurfaceSiteFactsRow> rows;
    // A value of another type (a BLOB, a real where a whole number belongs)
    // says nothing the sync can read: that site is known as nothing, as a
    // site never remembered, rather than failing every sync.
    for (const SqlRow& row : m_sync.getAll("SELECT site_id, name, latitude_e5, longitude_e5 FROM "
                                           "subsurface_site_facts WHERE repository = ? AND typeof(site_id) = 'text' "
                                           "AND typeof(name) IN ('text', 'null') "
                                           "AND typeof(latitude_e5) IN ('integer', 'null') "
                                           "AND typeof(longitude_e5) IN ('integer', 'null') ORDER BY site_id",
                                           {SqlValue(repository)})) {
        rows.push_back(
            {row.text("site_id"), row.optText("name"), row.optInteger("latitude_e5"), row.optInteger("longitude_e5")});
    }
    return rows;
}

void SubsurfaceSiteFactsDao::remember(const std::string& repository, std::span<const SubsurfaceSiteFactsRow> rows)
{
    if (rows.empty())
        return;
    m_sync.writeTransaction([&](SyncWriteContext& tx) { put(tx, repository, rows); });
}

std::vector<SubsurfaceSiteFactsRow> SubsurfaceSiteFactsDao::listPending(const std::string& repository)
{
    // The pending rows have the same form as the agreed ones, so the same query and type checks
    // serve under the other key.
    return list(pendingKey(repository));
}

void SubsurfaceSiteFactsDao::record(const std::string& repository, std::span<const SubsurfaceSiteFactsRow> agreed,
                                    std::span<const SubsurfaceSiteFactsRow> pending,
                                    std::span<const std::string> settled)
{
    if (agreed.empty() && pending.empty() && settled.empty())
        return;
    // All three changes commit together, so a failure cannot leave a site agreed on while its
    // settled pending row remains.
    m_sync.writeTransaction([&](SyncWriteContext& tx) {
        put(tx, repository, agreed);
        put(tx, pendingKey(repository), pending);
        // Runs after the pending rows are put: a site id in both `pending` and `settled` ends with
        // no pending row. The agreed row of a settled site is not touched.
        for (const std::string& siteId : settled)
            tx.execute("DELETE FROM subsurface_site_facts WHERE repository = ? AND site_id = ?",
                       {SqlValue(pendingKey(repository)), SqlValue(siteId)});
    });
}

std::optional<std::string> SubsurfaceSiteFactsDao::shapeProblem()
{
    return subsurfaceRecordTableProblem(m_sync, "subsurface_site_facts",
                                        {"repository", "site_id", "name", "latitude_e5", "longitude_e5"});
}

std::int64_t SubsurfaceSiteFactsDao::adoptAccountFacts(const std::string& email, const std::string& repository)
{
    std::int64_t moved = 0;
    // Moves the account key alone, with no look for a pending counterpart. The count leaves the
    // lambda through `moved`.
    m_sync.writeTransaction([&](SyncWriteContext& tx) { moved = moveKey(tx, "account:" + email, repository); });
    return moved;
}

std::int64_t SubsurfaceSiteFactsDao::moveIn(SyncWriteContext& tx, const std::string& from, const std::string& to)
{
    // moveKey deletes what is under `from`, so equal keys would lose both sets.
    if (from == to)
        return 0;
    // The sum counts rows, not sites: a site moved with both an agreed and a pending row counts as
    // 2. The operands may run in either order, as each works on its own pair of keys.
    return moveKey(tx, from, to) + moveKey(tx, pendingKey(from), pendingKey(to));
}

bool SubsurfaceSiteFactsDao::hasKeysStartingWith(const std::string& prefix)
{
    // Pending keys begin with the repository's key, so a prefix such as "git-root:" is also found
    // when only pending rows are left under it.
    return !m_sync
                .getAll("SELECT 1 FROM subsurface_site_facts WHERE substr(repository, 1, length(?1)) = ?1 LIMIT 1",
                        {SqlValue(prefix)})
                .empty();
}

bool SubsurfaceSiteFactsDao::hasAccountFacts(const std::string& email)
{
    // Matches the whole key, so an address that merely begins with `email` does not count.
    return !m_sync
                .getAll("SELECT 1 FROM subsurface_site_facts WHERE repository = ? LIMIT 1",
                        {SqlValue("account:" + email)})
                .empty();
}

} // namespace kb::db

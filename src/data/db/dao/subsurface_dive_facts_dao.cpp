/*
 * Stores one facts text per dive under a repository key and reads it back, along with the check
 * that the table can hold such rows. shapeProblem is the only method that looks at the columns;
 * the other statements name them outright and need them to be there. remember and a caller with
 * its own transaction both write through rememberIn, so there is one insert statement for both.
 * moveIn likewise runs in the caller's transaction, since its copy and delete belong together.
 */
#include "data/db/dao/subsurface_dive_facts_dao.h"

#include "data/db/sync/powersync_database.h"

#include <algorithm>
#include <set>

namespace kb::db {

std::optional<std::string> subsurfaceRecordTableProblem(PowerSyncDatabase& sync, const std::string& table,
                                                        std::initializer_list<const char*> columns)
{
    std::set<std::string> names;
    std::optional<std::string> unwritable;
    for (const SqlRow& row : sync.getAll("SELECT name, \"notnull\" AS required, dflt_value, pk FROM "
                                         "pragma_table_info(?)",
                                         {SqlValue(table)})) {
        if (row.isNull("name"))
            continue;
        const std::string name = row.text("name");
        names.insert(name);
        // A column of its own that must be given a value, and none is by
        // default: every row the sync writes would be refused.
        const bool ours = std::find_if(columns.begin(), columns.end(),
                                       [&name](const char* column) { return name == column; }) != columns.end();
        // Keeps the first such column only. A foreign column that is nullable or has a default is
        // harmless, because an insert that leaves it out still succeeds.
        if (!ours && !unwritable && row.optInteger("required").value_or(0) != 0 && row.isNull("dflt_value"))
            unwritable = "the table " + table + " has a column " + name + " the sync cannot fill";
    }
    if (names.empty())
        return "the table " + table + " is missing";
    for (const char* wanted : columns) {
        if (!names.contains(wanted))
            return "the table " + table + " has no column " + wanted;
    }
    return unwritable;
}

std::optional<std::string> SubsurfaceDiveFactsDao::shapeProblem()
{
    return subsurfaceRecordTableProblem(m_sync, "subsurface_dive_facts", {"repository", "dive_id", "facts"});
}

std::vector<SubsurfaceDiveFactsRow> SubsurfaceDiveFactsDao::list(const std::string& repository)
{
    std::vector<SubsurfaceDiveFactsRow> rows;
    // A value of another type (a BLOB, a number) says nothing the sync can
    // read: that dive is known as nothing.
    for (const SqlRow& row : m_sync.getAll("SELECT dive_id, facts FROM subsurface_dive_facts WHERE repository = ? "
                                           "AND typeof(dive_id) = 'text' AND typeof(facts) = 'text'",
                                           {SqlValue(repository)}))
        rows.push_back({row.text("dive_id"), row.text("facts")});
    return rows;
}

void SubsurfaceDiveFactsDao::remember(const std::string& repository, std::span<const SubsurfaceDiveFactsRow> rows)
{
    if (rows.empty())
        return;
    // One transaction for the whole batch, so a failure part way leaves no half-recorded set.
    m_sync.writeTransaction([&](SyncWriteContext& tx) { rememberIn(tx, repository, rows); });
}

void SubsurfaceDiveFactsDao::rememberIn(SyncWriteContext& tx, const std::string& repository,
                                        std::span<const SubsurfaceDiveFactsRow> rows)
{
    for (const SubsurfaceDiveFactsRow& row : rows) {
        tx.execute("INSERT OR REPLACE INTO subsurface_dive_facts (repository, dive_id, facts) VALUES (?, ?, ?)",
                   {SqlValue(repository), SqlValue(row.diveId), SqlValue(row.facts)});
    }
}

std::int64_t SubsurfaceDiveFactsDao::moveIn(SyncWriteContext& tx, const std::string& from, const std::string& to)
{
    // With equal keys the insert below would add nothing and the delete would then remove every
    // record.
    if (from == to)
        return 0;
    // Only inserted rows count as moved. If `from` holds dives a and b and `to` already holds b, a
    // is copied, b is ignored and the result is 1.
    const std::int64_t moved = tx.execute("INSERT OR IGNORE INTO subsurface_dive_facts (repository, dive_id, facts) "
                                          "SELECT ?, dive_id, facts FROM subsurface_dive_facts WHERE repository = ?",
                                          {SqlValue(to), SqlValue(from)})
                                   .rowsAffected;
    // Has to follow the copy, which reads these rows; it also drops those the copy ignored.
    tx.execute("DELETE FROM subsurface_dive_facts WHERE repository = ?", {SqlValue(from)});
    return moved;
}

bool SubsurfaceDiveFactsDao::hasKeysStartingWith(const std::string& prefix)
{
    // Comparing with substr takes % and _ in the prefix literally, which LIKE would not. ?1 is
    // bound once and used twice.
    return !m_sync
                .getAll("SELECT 1 FROM subsurface_dive_facts WHERE substr(repository, 1, length(?1)) = ?1 LIMIT 1",
                        {SqlValue(prefix)})
                .empty();
}

} // namespace kb::db

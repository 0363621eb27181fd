#include "data/db/dao/subsurface_dive_facts_dao.h"

#include "data/db/sync/powersync_database.h"

#include <set>

namespace kb::db {

std::optional<std::string> SubsurfaceDiveFactsDao::shapeProblem()
{
    std::set<std::string> columns;
    for (const SqlRow& row : m_sync.getAll("SELECT name FROM pragma_table_info('subsurface_dive_facts')"))
        if (!row.isNull("name"))
            columns.insert(row.text("name"));
    if (columns.empty())
        return std::string("the table subsurface_dive_facts is missing");
    for (const char* wanted : {"repository", "dive_id", "facts"}) {
        if (!columns.contains(wanted))
            return std::string("the table subsurface_dive_facts has no column ") + wanted;
    }
    return std::nullopt;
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

} // namespace kb::db

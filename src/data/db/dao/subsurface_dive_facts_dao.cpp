#include "data/db/dao/subsurface_dive_facts_dao.h"

#include "data/db/sync/powersync_database.h"

namespace kb::db {

std::vector<SubsurfaceDiveFactsRow> SubsurfaceDiveFactsDao::list(const std::string& repository)
{
    std::vector<SubsurfaceDiveFactsRow> rows;
    for (const SqlRow& row : m_sync.getAll("SELECT dive_id, facts FROM subsurface_dive_facts WHERE repository = ?",
                                           {SqlValue(repository)}))
        rows.push_back({row.text("dive_id"), row.text("facts")});
    return rows;
}

void SubsurfaceDiveFactsDao::remember(const std::string& repository, std::span<const SubsurfaceDiveFactsRow> rows)
{
    if (rows.empty())
        return;
    m_sync.writeTransaction([&](SyncWriteContext& tx) {
        for (const SubsurfaceDiveFactsRow& row : rows) {
            tx.execute("INSERT OR REPLACE INTO subsurface_dive_facts (repository, dive_id, facts) VALUES (?, ?, ?)",
                       {SqlValue(repository), SqlValue(row.diveId), SqlValue(row.facts)});
        }
    });
}

} // namespace kb::db

/*
 * Copies per-dive figures between the analysis structures and the rows of the app database, which
 * does the actual reading and writing. The parser version travels with the figures in both
 * directions and is not compared here, so judging whether a cached row is still current is left to
 * the caller.
 */
#include "data/db/dao/dive_derived_stats_dao.h"

#include <vector>

#include "data/db/app_database.h"

namespace kb::db {

DiveDerivedStatsDao::DiveDerivedStatsDao(AppDatabase& app)
    : m_app(app)
{
}

void DiveDerivedStatsDao::upsertAll(std::span<const DerivedStatsEntry> entries)
{
    if (entries.empty()) {
        return;
    }
    // All rows are collected first and handed over in a single call, so they are written together.
    std::vector<DiveDerivedStat> rows;
    rows.reserve(entries.size());
    for (const DerivedStatsEntry& entry : entries) {
        DiveDerivedStat row;
        row.diveId = entry.diveId;
        row.parserVersion = entry.parserVersion;
        row.minWaterTempC = entry.stats.minWaterTempC;
        row.maxWaterTempC = entry.stats.maxWaterTempC;
        row.timeInDecoSeconds = entry.stats.timeInDecoSeconds;
        rows.push_back(std::move(row));
    }
    m_app.writeDerivedStats(rows);
}

std::map<std::string, CachedDerivedStats> DiveDerivedStatsDao::getByIds(std::span<const std::string> diveIds)
{
    std::map<std::string, CachedDerivedStats> cached;
    if (diveIds.empty()) {
        return cached;
    }
    for (DiveDerivedStat& row : m_app.derivedStats(diveIds)) {
        // Dives without a cached row have no entry in the result, so callers must look ids up
        // instead of expecting one per id.
        cached[row.diveId] = CachedDerivedStats{
            row.parserVersion,
            analysis::DerivedStats{row.minWaterTempC, row.maxWaterTempC, row.timeInDecoSeconds},
        };
    }
    return cached;
}

std::unordered_map<std::string, CachedDerivedStats> DiveDerivedStatsDao::getAll()
{
    std::vector<DiveDerivedStat> rows = m_app.allDerivedStats();
    std::unordered_map<std::string, CachedDerivedStats> cached;
    cached.reserve(rows.size());
    for (DiveDerivedStat& row : rows) {
        // Only diveId is moved from. The second argument reads other fields of the row, so the
        // order in which the arguments are evaluated does not matter.
        cached.insert_or_assign(std::move(row.diveId),
                                CachedDerivedStats{row.parserVersion, analysis::DerivedStats{row.minWaterTempC,
                                                                                             row.maxWaterTempC,
                                                                                             row.timeInDecoSeconds}});
    }
    return cached;
}

} // namespace kb::db

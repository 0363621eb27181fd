// The cache of per-dive figures the statistics screen computes from samples
// (water temperature range, time in deco), tagged with the parser version
// they were computed for. App database only: never synced.
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <unordered_map>

#include "analysis/stats/dive_stats_aggregator.h"

namespace kb::db {

class AppDatabase;

/// One dive's figures as written.
struct DerivedStatsEntry {
    std::string diveId;
    std::int64_t parserVersion = 0;
    analysis::DerivedStats stats;
};

/// One dive's figures as read. The statistics screen uses them only while
/// parserVersion equals the dive's own.
struct CachedDerivedStats {
    std::int64_t parserVersion = 0;
    analysis::DerivedStats stats;
};

class DiveDerivedStatsDao {
public:
    explicit DiveDerivedStatsDao(AppDatabase& app);

    /// Inserts each entry or replaces every column of its dive's row, all in
    /// one transaction (a failure writes nothing). An absent temperature is
    /// stored as NULL over any stored value. An empty list writes nothing.
    void upsertAll(std::span<const DerivedStatsEntry> entries);

    /// The cached figures of those dives that have a row. An empty list runs
    /// no query; a long one runs one query per 500 ids.
    [[nodiscard]] std::map<std::string, CachedDerivedStats> getByIds(std::span<const std::string> diveIds);

    /// Every cached row, by dive id, in one statement: for a caller that
    /// wants the figures of (nearly) every dive, where binding the ids a few
    /// hundred at a time costs more than reading the whole table.
    [[nodiscard]] std::unordered_map<std::string, CachedDerivedStats> getAll();

private:
    AppDatabase& m_app;
};

} // namespace kb::db

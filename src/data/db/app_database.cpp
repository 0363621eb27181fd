/*
 * Reads and writes import bookmarks, cached dive figures and quarantine rows in one SQLite file
 * that is opened on demand. The queries get their connection from connection(), which runs the
 * schema migration before handing it out, so they can rely on the current tables. Lookups by key
 * and writes use the generic table helpers with the header's descriptors, while the whole-table
 * read and the count use plain SQL.
 */
#include "data/db/app_database.h"

#include <algorithm>
#include <utility>

#include "data/db/table_ops.h"

namespace kb::db {

namespace {

// Bound parameters per IN list: well below SQLite's limit of 32,766.
constexpr std::size_t kInListChunk = 500;

} // namespace

AppDatabase::AppDatabase(std::filesystem::path file)
    : m_file(std::move(file))
{
}

SqlConnection& AppDatabase::connection()
{
    // Being open is the only sign that the migration succeeded. That is why a failed one closes
    // the connection: left open, it would be handed out by the next call with an outdated schema.
    if (!m_connection.isOpen()) {
        m_connection.open(m_file);
        try {
            app_schema::migrate(m_connection);
        } catch (...) {
            // The upgrade rolled back; the next statement opens and tries again.
            m_connection.close();
            throw;
        }
    }
    return m_connection;
}

std::optional<ImportState> AppDatabase::importState(const std::string& dcSerial)
{
    const SqlValue serial{dcSerial};
    std::vector<ImportState> rows =
        selectWhere(connection(), importStates(), "\"dc_serial\" = ?", std::span(&serial, 1));
    if (rows.empty()) {
        return std::nullopt;
    }
    return std::move(rows.front());
}

void AppDatabase::writeImportBookmark(const std::string& dcSerial, const Bytes& fingerprint,
                                      std::int64_t importedAtSeconds)
{
    insertOnConflictUpdate(connection(), importStates(),
                           ImportStatesCompanion::insert(dcSerial, std::optional<Bytes>(fingerprint),
                                                         std::optional<std::int64_t>(importedAtSeconds)));
}

std::vector<DiveDerivedStat> AppDatabase::derivedStats(std::span<const std::string> diveIds)
{
    std::vector<DiveDerivedStat> rows;
    // Returns before connection(), so an empty request does not open or create the file.
    if (diveIds.empty()) {
        return rows;
    }
    SqlConnection& db = connection();
    // Splits the ids into chunks of at most 500: 1,200 ids give queries of 500, 500 and 200. An id
    // repeated within one chunk yields its row once, but repeated across two chunks it yields the
    // row twice.
    for (std::size_t start = 0; start < diveIds.size(); start += kInListChunk) {
        const std::size_t count = std::min(kInListChunk, diveIds.size() - start);
        std::string condition = "\"dive_id\" IN (";
        std::vector<SqlValue> parameters;
        parameters.reserve(count);
        for (std::size_t i = 0; i < count; ++i) {
            // Builds one placeholder per id, so three ids give IN (?, ?, ?). The ids themselves
            // are bound as parameters and never become part of the SQL text.
            condition += i > 0 ? ", ?" : "?";
            parameters.emplace_back(diveIds[start + i]);
        }
        condition += ')';
        std::vector<DiveDerivedStat> chunk = selectWhere(db, diveDerivedStats(), condition, parameters);
        std::move(chunk.begin(), chunk.end(), std::back_inserter(rows));
    }
    return rows;
}

std::vector<DiveDerivedStat> AppDatabase::allDerivedStats()
{
    // Read by position, without the by-name mapping of the generic reader:
    // this runs over the whole table, one row per dive of the log.
    const SqlRows rows = connection().select("SELECT \"dive_id\", \"parser_version\", \"min_water_temp_c\", "
                                             "\"max_water_temp_c\", \"time_in_deco_seconds\" FROM \"dive_derived_stats\"");
    std::vector<DiveDerivedStat> out;
    out.reserve(rows.size());
    for (const SqlRow& row : rows) {
        DiveDerivedStat stat;
        // The positions follow the column order of the SELECT above, so a change to one needs the
        // same change to the other. The two temperatures are read as optional because they may be
        // absent.
        stat.diveId = row.textAt(0);
        stat.parserVersion = row.integerAt(1);
        stat.minWaterTempC = row.optRealAt(2);
        stat.maxWaterTempC = row.optRealAt(3);
        stat.timeInDecoSeconds = row.integerAt(4);
        out.push_back(std::move(stat));
    }
    return out;
}

void AppDatabase::writeDerivedStats(std::span<const DiveDerivedStat> stats)
{
    if (stats.empty()) {
        return;
    }
    // Fetched before the transaction starts, since a first use runs the migration, which opens a
    // transaction of its own.
    SqlConnection& db = connection();
    db.transaction([&] {
        // Rows are written in list order, so if a dive id occurs twice the later entry replaces
        // the earlier one.
        for (const DiveDerivedStat& stat : stats) {
            DiveDerivedStatsCompanion companion = DiveDerivedStatsCompanion::insert(
                stat.diveId, stat.parserVersion, stat.minWaterTempC, stat.maxWaterTempC, stat.timeInDecoSeconds);
            insertOnConflictUpdate(db, diveDerivedStats(), companion);
        }
    });
}

std::int64_t AppDatabase::recordQuarantine(const SyncQuarantineCompanion& change)
{
    return insertRow(connection(), syncQuarantine(), change);
}

std::int64_t AppDatabase::quarantineCount()
{
    const std::optional<SqlRow> row = connection().selectOne("SELECT COUNT(\"id\") FROM \"sync_quarantine\"");
    if (!row || row->size() == 0) {
        return 0;
    }
    // The value is read as an integer only if it is stored as one; any other type counts as 0
    // instead of throwing.
    const auto* count = std::get_if<std::int64_t>(&row->values().front());
    return count != nullptr ? *count : 0;
}

} // namespace kb::db

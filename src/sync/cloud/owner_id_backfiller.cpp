/*
 * Runs three passes in a fixed order: rows found only in the app database are inserted into the
 * sync database with the user's id, rows there whose owner is NULL are updated, and the stored
 * JSON of the upload queue is rewritten page by page. The app database is only read; the writes go
 * to the sync database. Each pass skips what is already as wanted, so a second run for the same
 * user changes only what has come since or could not be done before. No transaction is opened
 * around the passes, so an interrupted run leaves its finished statements and the next run picks
 * up the rest.
 */
#include "sync/cloud/owner_id_backfiller.h"

#include "data/db/app_database.h"
#include "data/db/sync/powersync_database.h"
#include "data/db/table_ops.h"
#include "util/debug_log.h"
#include "util/json.h"

#include <span>
#include <stdexcept>
#include <vector>

namespace kb::cloud {
namespace {

// The columns each copy writes after id and owner_id, in order. Every value
// comes unchanged from the older row of the app database.
constexpr std::array<std::string_view, 14> kAnnotationColumns{
    "dive_id", "site_name",  "site_latitude_e5", "site_longitude_e5", "notes",      "buddies_json", "tags_json",
    "rating",  "conditions", "created_at",       "updated_at",        "deleted_at", "version",      "sync_status"};
// The names in these lists have to match both the names the row's toColumns gives and the columns
// of the sync table. A name the older row does not know raises no error: its value is written as
// NULL.
constexpr std::array<std::string_view, 9> kDiveComputerColumns{"serial",     "model",      "firmware_version",
                                                               "nickname",   "created_at", "updated_at",
                                                               "deleted_at", "version",    "sync_status"};
constexpr std::array<std::string_view, 10> kOxygenCellColumns{"slot",    "label",      "installed_date", "retired_date",
                                                              "notes",   "created_at", "updated_at",     "deleted_at",
                                                              "version", "sync_status"};
constexpr std::array<std::string_view, 9> kScrubberSessionColumns{"started_date", "total_minutes", "media_type",
                                                                  "notes",        "created_at",    "updated_at",
                                                                  "deleted_at",   "version",       "sync_status"};
constexpr std::array<std::string_view, 11> kCylinderColumns{
    "label",      "role",       "bailout_order", "volume_liters", "working_pressure_bar", "notes",
    "created_at", "updated_at", "deleted_at",    "version",       "sync_status"};
constexpr std::array<std::string_view, 8> kPressureMappingColumns{"dive_computer_id", "channel_index", "cylinder_id",
                                                                  "created_at",       "updated_at",    "deleted_at",
                                                                  "version",          "sync_status"};
constexpr std::array<std::string_view, 8> kDiveCylinderColumns{
    "dive_id", "gas_mix_index", "cylinder_id", "created_at", "updated_at", "deleted_at", "version", "sync_status"};

// Puts id and owner_id first, so the arguments must come in that order, followed by one per
// column. The eight pressure mapping columns, for example, give ten names and ten marks. Table and
// column names go into the text unquoted; callers pass only the constants of this code.
std::string insertSql(std::string_view table, std::span<const std::string_view> columns)
{
    std::string names = "id, owner_id";
    std::string marks = "?, ?";
    for (std::string_view column : columns) {
        names += ", ";
        names += column;
        marks += ", ?";
    }
    return "INSERT INTO " + std::string(table) + " (" + names + ") VALUES (" + marks + ")";
}

// Searches by name, since the order of the older row's columns need not be that of the list. A
// missing name gives NULL, which keeps the count of arguments equal to the count of marks.
db::SqlValue valueOf(const db::ColumnValues& values, std::string_view column)
{
    for (const auto& [name, value] : values)
        if (name == column)
            return value;
    return std::monostate{};
}

} // namespace

OwnerIdBackfiller::OwnerIdBackfiller(db::AppDatabase& appDatabase, db::PowerSyncDatabase& syncDatabase)
    : m_app(appDatabase)
    , m_sync(syncDatabase)
{
}

// The id is bound as a parameter, but a table name cannot be, so it is joined into the text and
// must be a constant.
bool OwnerIdBackfiller::exists(std::string_view table, const std::string& id)
{
    return m_sync.getOptional("SELECT id FROM " + std::string(table) + " WHERE id = ?", {id}).has_value();
}

std::int64_t OwnerIdBackfiller::copyLegacyRows(const std::string& userId)
{
    // Reads every older row (soft-deleted ones too) and inserts those whose
    // id the sync database lacks, one statement each, so that each insert is
    // queued for upload like any local insert.
    const auto copy = [&](const auto& legacyTable, std::string_view table, std::span<const std::string_view> columns,
                          const auto& idOf) {
        const std::string sql = insertSql(table, columns);
        std::int64_t copied = 0;
        for (const auto& row : db::selectAll(m_app.connection(), legacyTable)) {
            const std::string id = idOf(row);
            // A row already in the sync database wins over the older copy, which may be out of
            // date. This check also makes a repeated run copy nothing twice.
            if (exists(table, id))
                continue;
            const db::ColumnValues values = row.toColumns();
            // Same order as the marks of insertSql: id, owner, then the columns as listed.
            db::SqlArgs args{id, userId};
            for (std::string_view column : columns)
                args.push_back(valueOf(values, column));
            m_sync.execute(sql, args);
            ++copied;
        }
        return copied;
    };
    const auto ownId = [](const auto& row) { return row.id; };
    std::int64_t total = 0;
    // A copied annotation takes its dive's id as its own id, so the sync database holds at most
    // one copied annotation per dive. The dive id is also written to the dive_id column.
    total += copy(db::AppDatabase::diveAnnotations(), "dive_annotations", kAnnotationColumns,
                  [](const db::DiveAnnotation& row) { return row.diveId; });
    total += copy(db::AppDatabase::diveComputers(), "dive_computers", kDiveComputerColumns, ownId);
    total += copy(db::AppDatabase::oxygenCells(), "oxygen_cells", kOxygenCellColumns, ownId);
    total += copy(db::AppDatabase::scrubberSessions(), "scrubber_sessions", kScrubberSessionColumns, ownId);
    total += copy(db::AppDatabase::cylinders(), "cylinders", kCylinderColumns, ownId);
    // The id is built from the two values that identify a mapping: computer "c1" with channel 2
    // becomes "c1:2". The existence check uses this same text, so changing its form would make
    // rows copied earlier look missing and copy them again.
    total += copy(
        db::AppDatabase::pressureMappings(), "pressure_mappings", kPressureMappingColumns,
        [](const db::PressureMapping& row) { return row.diveComputerId + ":" + std::to_string(row.channelIndex); });
    // Built the same way from dive and gas mix: dive "d1" with mix 0 becomes "d1:0".
    total += copy(db::AppDatabase::diveCylinders(), "dive_cylinders", kDiveCylinderColumns,
                  [](const db::DiveCylinder& row) { return row.diveId + ":" + std::to_string(row.gasMixIndex); });
    return total;
}

// Touches only rows whose owner is NULL; a row that already belongs to someone, even another user,
// keeps its owner.
std::int64_t OwnerIdBackfiller::stampOwnerIdInPlace(std::string_view table, const std::string& userId)
{
    return m_sync.execute("UPDATE " + std::string(table) + " SET owner_id = ? WHERE owner_id IS NULL", {userId})
        .rowsAffected;
}

// Walks the queue by id instead of by offset: each page starts after the last id seen, so
// rewriting an entry neither shifts the pages nor brings the entry up again. The walk starts above
// 0 and ends at the first empty page. Reading a page is outside the try block, so a failure there
// ends the whole run.
std::int64_t OwnerIdBackfiller::patchPsCrudOwnerId(const std::string& userId)
{
    std::int64_t patched = 0;
    std::int64_t lastId = 0;
    for (;;) {
        const db::SqlRows page = m_sync.getAll("SELECT id, data FROM ps_crud WHERE id > ? ORDER BY id LIMIT ?",
                                               {lastId, std::int64_t{kQueuePageSize}});
        if (page.empty())
            break;
        for (const db::SqlRow& row : page) {
            const std::int64_t id = row.integer("id");
            // Moved on before any check can skip the entry; otherwise a page made up only of
            // skipped entries would be read again for ever.
            lastId = id;
            const auto* text = std::get_if<std::string>(&row.value("data"));
            if (!text)
                continue;
            // One try block per entry, so that a text that does not parse costs only that entry
            // and the rest are still patched.
            try {
                util::Json entry = util::parseJson(*text);
                if (!entry.is_object())
                    throw util::JsonShapeError("the entry is not a JSON object");
                // Only whole-row inserts are rewritten. Entries with another op, or with none,
                // stay as they are.
                const auto op = entry.find("op");
                if (op == entry.end() || *op != "PUT")
                    continue;
                const auto data = entry.find("data");
                if (data == entry.end() || !data->is_object())
                    continue;
                // A missing, NULL or different owner falls through and is replaced; a matching one
                // is neither written nor counted.
                const auto owner = data->find("owner_id");
                if (owner != data->end() && *owner == userId)
                    continue;
                (*data)["owner_id"] = userId;
                // The house writer keeps member order and number forms, so
                // only the owner changes in the stored text.
                if (m_sync.execute("UPDATE ps_crud SET data = ? WHERE id = ?", {util::toCompactJson(entry), id})
                        .rowsAffected > 0)
                    ++patched;
            } catch (const std::exception& error) {
                util::debugLog("OwnerIdBackfiller: ps_crud #" + std::to_string(id) + " patch failed (" + error.what() +
                               ")");
            }
        }
    }
    return patched;
}

// Contains no co_await, so the work runs in one go on the calling thread. The result is a sum over
// the passes, not a count of distinct rows: 3 copied, 2 stamped and 1 patched give 6, and a
// stamped row whose queued insert is patched too counts twice.
QCoro::Task<std::int64_t> OwnerIdBackfiller::backfillIfNeeded(std::string userId)
{
    std::int64_t total = copyLegacyRows(userId);
    for (std::string_view table : kStampedTables)
        total += stampOwnerIdInPlace(table, userId);
    // Comes last, so that it also sees whatever the two passes before it put in the queue.
    total += patchPsCrudOwnerId(userId);
    util::debugLog("OwnerIdBackfiller: copied " + std::to_string(total) + " rows for user " + userId);
    co_return total;
}

} // namespace kb::cloud

/*
 * Copies into the sync database the dives that only the app database holds, one dive at a time.
 * migrate() compares the ids on both sides, reads the full dive and its samples only where the
 * sync side lacks the id, and inserts both in one transaction. packedColumnsOf() bridges the two
 * sample layouts, from struct fields to codec keys. The raw log follows in the app database once
 * that transaction has returned.
 */
#include "data/db/sync/dives_powersync_migrator.h"

#include <QDebug>

#include <chrono>
#include <stdexcept>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>

#include "data/db/app_database.h"
#include "data/db/sync/dive_raw_log_writer.h"
#include "data/db/sync/powersync_database.h"
#include "data/db/sync/session_source.h"
#include "data/db/sync/synced_dive_rows.h"

namespace kb::db {
namespace {

// The app row's blobs under their codec keys, in the column table's order:
// the row's fields are found by the stored column name of each key.
PackedColumns packedColumnsOf(const DiveSample& samples)
{
    // Holds pointers into `samples`, so the bytes are copied only once, when they are packed
    // below.
    std::unordered_map<std::string_view, const ByteVector*> blobs;
    DiveSample::forEachField(samples, [&blobs](const ColumnDef& column, const auto& field) {
        // The visitor is compiled for each field type, and the emplace exists only for plain
        // ByteVector fields: the address of another type would not fit the map.
        if constexpr (std::is_same_v<std::decay_t<decltype(field)>, ByteVector>) {
            blobs.emplace(column.sqlName, &field);
        }
    });
    PackedColumns packed;
    packed.reserve(sampleColumnKeys().size());
    for (const SampleColumnKey& key : sampleColumnKeys()) {
        // Tank pressures may be absent, and then they get no entry at all instead of an empty one.
        // This is settled before the lookup, which treats a column it cannot find as an error.
        if (key.codecKey == kTankPressuresKey) {
            if (samples.tankPressuresBlob) {
                packed.emplace_back(key.codecKey, *samples.tankPressuresBlob);
            }
            continue;
        }
        const auto blob = blobs.find(key.column);
        // A key without a field means the two column tables disagree, so the copy stops instead of
        // silently dropping a column.
        if (blob == blobs.end()) {
            throw std::logic_error("dive_samples has no column " + std::string(key.column));
        }
        packed.emplace_back(key.codecKey, *blob->second);
    }
    return packed;
}

std::string textOf(const SqlValue* value)
{
    if (value != nullptr) {
        if (const auto* text = std::get_if<std::string>(value)) {
            return *text;
        }
    }
    // A missing column and a value that is not a string both end here.
    throw ColumnTypeError("NULL in non-null column id");
}

} // namespace

DivesPowerSyncMigrator::DivesPowerSyncMigrator(AppDatabase& app, PowerSyncDatabase& sync, const SessionSource& session,
                                               DebugSink debug, Clock nowMs)
    : m_app(app)
    , m_sync(sync)
    , m_session(session)
    , m_debug(std::move(debug))
    , m_nowMs(std::move(nowMs))
{
    // Calling an empty std::function throws, so both defaults are filled in here and migrate() can
    // call them unchecked.
    if (!m_debug) {
        m_debug = [](const std::string& line) { qDebug().noquote() << QString::fromStdString(line); };
    }
    if (!m_nowMs) {
        m_nowMs = [] {
            return std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                .count();
        };
    }
}

int DivesPowerSyncMigrator::migrate()
{
    // One owner for every row of this run.
    const std::optional<std::string> owner = m_session.currentUserId();

    // Ids first: at every start after the first nearly every dive is already
    // copied, and reading whole rows (raw logs included) would cost far more.
    SqlConnection& app = m_app.connection();
    const std::vector<SqlRow> appIds = app.select("SELECT id FROM dives");
    if (appIds.empty()) {
        return 0;
    }
    std::unordered_set<std::string> synced;
    // There is no filter on deleted_at, so a dive soft-deleted in the sync database counts as
    // present and is not brought back.
    for (const SqlRow& row : m_sync.getAll("SELECT id FROM dives")) {
        if (const std::optional<std::string> id = row.optText("id")) {
            synced.insert(*id);
        }
    }

    int copied = 0;
    for (const SqlRow& idRow : appIds) {
        const std::string id = textOf(idRow.find("id"));
        if (synced.contains(id)) {
            continue;
        }
        const std::vector<SqlRow> diveRows = app.select("SELECT * FROM dives WHERE id = ?", {SqlValue(id)});
        if (diveRows.empty()) {
            continue;
        }
        const Dive dive = Dive::map(diveRows.front());
        const std::vector<SqlRow> sampleRows =
            app.select("SELECT * FROM dive_samples WHERE dive_id = ?", {SqlValue(id)});
        // The id is not added to `synced`, so the next start tries this dive again.
        if (sampleRows.empty()) {
            m_debug("DivesPowerSyncMigrator: skipping " + id + " \u2014 no samples row");
            continue;
        }
        const DiveSample samples = DiveSample::map(sampleRows.front());
        const std::int64_t now = m_nowMs();
        const SqlArgs diveArgs = syncedDiveInsertArgs(dive, owner);
        const SqlArgs sampleArgs =
            syncedSamplesInsertArgs(id, owner, samples.sampleCount, packedColumnsOf(samples), now);
        // Should the samples insert fail, the dive insert is rolled back with it. A dive left
        // without samples would count as present at the next start and never get them.
        m_sync.writeTransaction([&](SyncWriteContext& tx) {
            tx.execute(syncedDiveInsertSql(), diveArgs);
            tx.execute(syncedSamplesInsertSql(), sampleArgs);
        });
        writeDiveRawLog(m_app, id, dive.rawBlob);
        synced.insert(id);
        ++copied;
    }
    if (copied > 0) {
        m_debug("DivesPowerSyncMigrator: copied " + std::to_string(copied) +
                " dive(s) from the app database into the sync database");
    }
    return copied;
}

} // namespace kb::db

// Dive computers met during imports, the cylinders their pressure channels
// measure, and the scrubber packs with the minutes dived on them.
#include <algorithm>
#include <string>

#include "data/db/dao/dive_dao.h"
#include "data/db/dao/equipment_dao.h"
#include "data/db/dao/equipment_row_mappings.h"
#include "data/db/sync/powersync_database.h"
#include "data/db/sync/session_source.h"
#include "data/db/sync/sync_watch.h"
#include "data/db/sync/synced_row_ids.h"
#include "data/db/sync/synced_row_readers.h"

namespace kb::db {
namespace {

// How many of a computer's dives its register entry shows.
constexpr std::int64_t kRecentImportCount = 10;

} // namespace

// The latest change comes first, the same order listDiveComputers gets from SQLite. The strict
// comparison makes two equal times equivalent, which the standard sorts require of a comparator.
bool computerListedBefore(const DiveComputer& a, const DiveComputer& b) { return a.updatedAt > b.updatedAt; }

std::vector<DiveComputer> EquipmentDao::listDiveComputers()
{
    std::vector<DiveComputer> out;
    for (const SqlRow& row :
         m_sync.getAll("SELECT * FROM dive_computers WHERE deleted_at IS NULL ORDER BY updated_at DESC")) {
        out.push_back(readDiveComputer(row));
    }
    return out;
}

// There is no deleted_at condition here, so a computer the user removed is still found by its
// serial, although listDiveComputers leaves it out.
std::optional<DiveComputer> EquipmentDao::getDiveComputerBySerial(std::int64_t serial)
{
    const std::optional<SqlRow> row = m_sync.getOptional("SELECT * FROM dive_computers WHERE serial = ?", {serial});
    if (!row) {
        return std::nullopt;
    }
    return readDiveComputer(*row);
}

// The serial decides between insert and update, and the row's id is returned either way. The
// lookup and the write share one transaction, so the next version is worked out from the row that
// is then overwritten.
std::string EquipmentDao::upsertDiveComputer(std::int64_t serial, std::int64_t model,
                                             std::optional<std::int64_t> firmwareVersion)
{
    const std::int64_t nowMs = m_nowMs();
    return m_sync.writeTransaction([&](SyncWriteContext& tx) -> std::string {
        const std::optional<SqlRow> stored =
            tx.getOptional("SELECT id, version FROM dive_computers WHERE serial = ?", {serial});
        if (!stored) {
            // The id is built from the serial. On the update path below the stored id is used
            // instead, so a row found by serial keeps the id it has.
            std::string id = diveComputerId(serial);
            tx.execute("INSERT INTO dive_computers (id, owner_id, serial, model, firmware_version, nickname, "
                       "created_at, updated_at, deleted_at, version, sync_status) "
                       "VALUES (?, ?, ?, ?, ?, NULL, ?, ?, NULL, 1, 0)",
                       {id, ownerIdValue(m_session), serial, model, sqlValue(firmwareVersion), nowMs, nowMs});
            return id;
        }
        std::string id = stored->text("id");
        // Nickname and deletion stay: a computer the user removed stays removed.
        tx.execute("UPDATE dive_computers SET owner_id = ?, model = ?, firmware_version = ?, updated_at = ?, "
                   "version = ? WHERE id = ?",
                   {ownerIdValue(m_session), model, sqlValue(firmwareVersion), nowMs, nextVersion(*stored), id});
        return id;
    });
}

// Recent goes by when a dive began, not by when it was imported: with 25 live dives for a serial,
// the ten latest start times come back, and an old dive imported today may not be among them.
std::vector<Dive> EquipmentDao::recentImportsForComputer(std::int64_t serial)
{
    std::vector<Dive> out;
    for (const SqlRow& row : m_sync.getAll("SELECT * FROM dives WHERE dc_serial = ? AND deleted_at IS NULL "
                                           "ORDER BY start_time DESC LIMIT ?",
                                           {serial, kRecentImportCount})) {
        out.push_back(DiveDao::rowToDive(row));
    }
    return out;
}

std::unique_ptr<SyncWatch> EquipmentDao::watchDiveComputers() { return watchChanges(m_sync, "dive_computers"); }

// Channels come back in ascending order, but a channel without a stored row is simply missing, so
// a position in the result is not a channel index.
std::vector<PressureMapping> EquipmentDao::listPressureMappings(const std::string& diveComputerId)
{
    std::vector<PressureMapping> out;
    for (const SqlRow& row : m_sync.getAll("SELECT * FROM pressure_mappings WHERE dive_computer_id = ? "
                                           "AND deleted_at IS NULL ORDER BY channel_index ASC",
                                           {diveComputerId})) {
        out.push_back(readPressureMapping(row));
    }
    return out;
}

// An empty cylinderId is stored as NULL: the channel keeps its row but points to no cylinder.
void EquipmentDao::setPressureMapping(std::int64_t channelIndex, const std::string& diveComputerId,
                                      const std::optional<std::string>& cylinderId)
{
    // The id is made from the computer and the channel, so setting the same channel again updates
    // its row instead of adding a second one.
    const std::string id = pressureMappingId(diveComputerId, channelIndex);
    const std::int64_t nowMs = m_nowMs();
    m_sync.writeTransaction([&](SyncWriteContext& tx) {
        const std::optional<SqlRow> stored = tx.getOptional("SELECT version FROM pressure_mappings WHERE id = ?", {id});
        if (!stored) {
            tx.execute("INSERT INTO pressure_mappings (id, owner_id, dive_computer_id, channel_index, cylinder_id, "
                       "created_at, updated_at, deleted_at, version, sync_status) "
                       "VALUES (?, ?, ?, ?, ?, ?, ?, NULL, 1, 0)",
                       {id, ownerIdValue(m_session), diveComputerId, channelIndex, sqlValue(cylinderId), nowMs, nowMs});
            return;
        }
        tx.execute("UPDATE pressure_mappings SET owner_id = ?, cylinder_id = ?, updated_at = ?, version = ? "
                   "WHERE id = ?",
                   {ownerIdValue(m_session), sqlValue(cylinderId), nowMs, nextVersion(*stored), id});
    });
}

// Open packs, those without a total, come before closed ones whatever their dates; within each
// group the latest start comes first. An open pack started at 100 therefore precedes a closed one
// started at 300.
bool scrubberListedBefore(const ScrubberSession& a, const ScrubberSession& b)
{
    const bool openA = !a.totalMinutes.has_value();
    const bool openB = !b.totalMinutes.has_value();
    if (openA != openB) {
        return openA;
    }
    // A missing start counts as 0 and so lands behind every positive start time in its group.
    return a.startedDate.value_or(0) > b.startedDate.value_or(0);
}

std::vector<ScrubberSession> EquipmentDao::listScrubberSessions()
{
    std::vector<ScrubberSession> out;
    for (const SqlRow& row : m_sync.getAll("SELECT * FROM scrubber_sessions WHERE deleted_at IS NULL")) {
        out.push_back(readScrubberSession(row));
    }
    // Packs that compare equal keep the order in which the query returned them.
    std::stable_sort(out.begin(), out.end(), scrubberListedBefore);
    return out;
}

std::optional<ScrubberSession> EquipmentDao::getScrubberSession(const std::string& id)
{
    const std::optional<SqlRow> row = m_sync.getOptional("SELECT * FROM scrubber_sessions WHERE id = ?", {id});
    if (!row) {
        return std::nullopt;
    }
    return readScrubberSession(*row);
}

// A NULL total_minutes is what marks the pack as open until closeScrubberSession fills it in. The
// start is the caller's and may differ from created_at, which is the current time.
std::string EquipmentDao::addScrubberSession(model::EpochMillis startedAt)
{
    const std::int64_t nowMs = m_nowMs();
    std::string id = scrubberSessionId(m_nowUs());
    m_sync.execute("INSERT INTO scrubber_sessions (id, owner_id, started_date, total_minutes, media_type, notes, "
                   "created_at, updated_at, deleted_at, version, sync_status) "
                   "VALUES (?, ?, ?, NULL, NULL, NULL, ?, ?, NULL, 1, 0)",
                   {id, ownerIdValue(m_session), startedAt.time_since_epoch().count(), nowMs, nowMs});
    return id;
}

// The end time itself is not stored, just the minutes dived up to it. Closing a pack again
// recounts with the new end and replaces the total; an unknown id changes nothing.
void EquipmentDao::closeScrubberSession(const std::string& id, model::EpochMillis endedAt)
{
    if (!getScrubberSession(id)) {
        return;
    }
    // Passing endedAt makes it the upper bound, so the start of a following pack plays no part in
    // the stored total.
    const std::int64_t minutes = accumulatedMinutesForSession(id, endedAt);
    const std::int64_t nowMs = m_nowMs();
    m_sync.writeTransaction([&](SyncWriteContext& tx) {
        // The row is read again inside the transaction because the new version must follow the one
        // stored at the time of the write.
        const std::optional<SqlRow> stored = tx.getOptional("SELECT version FROM scrubber_sessions WHERE id = ?", {id});
        if (!stored) {
            return;
        }
        tx.execute("UPDATE scrubber_sessions SET owner_id = ?, total_minutes = ?, updated_at = ?, version = ? "
                   "WHERE id = ?",
                   {ownerIdValue(m_session), minutes, nowMs, nextVersion(*stored), id});
    });
}

// The row is kept and merely marked. A marked pack also stops bounding the one before it: with
// packs started on days 1, 5 and 9, deleting the second lets the first run on to day 9 when its
// minutes are counted without an explicit end.
void EquipmentDao::deleteScrubberSession(const std::string& id)
{
    const std::int64_t nowMs = m_nowMs();
    m_sync.writeTransaction([&](SyncWriteContext& tx) {
        const std::optional<SqlRow> stored = tx.getOptional("SELECT version FROM scrubber_sessions WHERE id = ?", {id});
        if (!stored) {
            return;
        }
        tx.execute("UPDATE scrubber_sessions SET owner_id = ?, deleted_at = ?, updated_at = ?, version = ? "
                   "WHERE id = ?",
                   {ownerIdValue(m_session), nowMs, nowMs, nextVersion(*stored), id});
    });
}

// Adds up the dives that began from the pack's start up to, but not including, its end. The end is
// the override if given, else the next live pack's start, else open. An unknown pack or one
// without a start gives 0.
std::int64_t EquipmentDao::accumulatedMinutesForSession(const std::string& id,
                                                        std::optional<model::EpochMillis> endBoundOverride)
{
    const std::optional<ScrubberSession> session = getScrubberSession(id);
    if (!session || !session->startedDate) {
        return 0;
    }
    const std::int64_t startMs = *session->startedDate;
    std::optional<std::int64_t> endMs;
    if (endBoundOverride) {
        endMs = endBoundOverride->time_since_epoch().count();
    } else {
        // The pack ends where the next one starts.
        const std::optional<SqlRow> next =
            m_sync.getOptional("SELECT MIN(started_date) AS next_start FROM scrubber_sessions "
                               "WHERE deleted_at IS NULL AND started_date > ?",
                               {startMs});
        // MIN yields a row even when no later pack exists, with next_start NULL; endMs then stays
        // empty and the range has no upper bound.
        if (next) {
            endMs = next->optInteger("next_start");
        }
    }
    // Summed by SQLite: the dives are only counted, never read into rows.
    std::string sql = "SELECT COALESCE(SUM(duration_seconds), 0) AS total FROM dives "
                      "WHERE deleted_at IS NULL AND start_time >= ?";
    // Pack dates are in milliseconds while dive start times are compared in seconds, so both
    // bounds are converted. The arguments must follow the order of the placeholders: start, then
    // end.
    SqlArgs args{epochSecondsOf(startMs)};
    if (endMs) {
        // A dive starting exactly on the bound belongs to the next pack, so it isn't counted for
        // both.
        sql += " AND start_time < ?";
        args.emplace_back(epochSecondsOf(*endMs));
    }
    // Seconds are summed before dividing, so rounding down happens once: dives of 3000, 2400 and
    // 1250 seconds make 6650, which gives 110 minutes and drops the last 50 seconds.
    return m_sync.get(sql, args).integer("total") / 60;
}

std::unique_ptr<SyncWatch> EquipmentDao::watchScrubberSessions() { return watchChanges(m_sync, "scrubber_sessions"); }

void EquipmentDao::applyScrubberEvents(std::int64_t /*dcSerial*/) noexcept { }

} // namespace kb::db

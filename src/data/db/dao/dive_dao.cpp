/*
 * Stores converted dives and reads them back, keeping the header and packed samples in the sync
 * database and the raw log in the app database. No transaction spans both, so the imports keep a
 * fixed order: encode, write the raw log, then commit header and samples together. A failure in
 * between can therefore leave a raw log without its dive, which a later import completes. Deleting
 * only stamps deleted_at, so each read decides for itself whether it filters on that column.
 * Updates to a stored dive read its version inside the write transaction and write the next one.
 */
#include "data/db/dao/dive_dao.h"

#include <array>
#include <cmath>
#include <stdexcept>
#include <utility>

#include "data/db/app_database.h"
#include "data/db/dao/synced_row_rules.h"
#include "data/db/sync/dive_raw_log_writer.h"
#include "data/db/sync/powersync_database.h"
#include "data/db/sync/session_source.h"
#include "data/db/sync/synced_dive_rows.h"
#include "data/db/sync/synced_row_readers.h"
#include "data/sample_codec/sample_codec.h"
#include "util/digest.h"
#include "util/number_text.h"

namespace kb::db {
namespace {

// Throws on a null entry, so a dive is refused as a whole instead of being stored with a shorter
// list of mixes.
std::string gasMixesJson(const std::vector<model::DiveGasMixPtr>& mixes)
{
    util::Json array = util::Json::array();
    for (const model::DiveGasMixPtr& mix : mixes) {
        if (!mix) {
            throw std::invalid_argument("a gas mix of the dive is missing");
        }
        array.push_back(mix->toJson());
    }
    // Always written, "[]" included: readers expect the column.
    return util::toCompactJson(array);
}

SqlValue tanksJson(const std::vector<model::DiveTank>& tanks)
{
    util::Json array = util::Json::array();
    for (const model::DiveTank& tank : tanks) {
        array.push_back(tank.toJson());
    }
    return jsonListColumn(array);
}

SqlValue sensorCalibrationJson(const std::vector<double>& calibration)
{
    util::Json array = util::Json::array();
    // JSON has no number for NaN or infinity, so each value goes through jsonDouble instead of
    // straight into the array.
    for (double value : calibration) {
        array.push_back(util::jsonDouble(value));
    }
    return jsonListColumn(array);
}

// Turns a bound column value into the optional field of a Dive row. Whatever does not hold text,
// SQL NULL included, becomes an unset field, while an empty string stays a set one.
std::optional<std::string> optionalText(const SqlValue& value)
{
    if (const auto* text = std::get_if<std::string>(&value)) {
        return *text;
    }
    return std::nullopt;
}

// A dive checked and encoded: the values of its two inserts. Everything that
// can refuse a dive happens while this is built, before the first write.
struct PreparedDive {
    // The values are positional: their order has to follow the parameters of the insert they are
    // executed with, so the SQL and its argument builder change together.
    SqlArgs diveArgs;
    SqlArgs samplesArgs;
};

// Both argument lists come from the same id, user and clock reading. The header takes the time in
// whole seconds and the samples row takes it in milliseconds: 1,700,000,000,000 ms is stored as
// 1,700,000,000 in the header's importedAt.
PreparedDive prepareDive(const model::ConvertedDive& converted, std::int64_t parserVersion, std::int64_t nowMs,
                         const SessionSource& session)
{
    const Dive row = DiveDao::storedDiveRow(converted.dive, parserVersion, epochSecondsOf(nowMs));
    const PackedColumns packed = SampleCodec::encode(converted.samples);
    return PreparedDive{
        syncedDiveInsertArgs(row, session.currentUserId()),
        syncedSamplesInsertArgs(row.id, session.currentUserId(), converted.samples.sampleCount, packed, nowMs)};
}

// Opens no transaction of its own. The caller's transaction is what keeps a header from being
// committed without its samples.
void insertSyncedRows(SyncWriteContext& tx, const PreparedDive& dive)
{
    tx.execute(syncedDiveInsertSql(), dive.diveArgs);
    tx.execute(syncedSamplesInsertSql(), dive.samplesArgs);
}

} // namespace

// The databases and the session are held by reference and must outlive this object. The clock is
// settled once here, so the methods call m_nowMs without testing it.
DiveDao::DiveDao(AppDatabase& app, PowerSyncDatabase& sync, const SessionSource& session, EpochMsClock nowMs)
    : m_app(app)
    , m_sync(sync)
    , m_session(session)
    , m_nowMs(orSystemClock(std::move(nowMs)))
{
}

Dive DiveDao::storedDiveRow(const model::Dive& dive, std::int64_t parserVersion, std::int64_t importedAtSeconds)
{
    // Checked before the rounding below, because NaN and infinity have no integer value to be
    // converted to.
    if (!std::isfinite(dive.maxDepth)) {
        throw std::invalid_argument("the dive's maximum depth is not a finite number");
    }
    Dive row;
    row.id = dive.id;
    row.dcSerial = dive.dcSerial;
    row.dcDiveNumber = dive.dcDiveNumber;
    // The tick counts are taken over without conversion, here and for the end time and duration.
    // The columns hold seconds only as long as the model's types tick in seconds.
    row.startTime = dive.startTime.time_since_epoch().count();
    row.endTime = dive.endTime.time_since_epoch().count();
    // An unknown offset stays unset. Writing 0 instead would make it look like a dive logged in
    // UTC.
    row.utcOffsetMinutes = dive.utcOffsetMinutes ? std::optional<std::int64_t>(*dive.utcOffsetMinutes) : std::nullopt;
    row.durationSeconds = dive.duration.count();
    // Metres become whole millimetres: 12.3456 m gives 12345.6 and is stored as 12346.
    row.maxDepthMm = util::roundHalfAway(dive.maxDepth * 1000.0);
    row.diveMode = model::diveModeCode(dive.diveMode);
    row.decoModel = model::decoModelCode(dive.decoModel);
    row.gfLow = dive.gfLow;
    row.gfHigh = dive.gfHigh;
    row.atmosphericPressureMbar = dive.atmosphericPressureMbar;
    row.waterDensity = dive.waterDensity;
    row.logVersion = dive.logVersion;
    row.dcModel = model::shearwaterModelPosition(dive.dcModel);
    row.dcFirmware = std::nullopt;
    row.sampleIntervalMs = dive.sampleIntervalMs;
    row.gasMixesJson = gasMixesJson(dive.gasMixes);
    row.tanksJson = optionalText(tanksJson(dive.tanks));
    row.sensorCalibrationJson = optionalText(sensorCalibrationJson(dive.sensorCalibration));
    row.configuredStackSeconds = dive.configuredStackSeconds;
    row.stackRemainingAtStartSeconds = dive.stackRemainingAtStartSeconds;
    row.stackRemainingAtEndSeconds = dive.stackRemainingAtEndSeconds;
    row.parserVersion = parserVersion;
    row.importedAt = importedAtSeconds;
    row.subsurfaceUploadedAt = std::nullopt;
    row.deletedAt = std::nullopt;
    return row;
}

bool DiveDao::importDive(const model::ConvertedDive& converted, std::int64_t parserVersion, const Bytes& rawLog)
{
    const std::string& id = converted.dive.id;
    const std::int64_t nowMs = m_nowMs();
    const bool exists = diveExists(id);

    // Encoding comes before the raw log write, so a dive that is refused throws while nothing is
    // written yet. A dive already stored is not encoded at all, and so cannot be refused here.
    std::optional<PreparedDive> prepared;
    if (!exists) {
        prepared = prepareDive(converted, parserVersion, nowMs, m_session);
    }

    // The raw log goes first: a dive whose synced rows are committed is never
    // imported again, so its log could not be written later.
    writeDiveRawLog(m_app, id, rawLog);
    if (exists) {
        return false;
    }
    // prepared is set on this path because exists was false. If the transaction throws, the raw
    // log stays behind without a dives row, so the next import finds the id absent and runs all
    // the steps again.
    m_sync.writeTransaction([&](SyncWriteContext& tx) { insertSyncedRows(tx, *prepared); });
    return true;
}

// Works in group-wide steps: look up the ids, encode, write raw logs, write synced rows. Take A as
// new, B as stored and C as having a NaN depth. Only A gets a prepared entry and only C is marked
// refused. The logs of A and B are written, then the rows of A. The outcomes are stored,
// alreadyStored and failed.
std::vector<DiveImportOutcome> DiveDao::importDives(std::span<const DiveImport> group)
{
    std::vector<DiveImportOutcome> outcomes(group.size());
    // Needed beside the prepared list, where an empty entry can mean either a refused dive or one
    // that is already stored.
    std::vector<bool> refused(group.size(), false);
    // Dive by dive, as importDive does: after a group-wide step failed, so
    // that each dive stands or fails on its own. Raw logs written by the
    // failed group step are written again; that write is idempotent.
    const auto oneByOne = [&] {
        for (std::size_t i = 0; i < group.size(); ++i) {
            // This outcome already holds its error and the default result, failed. Trying again
            // would only repeat the encoding that refused the dive.
            if (refused[i]) {
                continue;
            }
            try {
                outcomes[i].result = importDive(group[i].converted, group[i].parserVersion, group[i].rawLog)
                    ? DiveImportResult::stored
                    : DiveImportResult::alreadyStored;
                outcomes[i].error.clear();
            } catch (const std::exception& e) {
                outcomes[i].result = DiveImportResult::failed;
                outcomes[i].error = e.what();
            }
        }
        return outcomes;
    };

    std::vector<std::string> ids;
    ids.reserve(group.size());
    for (std::size_t i = 0; i < group.size(); ++i) {
        // Filled in before any database step, so every outcome names its dive whichever way the
        // function returns.
        outcomes[i].diveId = group[i].converted.dive.id;
        ids.push_back(outcomes[i].diveId);
    }
    if (group.empty()) {
        return outcomes;
    }

    // One reading serves the whole group. Dives that end up in oneByOne take a fresh reading each,
    // inside importDive.
    const std::int64_t nowMs = m_nowMs();
    std::set<std::string> existing;
    try {
        existing = existingDiveIdsAmong(ids);
    } catch (const std::exception&) {
        // Without the lookup it is unknown which dives are new. importDive asks again for each id,
        // so a lasting database error ends up in the outcome of each dive.
        return oneByOne();
    }

    std::vector<std::optional<PreparedDive>> prepared(group.size());
    for (std::size_t i = 0; i < group.size(); ++i) {
        if (existing.contains(ids[i])) {
            continue;
        }
        try {
            prepared[i] = prepareDive(group[i].converted, group[i].parserVersion, nowMs, m_session);
        } catch (const std::exception& e) {
            // The result is left alone because an outcome starts as failed. The loop goes on, so
            // one refused dive does not hold back the others.
            refused[i] = true;
            outcomes[i].error = e.what();
        }
    }

    // The raw logs first and together: committed (and on disk) before any
    // synced row refers to their dives.
    try {
        m_app.connection().transaction([&] {
            for (std::size_t i = 0; i < group.size(); ++i) {
                // Tests refused and not prepared, so that dives already stored get their raw log
                // written too, as importDive does.
                if (!refused[i]) {
                    writeDiveRawLog(m_app, ids[i], group[i].rawLog);
                }
            }
        });
    } catch (const std::exception&) {
        return oneByOne();
    }

    try {
        // Dives without a prepared entry, whether stored before or refused, are passed over. An
        // exception from one insert undoes the rows of the whole group, and the retry then finds
        // out which dive caused it.
        m_sync.writeTransaction([&](SyncWriteContext& tx) {
            for (const std::optional<PreparedDive>& dive : prepared) {
                if (dive) {
                    insertSyncedRows(tx, *dive);
                }
            }
        });
    } catch (const std::exception&) {
        return oneByOne();
    }

    for (std::size_t i = 0; i < group.size(); ++i) {
        if (!refused[i]) {
            // Reached only after both transactions have committed, so no dive is reported as
            // stored ahead of its data.
            outcomes[i].result = prepared[i] ? DiveImportResult::stored : DiveImportResult::alreadyStored;
        }
    }
    return outcomes;
}

// Does not look at deleted_at. That is why importing a soft-deleted dive again leaves it deleted.
bool DiveDao::diveExists(const std::string& id)
{
    return m_sync.getOptional("SELECT id FROM dives WHERE id = ?", {id}).has_value();
}

std::optional<model::SampleSet> DiveDao::getSamples(const std::string& id)
{
    // The samples row and its dive's interval in one statement; the dive row
    // may be missing (LEFT JOIN), then the interval reads as NULL.
    const std::optional<SqlRow> row =
        m_sync.getOptional("SELECT s.*, d.sample_interval_ms AS sample_interval_ms FROM dive_samples s "
                           "LEFT JOIN dives d ON d.id = s.id WHERE s.id = ?",
                           {id});
    if (!row) {
        return std::nullopt;
    }
    // The fallback covers a missing dive row and a NULL interval alike, since both read as NULL
    // here. A stored 0 is not replaced.
    const std::int64_t intervalMs = row->optInteger("sample_interval_ms").value_or(kFallbackSampleIntervalMs);
    const SyncedSamples samples = readSyncedSamples(*row);
    return SampleCodec::decode(samples.packed, samples.sampleCount, intervalMs);
}

std::set<std::string> DiveDao::idsWithSamples()
{
    std::set<std::string> ids;
    for (const SqlRow& row : m_sync.getAll("SELECT id FROM dive_samples")) {
        ids.insert(row.text("id"));
    }
    return ids;
}

std::optional<std::vector<float>> DiveDao::getDepthSeries(const std::string& id)
{
    // A column name cannot be bound as a parameter, so it is joined into the SQL text, while the
    // id is bound.
    const std::string column = sampleBlobColumn("depth");
    const std::optional<SqlRow> row =
        m_sync.getOptional("SELECT sample_count, " + column + " FROM dive_samples WHERE id = ?", {id});
    if (!row) {
        return std::nullopt;
    }
    const std::int64_t count = row->integer("sample_count");
    const std::optional<util::Bytes> packed = util::base64Decode(row->text(column));
    if (!packed) {
        // Thrown instead of returning none, which callers take to mean that the dive has no
        // samples row.
        throw SyncFormatError("column " + column + " is not valid base64");
    }
    return ColumnPacker::unpackFloat32(*packed, count);
}

std::vector<Dive> DiveDao::getAllDives()
{
    std::vector<Dive> dives;
    readAllDives([&](Dive&& dive) { dives.push_back(std::move(dive)); });
    return dives;
}

void DiveDao::readAllDives(const std::function<void(Dive&&)>& take)
{
    // The id breaks ties (as diveListsBefore does): a tie left to the
    // database's scan order could not be kept by a list patched row by row.
    for (const SqlRow& row :
         m_sync.getAll("SELECT * FROM dives WHERE deleted_at IS NULL ORDER BY start_time DESC, id ASC")) {
        // An exception from the conversion or from take ends the read at once. The dives handed
        // over before it stay with the caller.
        take(rowToDive(row));
    }
}

std::vector<Dive> DiveDao::getDivesAmong(std::span<const std::string> ids)
{
    std::vector<Dive> dives;
    forEachIdChunk(ids, [&](std::span<const std::string> chunk) {
        // Built anew for each chunk because the number of placeholders must equal the number of
        // bound ids: 1,200 ids make three queries with 500, 500 and 200 placeholders.
        const std::string sql = "SELECT * FROM dives WHERE id IN (" + placeholderList(chunk.size()) + ")";
        for (const SqlRow& row : m_sync.getAll(sql, idArgs(chunk))) {
            dives.push_back(rowToDive(row));
        }
    });
    return dives;
}

// The inner query looks for a live dive with the same start_time. A deleted dive starting at 1000
// is left out when a live one starts at 1000, and one starting at 2000 without a live counterpart
// is listed. Two deleted dives with equal starts do not hide each other.
std::vector<Dive> DiveDao::getDeletedDives()
{
    std::vector<Dive> dives;
    for (const SqlRow& row :
         m_sync.getAll("SELECT * FROM dives AS d WHERE d.deleted_at IS NOT NULL AND NOT EXISTS "
                       "(SELECT 1 FROM dives AS l WHERE l.deleted_at IS NULL AND l.start_time = d.start_time) "
                       "ORDER BY d.start_time DESC")) {
        dives.push_back(rowToDive(row));
    }
    return dives;
}

std::vector<DiveStatsRow> DiveDao::getLiveDiveStatsRows()
{
    const SqlRows rows = m_sync.getAll("SELECT id, start_time, duration_seconds, max_depth_mm, dive_mode, parser_version "
                                       "FROM dives WHERE deleted_at IS NULL ORDER BY start_time DESC");
    std::vector<DiveStatsRow> out;
    out.reserve(rows.size());
    for (const SqlRow& row : rows) {
        // The values follow the order in which DiveStatsRow declares its fields. All but the id
        // are 64-bit integers, so swapping two of them would still compile and mix up the figures.
        out.push_back(DiveStatsRow{row.text("id"), row.integer("start_time"), row.integer("duration_seconds"),
                                   row.integer("max_depth_mm"), row.integer("dive_mode"),
                                   row.integer("parser_version")});
    }
    return out;
}

std::optional<Dive> DiveDao::getDive(const std::string& id)
{
    const std::optional<SqlRow> row = m_sync.getOptional("SELECT * FROM dives WHERE id = ?", {id});
    if (!row) {
        return std::nullopt;
    }
    return rowToDive(*row);
}

Dive DiveDao::rowToDive(const SqlRow& row) { return syncedRowToDive(row); }

std::set<std::string> DiveDao::existingDiveIdsAmong(std::span<const std::string> ids)
{
    // A set, so ids repeated in the input, even across chunks, appear once.
    std::set<std::string> found;
    forEachIdChunk(ids, [&](std::span<const std::string> chunk) {
        const std::string sql = "SELECT id FROM dives WHERE id IN (" + placeholderList(chunk.size()) + ")";
        for (const SqlRow& row : m_sync.getAll(sql, idArgs(chunk))) {
            found.insert(row.text("id"));
        }
    });
    return found;
}

void DiveDao::softDeleteDive(const std::string& id)
{
    // Read once for both updates. Two readings could differ by a millisecond, and restoreDive,
    // which compares the times for equality, would then leave the carry rows deleted.
    const std::int64_t nowMs = m_nowMs();
    m_sync.writeTransaction([&](SyncWriteContext& tx) {
        const std::optional<SqlRow> stored = tx.getOptional("SELECT version FROM dives WHERE id = ?", {id});
        if (!stored) {
            // Leaves only the lambda, so the transaction ends without having written anything.
            return;
        }
        tx.execute("UPDATE dives SET owner_id = ?, deleted_at = ?, version = ? WHERE id = ?",
                   {ownerIdValue(m_session), nowMs, nextVersion(*stored), id});
        // The carry rows take the dive's own deletion time, which is how a
        // restore later tells them from rows deleted on their own.
        tx.execute("UPDATE dive_bailout_carry SET owner_id = ?, deleted_at = ?, updated_at = ?, "
                   "version = COALESCE(version, 0) + 1 WHERE dive_id = ? AND deleted_at IS NULL",
                   {ownerIdValue(m_session), nowMs, nowMs, id});
    });
}

void DiveDao::restoreDive(const std::string& id)
{
    const std::int64_t nowMs = m_nowMs();
    m_sync.writeTransaction([&](SyncWriteContext& tx) {
        // deleted_at has to be read before the update below sets it to NULL, as it is the key to
        // the carry rows.
        const std::optional<SqlRow> stored = tx.getOptional("SELECT version, deleted_at FROM dives WHERE id = ?", {id});
        if (!stored) {
            return;
        }
        const std::optional<std::int64_t> formerDeletedAt = stored->optInteger("deleted_at");
        tx.execute("UPDATE dives SET owner_id = ?, deleted_at = NULL, version = ? WHERE id = ?",
                   {ownerIdValue(m_session), nextVersion(*stored), id});
        // A dive that was live has no deletion time to match carry rows against, so only its
        // header was touched.
        if (!formerDeletedAt) {
            return;
        }
        // With a dive deleted at 5000, a carry row also deleted at 5000 comes back, while one
        // deleted at 3000 on its own stays deleted.
        tx.execute("UPDATE dive_bailout_carry SET owner_id = ?, deleted_at = NULL, updated_at = ?, "
                   "version = COALESCE(version, 0) + 1 WHERE dive_id = ? AND deleted_at = ?",
                   {ownerIdValue(m_session), nowMs, id, *formerDeletedAt});
    });
}

std::optional<std::int64_t> DiveDao::lastSubsurfaceUploadedAt()
{
    const std::optional<SqlRow> row =
        m_sync.getOptional("SELECT MAX(subsurface_uploaded_at) AS last FROM dives WHERE deleted_at IS NULL");
    if (!row) {
        return std::nullopt;
    }
    // MAX without GROUP BY gives one row even when no dive matches. Its value is then NULL, which
    // becomes none here, as it does when no live dive was ever uploaded.
    return row->optInteger("last");
}

void DiveDao::markSubsurfaceUploaded(std::span<const std::string> ids, std::int64_t uploadedAtSeconds)
{
    // A copy, so a caller that changes its list meanwhile cannot change what is marked.
    const std::vector<std::string> copy(ids.begin(), ids.end());
    // Returns before a write transaction is opened for nothing.
    if (copy.empty()) {
        return;
    }
    m_sync.writeTransaction([&](SyncWriteContext& tx) {
        for (const std::string& id : copy) {
            const std::optional<SqlRow> stored = tx.getOptional("SELECT version FROM dives WHERE id = ?", {id});
            if (!stored) {
                continue;
            }
            tx.execute("UPDATE dives SET owner_id = ?, subsurface_uploaded_at = ?, version = ? WHERE id = ?",
                       {ownerIdValue(m_session), uploadedAtSeconds, nextVersion(*stored), id});
        }
    });
}

// The db:: qualifier is needed: inside the class the bare name finds this member, which takes no
// arguments, and not the free function.
std::unique_ptr<SyncWatch> DiveDao::watchChanges() { return db::watchChanges(m_sync, "dives"); }

std::unique_ptr<SyncWatch> DiveDao::watchListChanges()
{
    // Static storage keeps the names valid after this call has returned.
    static constexpr std::array<std::string_view, 3> kTables{"dives", "dive_annotations", "dive_merge_links"};
    return db::watchChanges(m_sync, kTables);
}

} // namespace kb::db

#include "data/db/sync/dives_powersync_migrator.h"

#include <QDebug>

#include <chrono>
#include <unordered_set>

#include "data/db/app_database.h"
#include "data/db/sync/dive_raw_log_writer.h"
#include "data/db/sync/powersync_database.h"
#include "data/db/sync/session_source.h"
#include "data/db/sync/synced_dive_rows.h"

namespace kb::db {
namespace {

PackedColumns packedColumnsOf(const DiveSample& samples)
{
    PackedColumns packed;
    packed.reserve(14);
    packed.emplace_back("depth", samples.depthBlob);
    packed.emplace_back("temperature", samples.temperatureBlob);
    packed.emplace_back("ppo2", samples.ppo2Blob);
    packed.emplace_back("cellMv0", samples.cellMv0Blob);
    packed.emplace_back("cellMv1", samples.cellMv1Blob);
    packed.emplace_back("cellMv2", samples.cellMv2Blob);
    packed.emplace_back("setpoint", samples.setpointBlob);
    packed.emplace_back("cns", samples.cnsBlob);
    packed.emplace_back("decoDepth", samples.decoDepthBlob);
    packed.emplace_back("decoTime", samples.decoTimeBlob);
    packed.emplace_back("tts", samples.ttsBlob);
    packed.emplace_back("gasMixIdx", samples.gasMixIdxBlob);
    packed.emplace_back("status", samples.statusBlob);
    if (samples.tankPressuresBlob) {
        packed.emplace_back(kTankPressuresKey, *samples.tankPressuresBlob);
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
    throw ColumnTypeError("NULL in non-null column id");
}

} // namespace

DivesPowerSyncMigrator::DivesPowerSyncMigrator(AppDatabase& app, PowerSyncDatabase& sync, const SessionSource& session,
                                               DebugSink debug, Clock nowMs)
    : m_app(app), m_sync(sync), m_session(session), m_debug(std::move(debug)), m_nowMs(std::move(nowMs))
{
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
        if (sampleRows.empty()) {
            m_debug("DivesPowerSyncMigrator: skipping " + id + " \u2014 no samples row");
            continue;
        }
        const DiveSample samples = DiveSample::map(sampleRows.front());
        const std::int64_t now = m_nowMs();
        const SqlArgs diveArgs = syncedDiveInsertArgs(dive, owner);
        const SqlArgs sampleArgs =
            syncedSamplesInsertArgs(id, owner, samples.sampleCount, packedColumnsOf(samples), now);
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

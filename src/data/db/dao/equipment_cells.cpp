// Oxygen cells: the register with its one-cell-per-slot rule, the cells in
// service at a moment, and each cell's millivolt history and health grade.
#include <algorithm>
#include <cmath>
#include <string>
#include <unordered_map>

#include "data/db/dao/equipment_dao.h"
#include "data/db/dao/equipment_row_mappings.h"
#include "data/db/sync/powersync_database.h"
#include "data/db/sync/session_source.h"
#include "data/db/sync/sync_watch.h"
#include "data/db/sync/synced_dive_rows.h"
#include "data/db/sync/synced_row_ids.h"
#include "data/db/sync/synced_row_readers.h"
#include "data/models/slot_in_use_exception.h"
#include "data/sample_codec/column_packer.h"
#include "util/digest.h"

namespace kb::db {
namespace {

// Readings below this are a cell that is not connected or not yet awake,
// not a reading of the loop.
constexpr float kMinCountedMv = 5.0f;
// Samples shallower than this count as at the surface, where the cells read air.
constexpr float kSurfaceDepthM = 1.0f;

constexpr const char* kCellColumns[] = {"cell_mv0_blob", "cell_mv1_blob", "cell_mv2_blob"};

std::optional<std::int64_t> epochMsOf(const std::optional<model::EpochMillis>& time)
{
    if (!time) {
        return std::nullopt;
    }
    return time->time_since_epoch().count();
}

void assertSlotAvailable(SyncWriteContext& tx, std::int64_t slot, const std::optional<std::string>& excludingId)
{
    std::string sql = "SELECT id, label FROM oxygen_cells WHERE slot = ? AND retired_date IS NULL "
                      "AND deleted_at IS NULL";
    SqlArgs args{slot};
    if (excludingId) {
        sql += " AND id != ?";
        args.emplace_back(*excludingId);
    }
    sql += " LIMIT 1";
    if (const std::optional<SqlRow> holder = tx.getOptional(sql, args)) {
        throw model::SlotInUseException(static_cast<int>(slot), holder->text("id"), holder->optText("label"));
    }
}

struct DiveInWindow {
    std::string id;
    std::int64_t startTimeSeconds = 0;
};

// What one dive gives the series: either figure may be missing.
struct CellDiveFigures {
    std::optional<double> peak;
    std::optional<double> surface;
};

std::vector<std::uint8_t> decodedColumn(const SqlRow& row, const char* column)
{
    std::optional<util::Bytes> bytes = util::base64Decode(row.text(column));
    if (!bytes) {
        throw SyncFormatError("column " + std::string(column) + " is not valid base64");
    }
    return std::move(*bytes);
}

// Unpacks one float column and insists on one value per sample: a stream that
// ends early would otherwise shift or drop readings without a word.
std::vector<float> unpackFull(const std::vector<std::uint8_t>& packed, std::int64_t sampleCount, const char* column,
                              const std::string& diveId)
{
    std::vector<float> values = ColumnPacker::unpackFloat32(packed, sampleCount);
    if (static_cast<std::int64_t>(values.size()) < sampleCount) {
        throw SampleCodecError("column " + std::string(column) + " of dive " + diveId + " holds " +
                               std::to_string(values.size()) + " values for " + std::to_string(sampleCount) +
                               " samples");
    }
    return values;
}

// The peak over all counted readings and the mean of those near the surface.
// A missing reading (NaN) never counts, and a sample whose depth is missing is
// not taken for a surface sample: one dropout must not turn the mean into NaN
// and grade a good cell "replace".
CellDiveFigures figuresOfDive(const SqlRow& row, std::size_t slotIndex)
{
    const std::string diveId = row.text("id");
    const std::int64_t sampleCount = row.integer("sample_count");
    // Every packed column must be readable text, as for a whole sample set.
    const std::vector<std::uint8_t> depthPacked = decodedColumn(row, "depth_blob");
    std::vector<std::uint8_t> cellPacked[3];
    for (std::size_t i = 0; i < 3; ++i) {
        cellPacked[i] = decodedColumn(row, kCellColumns[i]);
    }
    if (sampleCount <= 0) {
        return {};
    }
    const std::vector<float> mv = unpackFull(cellPacked[slotIndex], sampleCount, kCellColumns[slotIndex], diveId);
    const std::vector<float> depth = unpackFull(depthPacked, sampleCount, "depth_blob", diveId);

    CellDiveFigures figures;
    double surfaceSum = 0;
    std::int64_t surfaceCount = 0;
    const auto n = static_cast<std::size_t>(sampleCount);
    for (std::size_t i = 0; i < n; ++i) {
        const float value = mv[i];
        if (!(value >= kMinCountedMv)) { // false for NaN too
            continue;
        }
        if (!figures.peak || value > *figures.peak) {
            figures.peak = value;
        }
        if (depth[i] < kSurfaceDepthM) { // false for NaN too
            surfaceSum += value;
            ++surfaceCount;
        }
    }
    if (surfaceCount > 0) {
        figures.surface = surfaceSum / static_cast<double>(surfaceCount);
    }
    return figures;
}

} // namespace

bool cellListedBefore(const OxygenCell& a, const OxygenCell& b)
{
    if (a.retiredDate.has_value() != b.retiredDate.has_value()) {
        return !a.retiredDate.has_value();
    }
    if (a.retiredDate) {
        return *a.retiredDate > *b.retiredDate;
    }
    return a.installedDate.value_or(0) > b.installedDate.value_or(0);
}

std::vector<OxygenCell> EquipmentDao::listCells()
{
    std::vector<OxygenCell> out;
    for (const SqlRow& row : m_sync.getAll("SELECT * FROM oxygen_cells WHERE deleted_at IS NULL")) {
        out.push_back(readOxygenCell(row));
    }
    std::stable_sort(out.begin(), out.end(), cellListedBefore);
    return out;
}

std::optional<OxygenCell> EquipmentDao::getCell(const std::string& id)
{
    const std::optional<SqlRow> row = m_sync.getOptional("SELECT * FROM oxygen_cells WHERE id = ?", {id});
    if (!row) {
        return std::nullopt;
    }
    return readOxygenCell(*row);
}

std::string EquipmentDao::addCell(std::int64_t slot, std::optional<model::EpochMillis> installedDate,
                                  const std::optional<std::string>& label, const std::optional<std::string>& notes)
{
    const std::int64_t nowMs = m_nowMs();
    std::string id = oxygenCellId(nowMs, slot);
    m_sync.writeTransaction([&](SyncWriteContext& tx) {
        assertSlotAvailable(tx, slot, std::nullopt);
        tx.execute("INSERT INTO oxygen_cells (id, owner_id, slot, label, installed_date, retired_date, notes, "
                   "created_at, updated_at, deleted_at, version, sync_status) "
                   "VALUES (?, ?, ?, ?, ?, NULL, ?, ?, ?, NULL, 1, 0)",
                   {id, ownerIdValue(m_session), slot, sqlValue(label), sqlValue(epochMsOf(installedDate)),
                    sqlValue(notes), nowMs, nowMs});
    });
    return id;
}

void EquipmentDao::retireCell(const std::string& id, model::EpochMillis retiredAt)
{
    const std::int64_t nowMs = m_nowMs();
    m_sync.writeTransaction([&](SyncWriteContext& tx) {
        const std::optional<SqlRow> stored = tx.getOptional("SELECT version FROM oxygen_cells WHERE id = ?", {id});
        if (!stored) {
            return;
        }
        tx.execute("UPDATE oxygen_cells SET owner_id = ?, retired_date = ?, updated_at = ?, version = ? WHERE id = ?",
                   {ownerIdValue(m_session), retiredAt.time_since_epoch().count(), nowMs, nextVersion(*stored), id});
    });
}

std::string EquipmentDao::windowConditions(std::optional<std::int64_t> installedMs,
                                           std::optional<std::int64_t> retiredMs, SqlArgs& args) const
{
    // Dive starts are whole seconds; the window's ends are cut to seconds the
    // same way, so a dive at 10:00:00 is inside a window from 10:00:00.999.
    std::string conditions = "deleted_at IS NULL";
    if (installedMs) {
        conditions += " AND start_time >= ?";
        args.emplace_back(epochSecondsOf(*installedMs));
    }
    if (retiredMs) {
        conditions += " AND start_time < ?";
        args.emplace_back(epochSecondsOf(*retiredMs));
    }
    return conditions;
}

bool EquipmentDao::deleteCellIfUnused(const std::string& id)
{
    const std::optional<OxygenCell> cell = getCell(id);
    if (!cell) {
        return false;
    }
    if (cell->installedDate || cell->retiredDate) {
        SqlArgs args;
        const std::string conditions = windowConditions(cell->installedDate, cell->retiredDate, args);
        if (m_sync.getOptional("SELECT 1 FROM dives WHERE " + conditions + " LIMIT 1", args)) {
            return false;
        }
    }
    m_sync.execute("DELETE FROM oxygen_cells WHERE id = ?", {id});
    return true;
}

std::map<std::int64_t, OxygenCell> EquipmentDao::activeCellsAt(model::EpochMillis at)
{
    const std::int64_t atMs = at.time_since_epoch().count();
    std::map<std::int64_t, OxygenCell> bySlot;
    const SqlRows rows = m_sync.getAll(
        "SELECT * FROM oxygen_cells WHERE deleted_at IS NULL AND installed_date IS NOT NULL AND installed_date <= ? "
        "AND (retired_date IS NULL OR retired_date > ?)",
        {atMs, atMs});
    for (const SqlRow& row : rows) {
        OxygenCell cell = readOxygenCell(row);
        auto found = bySlot.find(cell.slot);
        if (found == bySlot.end()) {
            bySlot.emplace(cell.slot, std::move(cell));
        } else if (cell.installedDate.value_or(0) > found->second.installedDate.value_or(0)) {
            found->second = std::move(cell);
        }
    }
    return bySlot;
}

CellMvSeries EquipmentDao::mvSeriesForCell(const std::string& id)
{
    CellMvSeries series;
    const std::optional<OxygenCell> cell = getCell(id);
    if (!cell || cell->slot < 1 || cell->slot > 3) {
        return series;
    }
    const auto slotIndex = static_cast<std::size_t>(cell->slot - 1);

    SqlArgs windowArgs;
    const std::string conditions = windowConditions(cell->installedDate, cell->retiredDate, windowArgs);
    std::vector<DiveInWindow> dives;
    for (const SqlRow& row : m_sync.getAll(
             "SELECT id, start_time FROM dives WHERE " + conditions + " ORDER BY start_time ASC", windowArgs)) {
        dives.push_back({row.text("id"), row.integer("start_time")});
    }
    if (dives.empty()) {
        return series;
    }

    // Each chunk's packed columns are reduced to two numbers per dive before
    // the next chunk is read, so years of dives never sit in memory at once.
    std::vector<std::string> ids;
    ids.reserve(dives.size());
    for (const DiveInWindow& dive : dives) {
        ids.push_back(dive.id);
    }
    std::unordered_map<std::string, CellDiveFigures> figures;
    forEachIdChunk(ids, [&](std::span<const std::string> chunk) {
        const std::string sql = "SELECT id, sample_count, depth_blob, cell_mv0_blob, cell_mv1_blob, cell_mv2_blob "
                                "FROM dive_samples WHERE id IN (" +
            placeholderList(chunk.size()) + ")";
        for (const SqlRow& row : m_sync.getAll(sql, idArgs(chunk))) {
            figures[row.text("id")] = figuresOfDive(row, slotIndex);
        }
    });

    for (const DiveInWindow& dive : dives) {
        const auto found = figures.find(dive.id);
        if (found == figures.end()) {
            continue;
        }
        const LocalTimeMs date = localTime(dive.startTimeSeconds * 1000);
        if (found->second.surface) {
            series.surface.push_back({date, dive.id, *found->second.surface});
        }
        if (found->second.peak) {
            series.peak.push_back({date, dive.id, *found->second.peak});
        }
    }
    return series;
}

analysis::CellHealth EquipmentDao::evaluateHealthForCell(const std::string& id)
{
    const std::optional<OxygenCell> cell = getCell(id);
    if (!cell) {
        return analysis::CellHealth{};
    }
    // The grade works on wall-clock readings; a local time is carried in the
    // engine's time type by its clock reading.
    const auto asEngineTime = [](LocalTimeMs local) { return analysis::CellTimePoint(local.time_since_epoch()); };
    std::optional<analysis::CellTimePoint> installed;
    if (cell->installedDate) {
        installed = asEngineTime(localTime(*cell->installedDate));
    }
    std::vector<analysis::CellDivePeak> peaks;
    if (cell->slot >= 1 && cell->slot <= 3) {
        for (const CellMvPoint& point : mvSeriesForCell(id).peak) {
            peaks.push_back({point.mv, asEngineTime(point.date)});
        }
    }
    return analysis::evaluateCellHealth(std::move(peaks), installed, asEngineTime(localTime(m_nowMs())));
}

std::unique_ptr<SyncWatch> EquipmentDao::watchOxygenCells() { return watchChanges(m_sync, "oxygen_cells"); }

} // namespace kb::db

/*
 * Turns gas analyses into rows of gas_analyses and back. Both inserts share one SQL text and one
 * argument builder, and both reads share the join with cylinders and one row mapper. Edits,
 * sign-offs and deletes read the stored row inside a write transaction before updating it, because
 * the next version is worked out from that row. An edit also merges three records there (the
 * loaded one, the edited one and the stored one), each first brought to the same trimmed form. A
 * deleted row stays in the table with deleted_at set, and list() and find() pass over it.
 */
#include "data/db/dao/gas_analyses_dao.h"

#include <chrono>
#include <utility>

#include "data/db/dao/dao_value_rules.h"
#include "data/db/sync/powersync_database.h"
#include "data/db/sync/session_source.h"
#include "data/db/sync/synced_row_ids.h"
#include "data/db/sync/synced_row_readers.h"

namespace kb::db {
namespace {

// Values are bound by position, so insertArgs must give them in exactly this column order; a
// column added here needs its value at the same place there. A new row starts live, at version 1.
constexpr std::string_view kInsertSql =
    "INSERT INTO gas_analyses (id, owner_id, cylinder_id, analysed_by, analysed_at, o2_percent, he_percent, "
    "fill_pressure_bar, temp_c, baro_hpa, mod_ppo2s, stable, notes, target_o2_percent, target_he_percent, gas_role, "
    "needs_signoff, capture_source, bridge_record_id, analysed_for, created_at, updated_at, deleted_at, version, "
    "sync_status) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, NULL, 1, 0)";

// Trimmed, none when nothing is left.
SqlValue blankToNull(const std::optional<std::string>& text)
{
    if (!text) {
        return std::monostate{};
    }
    const std::string_view trimmed = trimWhitespace(*text);
    if (trimmed.empty()) {
        return std::monostate{};
    }
    return std::string(trimmed);
}

SqlValue roleText(model::GasRole role) { return std::string(model::gasRoleDbText(role)); }

// The two target columns are filled or NULL together: a wanted mix of 21/35 stores 21 and 35, no
// wanted mix stores NULL in both.
SqlValue targetO2(const std::optional<model::DesiredMix>& mix)
{
    return mix ? SqlValue(std::int64_t{mix->o2}) : SqlValue(std::monostate{});
}

SqlValue targetHe(const std::optional<model::DesiredMix>& mix)
{
    return mix ? SqlValue(std::int64_t{mix->he}) : SqlValue(std::monostate{});
}

std::int64_t flag(bool value) { return value ? 1 : 0; }

// A real column: NULL gives none, an integer widens, anything else is a type error.
std::optional<double> readReal(const SqlRow& row, std::string_view column) { return row.optReal(column); }

// insertArgs calls this before it builds anything, so a NaN or an infinity throws before a
// statement runs.
void validate(const model::NewGasAnalysis& a)
{
    requireFinite(a.o2Percent, "o2Percent");
    requireFinite(a.hePercent, "hePercent");
    requireFinite(a.fillPressureBar, "fillPressureBar");
    requireFinite(a.tempC, "tempC");
    requireFinite(a.baroHpa, "baroHpa");
    for (double ppo2 : a.modPpo2s) {
        requireFinite(ppo2, "modPpo2s");
    }
}

} // namespace

// The database and the session are held by reference and must outlive this object. An empty clock,
// the default, is replaced here, so m_nowMs can be called without a test.
GasAnalysesDao::GasAnalysesDao(PowerSyncDatabase& sync, const SessionSource& session, EpochMsClock nowMs)
    : m_sync(sync)
    , m_session(session)
    , m_nowMs(orSystemClock(std::move(nowMs)))
{
}

// The clock is read once, so created_at and updated_at of a new row are equal. The analyst, the
// notes and the recipient are trimmed, with blank text stored as NULL; the cylinder and bridge ids
// are bound as given.
SqlArgs GasAnalysesDao::insertArgs(const std::string& id, const model::NewGasAnalysis& a)
{
    validate(a);
    const std::int64_t nowMs = m_nowMs();
    std::optional<std::string> captureSource;
    // A capture source that has no database text leaves the optional empty and is stored as NULL.
    if (const auto text = model::captureSourceDbText(a.captureSource)) {
        captureSource = std::string(*text);
    }
    return {id,
            ownerIdValue(m_session),
            sqlValue(a.cylinderId),
            blankToNull(a.analysedBy),
            std::int64_t{a.analysedAt.time_since_epoch().count()},
            a.o2Percent,
            a.hePercent,
            sqlValue(a.fillPressureBar),
            sqlValue(a.tempC),
            sqlValue(a.baroHpa),
            model::encodeModPpo2s(a.modPpo2s),
            flag(a.stable),
            blankToNull(a.notes),
            targetO2(a.desiredMix),
            targetHe(a.desiredMix),
            roleText(a.gasRole),
            flag(a.needsSignoff),
            sqlValue(captureSource),
            sqlValue(a.bridgeRecordId),
            blankToNull(a.analysedFor),
            nowMs,
            nowMs};
}

std::string GasAnalysesDao::add(const model::NewGasAnalysis& analysis)
{
    std::string id = randomUuidV4();
    m_sync.execute(kInsertSql, insertArgs(id, analysis));
    return id;
}

bool GasAnalysesDao::addFromBridge(const std::string& recordId, const model::NewGasAnalysis& analysis)
{
    // Built before the transaction opens, so a refused number throws without one having started.
    const SqlArgs args = insertArgs(recordId, analysis);
    return m_sync.writeTransaction([&](SyncWriteContext& tx) {
        // The id is looked up without regard to deleted_at, so a record the bridge sends again
        // after its deletion does not come back. Lookup and insert share the transaction, which
        // keeps another write from adding the same id between them.
        if (tx.getOptional("SELECT 1 FROM gas_analyses WHERE id = ?", {recordId})) {
            return false;
        }
        tx.execute(kInsertSql, args);
        return true;
    });
}

std::vector<model::GasAnalysis> GasAnalysesDao::list(const std::optional<std::string>& cylinderId)
{
    // Each condition and its argument are appended together, keeping placeholders and values in
    // step. While signed out no owner condition is added and the analyses of all owners are
    // listed.
    std::string where = "a.deleted_at IS NULL";
    SqlArgs args;
    if (const std::optional<std::string> owner = m_session.currentUserId()) {
        where += " AND a.owner_id = ?";
        args.emplace_back(*owner);
    }
    if (cylinderId) {
        where += " AND a.cylinder_id = ?";
        args.emplace_back(*cylinderId);
    }
    std::vector<model::GasAnalysis> out;
    // The LEFT JOIN keeps an analysis that names no cylinder, or one that is not in the table; its
    // label is then NULL. Deleted cylinders are not filtered out, so an old analysis still shows
    // the label of its cylinder.
    for (const SqlRow& row : m_sync.getAll("SELECT a.*, c.label AS cylinder_label, c.deleted_at AS cylinder_deleted_at "
                                           "FROM gas_analyses a LEFT JOIN cylinders c ON c.id = a.cylinder_id WHERE " +
                                               where + " ORDER BY a.analysed_at DESC",
                                           args)) {
        out.push_back(rowToAnalysis(row));
    }
    return out;
}

std::optional<model::GasAnalysis> GasAnalysesDao::find(const std::string& id)
{
    // The id is the first placeholder and the owner, when signed in, the second; the arguments
    // follow that order.
    std::string where = "a.id = ? AND a.deleted_at IS NULL";
    SqlArgs args{id};
    if (const std::optional<std::string> owner = m_session.currentUserId()) {
        where += " AND a.owner_id = ?";
        args.emplace_back(*owner);
    }
    const std::optional<SqlRow> row =
        m_sync.getOptional("SELECT a.*, c.label AS cylinder_label, c.deleted_at AS cylinder_deleted_at "
                           "FROM gas_analyses a LEFT JOIN cylinders c ON c.id = a.cylinder_id WHERE " +
                               where,
                           args);
    if (!row) {
        return std::nullopt;
    }
    return rowToAnalysis(*row);
}

std::span<const MergeField<model::GasAnalysisEdit>> GasAnalysesDao::editFields()
{
    using model::GasAnalysisEdit;
    // Built on the first call and kept for the life of the program, so the returned span stays
    // valid. This order is also the order of the names in a save's result. None of the fields has
    // a merge of its own, so each is carried whole. A field added here must be filled in editOf
    // and written by the UPDATE in saveEdit too.
    static const std::vector<MergeField<GasAnalysisEdit>> fields{
        memberField("wanted mix", &GasAnalysisEdit::desiredMix),
        memberField("role", &GasAnalysisEdit::gasRole),
        memberField("cylinder", &GasAnalysisEdit::cylinderId),
        memberField("analyst", &GasAnalysisEdit::analysedBy),
        memberField("fill pressure", &GasAnalysisEdit::fillPressureBar),
        memberField("recipient", &GasAnalysisEdit::analysedFor),
        memberField("notes", &GasAnalysisEdit::notes),
    };
    return fields;
}

namespace {

// Texts as they are stored: trimmed, none when blank. A stored "  AB " and
// the sheet's "AB" are one value, not a change.
std::optional<std::string> storedText(const std::optional<std::string>& text)
{
    if (!text) {
        return std::nullopt;
    }
    const std::string_view trimmed = trimWhitespace(*text);
    return trimmed.empty() ? std::nullopt : std::optional(std::string(trimmed));
}

// Applied to all three records that saveEdit merges, so a difference in outer spaces counts
// neither as the diver's change nor as a conflict with the store.
model::GasAnalysisEdit asStored(model::GasAnalysisEdit edit)
{
    edit.analysedBy = storedText(edit.analysedBy);
    edit.notes = storedText(edit.notes);
    edit.analysedFor = storedText(edit.analysedFor);
    return edit;
}

} // namespace

model::GasAnalysisEdit GasAnalysesDao::editOf(const model::GasAnalysis& analysis)
{
    // signOff keeps its default: it is a request made with a save, not a field read from the
    // analysis, and editFields does not compare it.
    model::GasAnalysisEdit edit;
    edit.desiredMix = analysis.desiredMix();
    edit.gasRole = analysis.gasRole;
    edit.analysedBy = analysis.analysedBy;
    edit.notes = analysis.notes;
    edit.cylinderId = analysis.cylinderId;
    edit.fillPressureBar = analysis.fillPressureBar;
    edit.analysedFor = analysis.analysedFor;
    return asStored(std::move(edit));
}

// Suppose the page loaded 200 bar, the diver typed 205 and the store now holds 210: 205 is
// written, and "fill pressure" is named as both changed and overwritten. Had the diver left 200
// alone, the 210 would stay and neither list would name it.
SavedEdit GasAnalysesDao::saveEdit(const model::GasAnalysis& loaded, const model::GasAnalysisEdit& edit)
{
    requireFinite(edit.fillPressureBar, "fillPressureBar");
    const std::int64_t nowMs = m_nowMs();
    return m_sync.writeTransaction([&](SyncWriteContext& tx) {
        // Read inside the transaction, so no other write can land between this read and the update
        // below.
        const std::optional<SqlRow> row =
            tx.getOptional("SELECT a.*, c.label AS cylinder_label, c.deleted_at AS cylinder_deleted_at "
                           "FROM gas_analyses a LEFT JOIN cylinders c ON c.id = a.cylinder_id "
                           "WHERE a.id = ? AND a.deleted_at IS NULL",
                           {loaded.id});
        if (!row) {
            // The first member tells the caller that the analysis is gone; the other returns set
            // it to false.
            return SavedEdit{true, {}, {}};
        }
        // The order is loaded, edited, stored. Swapping any two would still compile, as they share
        // a type, but would write the wrong side's values.
        MergedEdit<model::GasAnalysisEdit> merged =
            mergeEdit(editOf(loaded), asStored(edit), editOf(rowToAnalysis(*row)), editFields());
        // Only the two name lists are moved out; merged.record stays intact for the UPDATE below.
        SavedEdit saved{false, std::move(merged.changed), std::move(merged.overwritten)};
        // A bare sign-off changes no field and is still written.
        if (saved.changed.empty() && !edit.signOff) {
            return saved;
        }
        // All the editable columns are written, including those the diver left alone: these carry
        // the value just read from the store, so no other writer's change is put back. The CASE
        // clears needs_signoff on a sign-off and otherwise keeps it, so a save never raises the
        // flag.
        tx.execute("UPDATE gas_analyses SET target_o2_percent = ?, target_he_percent = ?, gas_role = ?, "
                   "analysed_by = ?, notes = ?, cylinder_id = ?, fill_pressure_bar = ?, analysed_for = ?, "
                   "needs_signoff = CASE WHEN ? THEN 0 ELSE needs_signoff END, updated_at = ?, version = ? "
                   "WHERE id = ?",
                   {targetO2(merged.record.desiredMix), targetHe(merged.record.desiredMix),
                    roleText(merged.record.gasRole), blankToNull(merged.record.analysedBy),
                    blankToNull(merged.record.notes), sqlValue(merged.record.cylinderId),
                    sqlValue(merged.record.fillPressureBar), blankToNull(merged.record.analysedFor), flag(edit.signOff),
                    nowMs, nextVersion(*row), loaded.id});
        return saved;
    });
}

// Works in both directions, while saveEdit can only clear the flag. The version is read and raised
// in one transaction, so two writers cannot both build on the same number.
void GasAnalysesDao::setNeedsSignoff(const std::string& id, bool needsSignoff)
{
    const std::int64_t nowMs = m_nowMs();
    m_sync.writeTransaction([&](SyncWriteContext& tx) {
        const std::optional<SqlRow> stored = tx.getOptional("SELECT version FROM gas_analyses WHERE id = ?", {id});
        if (!stored) {
            return;
        }
        tx.execute("UPDATE gas_analyses SET needs_signoff = ?, updated_at = ?, version = ? WHERE id = ?",
                   {flag(needsSignoff), nowMs, nextVersion(*stored), id});
    });
}

// deleted_at and updated_at get the same time. The lookup does not ask whether the row is live, so
// a repeated call stamps it again and raises the version once more.
void GasAnalysesDao::softDelete(const std::string& id)
{
    const std::int64_t nowMs = m_nowMs();
    m_sync.writeTransaction([&](SyncWriteContext& tx) {
        const std::optional<SqlRow> stored = tx.getOptional("SELECT version FROM gas_analyses WHERE id = ?", {id});
        if (!stored) {
            return;
        }
        tx.execute("UPDATE gas_analyses SET deleted_at = ?, updated_at = ?, version = ? WHERE id = ?",
                   {nowMs, nowMs, nextVersion(*stored), id});
    });
}

std::vector<model::CylinderChoice> GasAnalysesDao::listCylinderChoices()
{
    std::vector<model::CylinderChoice> out;
    // SQLite sorts NULL first, so cylinders without a label head the list instead of standing
    // among the names that begin with C.
    for (const SqlRow& row : m_sync.getAll(
             "SELECT id, label, role FROM cylinders WHERE deleted_at IS NULL ORDER BY label COLLATE NOCASE")) {
        out.push_back({row.text("id"), row.optText("label").value_or("Cylinder"), row.optText("role")});
    }
    return out;
}

std::unique_ptr<SyncWatch> GasAnalysesDao::watchChanges() { return db::watchChanges(m_sync, "gas_analyses"); }

// Needs the two joined columns, cylinder_label and cylinder_deleted_at, besides those of
// gas_analyses; a query on that table alone is not enough.
model::GasAnalysis GasAnalysesDao::rowToAnalysis(const SqlRow& row)
{
    model::GasAnalysis a;
    a.id = row.text("id");
    a.cylinderId = row.optText("cylinder_id");
    a.cylinderLabel = row.optText("cylinder_label");
    // A cylinder the join did not find also gives NULL here, so it reads as not deleted, with no
    // label.
    a.cylinderDeleted = !row.isNull("cylinder_deleted_at");
    a.analysedBy = row.optText("analysed_by");
    // A missing time falls back to 0, the start of 1970, which list() shows last among later
    // dates.
    a.analysedAt = model::EpochMillis(std::chrono::milliseconds(readIntegerOr(row, "analysed_at", 0)));
    a.o2Percent = readReal(row, "o2_percent").value_or(0);
    a.hePercent = readReal(row, "he_percent").value_or(0);
    a.fillPressureBar = readReal(row, "fill_pressure_bar");
    a.tempC = readReal(row, "temp_c");
    a.baroHpa = readReal(row, "baro_hpa");
    a.modPpo2s = readModPpo2s(row);
    a.stable = readFlag(row, "stable");
    a.notes = row.optText("notes");
    a.targetO2Percent = readTruncatedInt(row, "target_o2_percent");
    a.targetHePercent = readTruncatedInt(row, "target_he_percent");
    a.gasRole = readGasRole(row);
    a.needsSignoff = readFlag(row, "needs_signoff");
    a.captureSource = readCaptureSource(row);
    a.bridgeRecordId = row.optText("bridge_record_id");
    a.analysedFor = row.optText("analysed_for");
    return a;
}

} // namespace kb::db

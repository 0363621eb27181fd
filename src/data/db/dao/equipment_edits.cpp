// The detail forms' saves of cylinders, cells, computer nicknames and
// scrubber packs. Each form loaded its record once; these read it afresh
// inside the write transaction and write only the fields the diver changed,
// so a cloud pull or another page's write landing while the form was open
// keeps its fields.
#include <string>

#include "data/db/dao/equipment_dao.h"
#include "data/db/dao/equipment_row_mappings.h"
#include "data/db/dao/named_argument_error.h"
#include "data/db/sync/powersync_database.h"
#include "data/db/sync/session_source.h"
#include "data/db/sync/synced_row_readers.h"
#include "data/models/slot_in_use_exception.h"

namespace kb::db {
namespace {

// The live row of that id as read inside the transaction, or none when it is
// gone or marked deleted: a save never brings a deleted record back.
std::optional<SqlRow> liveRow(SyncWriteContext& tx, const std::string& table, const std::string& id)
{
    // A placeholder can stand only for a value, so the table name is joined into the text; callers
    // must pass a fixed table name, as the literals here are. The id is bound.
    return tx.getOptional("SELECT * FROM " + table + " WHERE id = ? AND deleted_at IS NULL", {id});
}

template <class Record, class Read>
std::optional<Record> readOptional(const std::optional<SqlRow>& row, Read read)
{
    // A missing row is passed on as a missing record, which is how the merge learns that the
    // record is gone. Record has to be named at the call, since no argument gives it away.
    if (!row) {
        return std::nullopt;
    }
    return read(*row);
}

} // namespace

std::span<const MergeField<Cylinder>> EquipmentDao::cylinderEditFields()
{
    // Static because the returned span only points at the elements: a local vector would be gone
    // before the caller read them. The list is built at the first call and shared after that.
    static const std::vector<MergeField<Cylinder>> fields{
        memberField("label", &Cylinder::label),
        memberField("role", &Cylinder::role),
        memberField("bailout order", &Cylinder::bailoutOrder),
        memberField("volume", &Cylinder::volumeLiters),
        memberField("working pressure", &Cylinder::workingPressureBar),
        memberField("notes", &Cylinder::notes),
    };
    return fields;
}

SavedEdit EquipmentDao::saveCylinderEdit(const Cylinder& loaded, const Cylinder& edited)
{
    // Rank 99 means the word matched none of the known roles. Checking before the transaction
    // opens means a bad role costs neither a read nor a write.
    if (cylinderRoleRank(edited.role) == 99) {
        throw NamedArgumentError("role", edited.role);
    }
    const std::int64_t nowMs = m_nowMs();
    return m_sync.writeTransaction([&](SyncWriteContext& tx) {
        // The callback below dereferences this row for the version, so it must run only when the
        // row was found. The row and the update share one transaction, so no other write can land
        // between them.
        const std::optional<SqlRow> row = liveRow(tx, "cylinders", loaded.id);
        return applyMergedEdit(
            loaded, edited, readOptional<Cylinder>(row, readCylinder), cylinderEditFields(), [&](Cylinder merged) {
                // Only a bailout cylinder has a place in the bailout order.
                if (merged.role != "bailout") {
                    // The merged role decides, not the edited one. If the diver moved a bailout
                    // cylinder from order 1 to 2 while another device made it a diluent, the merge
                    // holds diluent with order 2, and the order is dropped here.
                    merged.bailoutOrder.reset();
                }
                // Every form column is written, but those the diver left alone carry the value
                // just read, so nothing newer is lost. The version likewise follows from the
                // stored row, not from the loaded copy, which may be behind.
                tx.execute("UPDATE cylinders SET owner_id = ?, label = ?, role = ?, "
                           "bailout_order = ?, volume_liters = ?, working_pressure_bar = ?, "
                           "notes = ?, updated_at = ?, version = ? WHERE id = ?",
                           {ownerIdValue(m_session), merged.label, merged.role, sqlValue(merged.bailoutOrder),
                            merged.volumeLiters, merged.workingPressureBar, sqlValue(merged.notes), nowMs,
                            nextVersion(*row), loaded.id});
            });
    });
}

std::span<const MergeField<OxygenCell>> EquipmentDao::cellEditFields()
{
    // The retirement date is not among the fields, and the update below does not name it either,
    // so a cell retired while the form was open stays retired.
    static const std::vector<MergeField<OxygenCell>> fields{
        memberField("slot", &OxygenCell::slot),
        memberField("installation date", &OxygenCell::installedDate),
        memberField("label", &OxygenCell::label),
        memberField("notes", &OxygenCell::notes),
    };
    return fields;
}

SavedEdit EquipmentDao::saveCellEdit(const OxygenCell& loaded, const OxygenCell& edited)
{
    const std::int64_t nowMs = m_nowMs();
    return m_sync.writeTransaction([&](SyncWriteContext& tx) {
        const std::optional<SqlRow> row = liveRow(tx, "oxygen_cells", loaded.id);
        return applyMergedEdit(
            loaded, edited, readOptional<OxygenCell>(row, readOxygenCell), cellEditFields(),
            [&](const OxygenCell& merged) {
                // A slot the diver left alone is not checked again: the cell
                // keeps its place even beside another cell in service there.
                if (merged.slot != loaded.slot && edited.slot != loaded.slot) {
                    // Moving from slot 1 to 2 looks for another live, unretired cell in slot 2. If
                    // another device moved this cell to 3 and the diver left the slot at 1, the
                    // merge gives 3 and no query runs. The cell's own id is excluded because its
                    // stored row may already hold the wanted slot.
                    const std::optional<SqlRow> holder =
                        tx.getOptional("SELECT id, label FROM oxygen_cells WHERE slot = ? AND retired_date IS NULL "
                                       "AND deleted_at IS NULL AND id != ? LIMIT 1",
                                       {merged.slot, loaded.id});
                    if (holder) {
                        // Thrown before the update, so the transaction ends with nothing written.
                        // The holder's id and label go along so the caller can say which cell is
                        // in the way.
                        throw model::SlotInUseException(static_cast<int>(merged.slot), holder->text("id"),
                                                        holder->optText("label"));
                    }
                }
                tx.execute("UPDATE oxygen_cells SET owner_id = ?, slot = ?, label = ?, installed_date = ?, notes = ?, "
                           "updated_at = ?, version = ? WHERE id = ?",
                           {ownerIdValue(m_session), merged.slot, sqlValue(merged.label),
                            sqlValue(merged.installedDate), sqlValue(merged.notes), nowMs, nextVersion(*row),
                            loaded.id});
            });
    });
}

SavedEdit EquipmentDao::saveComputerNickname(const DiveComputer& loaded, const std::optional<std::string>& nickname)
{
    static const std::vector<MergeField<DiveComputer>> fields{memberField("nickname", &DiveComputer::nickname)};
    // Starting from a copy of the loaded record leaves the nickname as the one value that can
    // differ. A nickname of none is an edit as well, and clears the stored one.
    DiveComputer edited = loaded;
    edited.nickname = nickname;
    const std::int64_t nowMs = m_nowMs();
    return m_sync.writeTransaction([&](SyncWriteContext& tx) {
        const std::optional<SqlRow> row = liveRow(tx, "dive_computers", loaded.id);
        return applyMergedEdit(
            loaded, edited, readOptional<DiveComputer>(row, readDiveComputer),
            std::span<const MergeField<DiveComputer>>(fields), [&](const DiveComputer& merged) {
                // Model and firmware are not named here, so what an import refreshed while the
                // form was open stays.
                tx.execute("UPDATE dive_computers SET owner_id = ?, nickname = ?, updated_at = ?, "
                           "version = ? WHERE id = ?",
                           {ownerIdValue(m_session), sqlValue(merged.nickname), nowMs, nextVersion(*row), loaded.id});
            });
    });
}

std::span<const MergeField<ScrubberSession>> EquipmentDao::scrubberEditFields()
{
    // Start and total minutes are no form fields. A pack closed while its form was open therefore
    // keeps the minutes stored by closeScrubberSession.
    static const std::vector<MergeField<ScrubberSession>> fields{
        memberField("media type", &ScrubberSession::mediaType),
        memberField("notes", &ScrubberSession::notes),
    };
    return fields;
}

SavedEdit EquipmentDao::saveScrubberEdit(const ScrubberSession& loaded, const ScrubberSession& edited)
{
    const std::int64_t nowMs = m_nowMs();
    return m_sync.writeTransaction([&](SyncWriteContext& tx) {
        const std::optional<SqlRow> row = liveRow(tx, "scrubber_sessions", loaded.id);
        return applyMergedEdit(loaded, edited, readOptional<ScrubberSession>(row, readScrubberSession),
                               scrubberEditFields(), [&](const ScrubberSession& merged) {
                                   // Only reached for a live pack, so a save cannot write to one
                                   // deleted meanwhile.
                                   tx.execute("UPDATE scrubber_sessions SET owner_id = ?, media_type = ?, notes = ?, "
                                              "updated_at = ?, version = ? WHERE id = ?",
                                              {ownerIdValue(m_session), sqlValue(merged.mediaType),
                                               sqlValue(merged.notes), nowMs, nextVersion(*row), loaded.id});
                               });
    });
}

} // namespace kb::db

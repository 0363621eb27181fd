// Cylinders, the assignment of a dive's gas mixes to cylinders, and the
// bailout cylinders carried on a dive.
#include <algorithm>
#include <string>

#include "data/db/dao/equipment_dao.h"
#include "data/db/dao/equipment_row_mappings.h"
#include "data/db/dao/named_argument_error.h"
#include "data/db/sync/powersync_database.h"
#include "data/db/sync/session_source.h"
#include "data/db/sync/sync_watch.h"
#include "data/db/sync/synced_row_ids.h"
#include "data/db/sync/synced_row_readers.h"

namespace kb::db {
namespace {

// Written out by hand, while cylinderRoleRank decides which roles are accepted, so a change of
// roles there has to be repeated in this text.
constexpr const char* kRoleMessage = "must be one of [oxygen, diluent, bailout, offboard]";

// A new carry row holds air until the diver says otherwise.
constexpr const char* kDefaultCarryGas = "21";

// A rank of 99 is taken to mean an unknown role, so cylinderRoleRank must not give that number to
// a real one.
bool isKnownRole(const std::string& role) { return cylinderRoleRank(role) != 99; }

} // namespace

// Sorts by role rank, then bailout order, then label; a later key matters just when the earlier
// ones tie.
bool cylinderListedBefore(const Cylinder& a, const Cylinder& b)
{
    const int rankA = cylinderRoleRank(a.role);
    const int rankB = cylinderRoleRank(b.role);
    if (rankA != rankB) {
        return rankA < rankB;
    }
    // A missing order counts as 0, so within a role such a cylinder comes before one with order 1.
    const std::int64_t orderA = a.bailoutOrder.value_or(0);
    const std::int64_t orderB = b.bailoutOrder.value_or(0);
    if (orderA != orderB) {
        return orderA < orderB;
    }
    // Labels compare by character code, so capitals precede small letters: "Zeta" comes before
    // "alpha".
    return a.label < b.label;
}

std::vector<Cylinder> EquipmentDao::listCylinders()
{
    std::vector<Cylinder> out;
    for (const SqlRow& row : m_sync.getAll("SELECT * FROM cylinders WHERE deleted_at IS NULL")) {
        out.push_back(readCylinder(row));
    }
    // The sort is done here rather than in SQL because the role's rank comes from a C++ function,
    // not from a column.
    std::stable_sort(out.begin(), out.end(), cylinderListedBefore);
    return out;
}

// Deleted cylinders are found too, so an id still held by an older row can be resolved.
std::optional<Cylinder> EquipmentDao::getCylinder(const std::string& id)
{
    const std::optional<SqlRow> row = m_sync.getOptional("SELECT * FROM cylinders WHERE id = ?", {id});
    if (!row) {
        return std::nullopt;
    }
    return readCylinder(*row);
}

// An unknown role throws before anything is written. On success the new row's id is returned.
std::string EquipmentDao::addCylinder(const std::string& label, const std::string& role, double volumeLiters,
                                      std::int64_t workingPressureBar, std::optional<std::int64_t> bailoutOrder,
                                      const std::optional<std::string>& notes)
{
    if (!isKnownRole(role)) {
        throw NamedArgumentError("role", role, kRoleMessage);
    }
    // The order is kept for bailout cylinders alone: an oxygen cylinder passed with order 2 is
    // stored with NULL.
    const std::optional<std::int64_t> storedOrder = role == "bailout" ? bailoutOrder : std::nullopt;
    // The id is the creation time and the role: a second cylinder of one role
    // made within the same millisecond (several added in a row, a deleted
    // one's id kept) takes the next free millisecond rather than failing on
    // the first one's id.
    std::int64_t nowMs = m_nowMs();
    // The lookup has no deleted_at condition, so ids of deleted cylinders count as taken. If 1000
    // and 1001 are in use for this role, the loop ends at 1002, and that value also becomes
    // created_at and updated_at.
    while (m_sync.getOptional("SELECT 1 FROM cylinders WHERE id = ?", {cylinderId(nowMs, role)}))
        ++nowMs;
    std::string id = cylinderId(nowMs, role);
    m_sync.execute("INSERT INTO cylinders (id, owner_id, label, role, bailout_order, volume_liters, "
                   "working_pressure_bar, notes, created_at, updated_at, deleted_at, version, sync_status) "
                   "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, NULL, 1, 0)",
                   {id, ownerIdValue(m_session), label, role, sqlValue(storedOrder), volumeLiters, workingPressureBar,
                    sqlValue(notes), nowMs, nowMs});
    return id;
}

// The row stays in the table, which lets listBailoutCarryWithCylinders still join past carries to
// a cylinder that has since been deleted.
void EquipmentDao::softDeleteCylinder(const std::string& id)
{
    const std::int64_t nowMs = m_nowMs();
    m_sync.writeTransaction([&](SyncWriteContext& tx) {
        const std::optional<SqlRow> stored = tx.getOptional("SELECT version FROM cylinders WHERE id = ?", {id});
        if (!stored) {
            return;
        }
        tx.execute("UPDATE cylinders SET owner_id = ?, deleted_at = ?, updated_at = ?, version = ? WHERE id = ?",
                   {ownerIdValue(m_session), nowMs, nowMs, nextVersion(*stored), id});
    });
}

// Existing cylinders are not looked for, so each call adds another set of three. The numbers are
// the volume in litres and the working pressure in bar, and the bailout cylinder also gets order
// 1.
void EquipmentDao::seedStandardCcrCylinders()
{
    (void)addCylinder("O2", "oxygen", 2, 207);
    (void)addCylinder("Diluent", "diluent", 3, 232);
    (void)addCylinder("Bailout", "bailout", 7, 232, 1);
}

std::unique_ptr<SyncWatch> EquipmentDao::watchCylinders() { return watchChanges(m_sync, "cylinders"); }

std::vector<DiveCylinder> EquipmentDao::listCylindersForDive(const std::string& diveId)
{
    std::vector<DiveCylinder> out;
    for (const SqlRow& row : m_sync.getAll("SELECT * FROM dive_cylinders WHERE dive_id = ? AND deleted_at IS NULL "
                                           "ORDER BY gas_mix_index ASC",
                                           {diveId})) {
        out.push_back(readDiveCylinder(row));
    }
    return out;
}

// Just the mixes named in the list are touched: for a dive with mixes 0 and 1, passing 1 alone
// leaves 0 as it was. An empty list therefore changes nothing and does not clear the dive. To
// unassign a mix, pass it with an empty cylinderId.
void EquipmentDao::setDiveCylinders(const std::string& diveId, const std::vector<DiveCylinderAssignment>& assignments)
{
    if (assignments.empty()) {
        return;
    }
    // One transaction covers the whole list, so a failure partway does not leave some mixes
    // reassigned and others not.
    m_sync.writeTransaction([&](SyncWriteContext& tx) {
        for (const DiveCylinderAssignment& assignment : assignments) {
            // The id comes from the dive and the mix index. If an index appears twice in the list,
            // the second pass finds the row the first one wrote and updates it, so the last entry
            // wins.
            const std::string id = diveCylinderId(diveId, assignment.gasMixIndex);
            const std::int64_t nowMs = m_nowMs();
            const std::optional<SqlRow> stored =
                tx.getOptional("SELECT version FROM dive_cylinders WHERE id = ?", {id});
            if (!stored) {
                tx.execute("INSERT INTO dive_cylinders (id, owner_id, dive_id, gas_mix_index, cylinder_id, "
                           "created_at, updated_at, deleted_at, version, sync_status) "
                           "VALUES (?, ?, ?, ?, ?, ?, ?, NULL, 1, 0)",
                           {id, ownerIdValue(m_session), diveId, assignment.gasMixIndex,
                            sqlValue(assignment.cylinderId), nowMs, nowMs});
            } else {
                tx.execute("UPDATE dive_cylinders SET owner_id = ?, cylinder_id = ?, updated_at = ?, version = ? "
                           "WHERE id = ?",
                           {ownerIdValue(m_session), sqlValue(assignment.cylinderId), nowMs, nextVersion(*stored), id});
            }
        }
    });
}

std::vector<BailoutCarryWithCylinder> EquipmentDao::listBailoutCarryWithCylinders(const std::string& diveId)
{
    std::vector<BailoutCarryWithCylinder> out;
    // Both tables have columns such as id and version, so the carry's are renamed with bc_ to keep
    // them apart from c.*. A column added to the carry table must be listed here before its reader
    // can see it. The join drops a carry whose cylinder row is gone, but not one whose cylinder is
    // marked deleted.
    const SqlRows rows = m_sync.getAll(
        "SELECT bc.id AS bc_id, bc.dive_id AS bc_dive_id, bc.cylinder_id AS bc_cylinder_id, "
        "bc.gas_mix AS bc_gas_mix, bc.fill_pressure_bar AS bc_fill_pressure_bar, "
        "bc.bailout_order AS bc_bailout_order, bc.created_at AS bc_created_at, bc.updated_at AS bc_updated_at, "
        "bc.deleted_at AS bc_deleted_at, bc.version AS bc_version, bc.sync_status AS bc_sync_status, "
        "bc.owner_id AS bc_owner_id, c.* "
        "FROM dive_bailout_carry bc INNER JOIN cylinders c ON c.id = bc.cylinder_id "
        "WHERE bc.dive_id = ? AND bc.deleted_at IS NULL ORDER BY bc.bailout_order ASC",
        {diveId});
    for (const SqlRow& row : rows) {
        // Each joined row is read twice: the prefix selects the carry's columns, and the plain
        // names give the cylinder.
        out.push_back({readDiveBailoutCarry(row, "bc_"), readCylinder(row)});
    }
    return out;
}

// The id is made from the dive and the cylinder, so a cylinder has one row per dive. That row is
// inserted, revived or left alone, and its id is returned in all three cases.
std::string EquipmentDao::addBailoutCarry(const std::string& diveId, const std::string& cylinderId,
                                          std::int64_t bailoutOrder)
{
    std::string id = diveBailoutCarryId(diveId, cylinderId);
    const std::int64_t nowMs = m_nowMs();
    // Judged inside the write: a row another device carried or edited since
    // this page last read the rows is live here, and keeps its gas and fill.
    m_sync.writeTransaction([&](SyncWriteContext& tx) {
        // SQLite returns the test as 1 or 0, so the removal time itself need not be read.
        const std::optional<SqlRow> stored =
            tx.getOptional("SELECT deleted_at IS NOT NULL AS removed FROM dive_bailout_carry WHERE id = ?", {id});
        if (!stored) {
            tx.execute("INSERT INTO dive_bailout_carry (id, owner_id, dive_id, cylinder_id, gas_mix, "
                       "fill_pressure_bar, bailout_order, created_at, updated_at, deleted_at, version, sync_status) "
                       "VALUES (?, ?, ?, ?, ?, NULL, ?, ?, ?, NULL, 1, 0)",
                       {id, ownerIdValue(m_session), diveId, cylinderId, std::string(kDefaultCarryGas), bailoutOrder,
                        nowMs, nowMs});
            return;
        }
        // A cylinder already carried is left entirely as it is, so the bailoutOrder passed in has
        // no effect on it.
        if (stored->integer("removed") == 0) {
            return;
        }
        // Carrying a removed cylinder again brings back the row it had on
        // this dive, as fresh as a new one but keeping who created it and when.
        tx.execute("UPDATE dive_bailout_carry SET gas_mix = ?, fill_pressure_bar = NULL, bailout_order = ?, "
                   "deleted_at = NULL, updated_at = ?, version = COALESCE(version, 0) + 1, sync_status = 0 "
                   "WHERE id = ?",
                   {std::string(kDefaultCarryGas), bailoutOrder, nowMs, id});
    });
    return id;
}

// An empty argument means "leave unchanged", so this method cannot reset a fill pressure to NULL.
void EquipmentDao::updateBailoutCarry(const std::string& id, const std::optional<std::string>& gasMix,
                                      std::optional<std::int64_t> fillPressureBar)
{
    // The SET text and its arguments grow together and must stay in step. With just a fill of 200,
    // the text is "fill_pressure_bar = ?, updated_at = ?" and the arguments are 200, the time and
    // the id.
    std::string assignments;
    SqlArgs args;
    if (gasMix) {
        assignments += "gas_mix = ?";
        args.emplace_back(*gasMix);
    }
    if (fillPressureBar) {
        assignments += assignments.empty() ? "fill_pressure_bar = ?" : ", fill_pressure_bar = ?";
        args.emplace_back(*fillPressureBar);
    }
    // Tested before updated_at is appended: otherwise a call with nothing to change would still
    // touch the row, and the comma added next would have nothing in front of it.
    if (assignments.empty()) {
        return;
    }
    assignments += ", updated_at = ?";
    args.emplace_back(m_nowMs());
    args.emplace_back(id);
    // A row removed meanwhile (here or on another device) stays removed.
    m_sync.execute("UPDATE dive_bailout_carry SET " + assignments + " WHERE id = ? AND deleted_at IS NULL", args);
}

// The deleted_at condition makes a second call do nothing, so the time of the first removal is
// kept.
void EquipmentDao::deleteBailoutCarry(const std::string& id)
{
    const std::int64_t nowMs = m_nowMs();
    m_sync.execute("UPDATE dive_bailout_carry SET deleted_at = ?, updated_at = ? WHERE id = ? AND deleted_at IS NULL",
                   {nowMs, nowMs, id});
}

// The watch is created on the first call and then shared by later callers. It belongs to this
// object, so the reference must not outlive it; watchBailoutCarryChanges hands out a separate
// watch that the caller owns.
SyncWatch& EquipmentDao::watchDiveBailoutCarry()
{
    if (!m_bailoutCarryWatch) {
        m_bailoutCarryWatch = watchChanges(m_sync, "dive_bailout_carry");
    }
    return *m_bailoutCarryWatch;
}

std::unique_ptr<SyncWatch> EquipmentDao::watchBailoutCarryChanges()
{
    return watchChanges(m_sync, "dive_bailout_carry");
}

// Unlike the other removals here, this one really deletes rows, including those already marked
// deleted. A dive that is merely marked deleted still has its row, so its carries are kept.
std::int64_t EquipmentDao::purgeOrphanedBailoutCarry()
{
    // One text serves both the count and the delete, so the two statements apply the same test.
    constexpr const char* kOrphans = "NOT EXISTS (SELECT 1 FROM dives WHERE dives.id = dive_bailout_carry.dive_id)";
    const SqlRows orphans = m_sync.getAll(std::string("SELECT id FROM dive_bailout_carry WHERE ") + kOrphans);
    // With no orphans the delete is not issued at all.
    if (orphans.empty()) {
        return 0;
    }
    m_sync.execute(std::string("DELETE FROM dive_bailout_carry WHERE ") + kOrphans);
    return static_cast<std::int64_t>(orphans.size());
}

} // namespace kb::db

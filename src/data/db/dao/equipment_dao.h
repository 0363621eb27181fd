// Storage of the diver's kit in the synced tables: cylinders and which of
// them fed each gas of a dive, the bailout carried, the oxygen cells with
// their millivolt history and health grade, the dive computers met during
// imports with their pressure channels, and the scrubber packs.
//
// The operations live in one .cpp per topic (cylinders, cells, computers and
// packs); the row mappings they share are in equipment_row_mappings.h.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/series/cell_health.h"
#include "data/db/dao/saved_edit.h"
#include "data/db/dao/synced_row_rules.h"
#include "data/db/rows/cylinder_row.h"
#include "data/db/rows/dive_bailout_carry_row.h"
#include "data/db/rows/dive_computer_row.h"
#include "data/db/rows/dive_cylinder_row.h"
#include "data/db/rows/dive_row.h"
#include "data/db/rows/oxygen_cell_row.h"
#include "data/db/rows/pressure_mapping_row.h"
#include "data/db/rows/scrubber_session_row.h"
#include "data/models/model_time.h"

namespace kb::db {

class PowerSyncDatabase;
class SessionSource;
class SyncWatch;

/// The offset of local time from UTC at an instant (epoch milliseconds).
/// Data access objects that hand out local times take one so tests can fix
/// the zone; an empty one means the machine's zone.
using UtcOffsetAt = std::function<std::chrono::seconds(std::int64_t epochMs)>;

/// The machine's offset from UTC at that instant (daylight saving included).
[[nodiscard]] std::chrono::seconds systemUtcOffset(std::int64_t epochMs);

/// A wall-clock reading in the zone of the data access object.
using LocalTimeMs = std::chrono::local_time<std::chrono::milliseconds>;

/// The four cylinder role words, in their list order.
inline constexpr std::string_view kCylinderRoles[] = {"oxygen", "diluent", "bailout", "offboard"};

/// Sort rank of a stored role word: oxygen 0, diluent 1, bailout 2,
/// offboard 3, any other text 99.
[[nodiscard]] int cylinderRoleRank(std::string_view role);

/// The orders of the register lists (true: `a` is listed before `b`), so a
/// holder that takes a written row in place puts it where the list would.
/// listCylinders: role, then bailout order (none first), then label.
[[nodiscard]] bool cylinderListedBefore(const Cylinder& a, const Cylinder& b);
/// listCells: in service first (latest installation first, undated last),
/// then retired ones (latest retirement first).
[[nodiscard]] bool cellListedBefore(const OxygenCell& a, const OxygenCell& b);
/// listDiveComputers: most recently updated first.
[[nodiscard]] bool computerListedBefore(const DiveComputer& a, const DiveComputer& b);
/// listScrubberSessions: open packs first, then the later start first (an
/// undated pack counting as started at 0).
[[nodiscard]] bool scrubberListedBefore(const ScrubberSession& a, const ScrubberSession& b);

/// One gas mix of a dive assigned to a cylinder (none: to no cylinder).
struct DiveCylinderAssignment {
    std::optional<std::string> cylinderId;
    std::int64_t gasMixIndex = 0;
};

/// A live carry row of a dive with the cylinder it names (live or soft-deleted).
struct BailoutCarryWithCylinder {
    DiveBailoutCarryData carry;
    Cylinder cylinder;
};

/// One dive's figure of an oxygen cell.
struct CellMvPoint {
    LocalTimeMs date{}; ///< the dive's start, local time
    std::string diveId;
    double mv = 0;
};

/// The millivolt history of one cell: per dive the peak reading and the mean
/// reading near the surface, both oldest dive first.
struct CellMvSeries {
    std::vector<CellMvPoint> peak;
    std::vector<CellMvPoint> surface;
};

/// Holds the sync database handle and the session source only, no rows; the
/// shell keeps one for the life of the window. Every call is synchronous and
/// database errors (SqlStatementError) reach the caller unchanged. Rows read back
/// keep sync_status as stored (no clamping); a NULL version reads as 1, and a
/// required column that is NULL or of another kind fails the read with
/// ColumnTypeError.
class EquipmentDao {
public:
    EquipmentDao(PowerSyncDatabase& sync, const SessionSource& session, EpochMsClock nowMs = {},
                 UtcOffsetAt utcOffset = {});
    ~EquipmentDao();
    EquipmentDao(const EquipmentDao&) = delete;
    EquipmentDao& operator=(const EquipmentDao&) = delete;

    // --- Cylinders -------------------------------------------------------

    /// The live cylinders by role (oxygen, diluent, bailout, offboard, then
    /// unknown words), then bailout order (none first), then label by code
    /// unit (upper case before lower case).
    [[nodiscard]] std::vector<Cylinder> listCylinders();
    /// The cylinder, live or soft-deleted, or none.
    [[nodiscard]] std::optional<Cylinder> getCylinder(const std::string& id);
    /// A new cylinder; the bailout order is stored only for role "bailout".
    /// Returns its id "cyl_<now ms>_<role>". Throws NamedArgumentError
    /// ("role", the value, "must be one of [oxygen, diluent, bailout,
    /// offboard]") for another role; nothing is written then.
    std::string addCylinder(const std::string& label, const std::string& role, double volumeLiters,
                            std::int64_t workingPressureBar, std::optional<std::int64_t> bailoutOrder = std::nullopt,
                            const std::optional<std::string>& notes = std::nullopt);
    /// Saves the detail form's edit of a cylinder read as `loaded`: inside one
    /// write transaction the cylinder is read afresh and only the fields the
    /// diver changed (label, role, bailout order, volume, working pressure,
    /// notes) are written over it; the others keep what the store holds now.
    /// A role other than "bailout" clears the order. Throws
    /// NamedArgumentError ("role") for an unknown role before anything is
    /// read. A cylinder gone or deleted meanwhile writes nothing.
    SavedEdit saveCylinderEdit(const Cylinder& loaded, const Cylinder& edited);
    /// The fields saveCylinderEdit compares, named as the form words them.
    [[nodiscard]] static std::span<const MergeField<Cylinder>> cylinderEditFields();
    /// Marks the cylinder deleted; rows that point at it stay as they are.
    void softDeleteCylinder(const std::string& id);
    /// Adds O2 (2 L, 207 bar), Diluent (3 L, 232 bar) and Bailout (7 L,
    /// 232 bar, order 1), whatever is already there.
    void seedStandardCcrCylinders();
    /// Change signal of table cylinders; a new watch per call.
    [[nodiscard]] std::unique_ptr<SyncWatch> watchCylinders();

    // --- Gas mixes of a dive to cylinders ---------------------------------

    /// The dive's live assignments, lowest gas mix first.
    [[nodiscard]] std::vector<DiveCylinder> listCylindersForDive(const std::string& diveId);
    /// Inserts or updates one row per named gas mix, in one write
    /// transaction; mixes not named stay as they are, deleted rows stay
    /// deleted.
    void setDiveCylinders(const std::string& diveId, const std::vector<DiveCylinderAssignment>& assignments);

    // --- Bailout carry ----------------------------------------------------

    /// The dive's live carry rows with their cylinders, by bailout order. A
    /// row whose cylinder row is missing is left out.
    [[nodiscard]] std::vector<BailoutCarryWithCylinder> listBailoutCarryWithCylinders(const std::string& diveId);
    /// Carries the cylinder on the dive: a new row, or a removed one revived
    /// with gas "21", no fill, the given order, sync status 0 and version + 1
    /// (its owner kept). A live row (carried already, perhaps by another
    /// device since the caller read the rows) is left as it is. Decided in
    /// the write's transaction. Returns "<dive id>:<cylinder id>".
    std::string addBailoutCarry(const std::string& diveId, const std::string& cylinderId, std::int64_t bailoutOrder);
    /// Writes what is given and updated_at into a live row; version and
    /// owner stay. With neither value, or a row removed meanwhile, nothing is
    /// written.
    void updateBailoutCarry(const std::string& id, const std::optional<std::string>& gasMix = std::nullopt,
                            std::optional<std::int64_t> fillPressureBar = std::nullopt);
    /// Marks a live carry row deleted; version and owner stay. A row removed
    /// already keeps the time it was removed.
    void deleteBailoutCarry(const std::string& id);
    /// The change signal of table dive_bailout_carry, made at the first call
    /// and shared by every caller for the life of this object. Its first tick
    /// comes once, after it was made.
    [[nodiscard]] SyncWatch& watchDiveBailoutCarry();
    /// A watch of table dive_bailout_carry of the caller's own: one that
    /// writes through it can mute its own echo (SyncWatch::withoutEcho)
    /// without muting the shared watch others follow.
    [[nodiscard]] std::unique_ptr<SyncWatch> watchBailoutCarryChanges();
    /// Removes for good the carry rows whose dive row is gone (a soft-deleted
    /// dive keeps its rows); returns how many.
    std::int64_t purgeOrphanedBailoutCarry();

    // --- Oxygen cells -----------------------------------------------------

    /// The live cells: in service first (latest installation first, undated
    /// last), then retired ones (latest retirement first).
    [[nodiscard]] std::vector<OxygenCell> listCells();
    /// The cell, live or soft-deleted, or none.
    [[nodiscard]] std::optional<OxygenCell> getCell(const std::string& id);
    /// A new cell in service, id "cell_<now ms>_<slot>". Throws
    /// model::SlotInUseException, writing nothing, when a live unretired cell
    /// holds the slot; the check and the insert share one write transaction.
    std::string addCell(std::int64_t slot, std::optional<model::EpochMillis> installedDate = std::nullopt,
                        const std::optional<std::string>& label = std::nullopt,
                        const std::optional<std::string>& notes = std::nullopt);
    /// Saves the detail form's edit of a cell read as `loaded` as
    /// saveCylinderEdit does, over slot, installation date, label and notes.
    /// A changed slot is checked (this cell excluded) inside the transaction
    /// and may throw model::SlotInUseException, writing nothing.
    SavedEdit saveCellEdit(const OxygenCell& loaded, const OxygenCell& edited);
    [[nodiscard]] static std::span<const MergeField<OxygenCell>> cellEditFields();
    /// Sets the retirement date (again, replacing an earlier one).
    void retireCell(const std::string& id, model::EpochMillis retiredAt);
    /// Deletes the cell for good when it has no dated window or no live dive
    /// started inside it; true when deleted.
    bool deleteCellIfUnused(const std::string& id);
    /// Per slot, the live cell in service at that instant (installed at or
    /// before it, not retired at or before it); of two, the later installed.
    [[nodiscard]] std::map<std::int64_t, OxygenCell> activeCellsAt(model::EpochMillis at);
    /// Per live dive of the cell's window that has samples: the highest
    /// reading of the cell's slot and the mean reading shallower than 1 m.
    /// Readings below 5 mV and missing readings (NaN) are skipped, and a
    /// sample with a missing depth is not a surface sample. A slot outside
    /// 1..3 or an unknown id gives empty lists. Only the depth column and the
    /// slot's column are unpacked. Throws ColumnTypeError for a NULL packed
    /// column, SyncFormatError for text that is not base64 and
    /// SampleCodecError for a column that does not unpack to the sample count.
    [[nodiscard]] CellMvSeries mvSeriesForCell(const std::string& id);
    /// The cell's grade from its peak series, age from its installation date;
    /// both and now read as local times. Unknown id: no age, 0 dives,
    /// insufficientData. Throws as mvSeriesForCell.
    [[nodiscard]] analysis::CellHealth evaluateHealthForCell(const std::string& id);
    /// Change signal of table oxygen_cells; a new watch per call.
    [[nodiscard]] std::unique_ptr<SyncWatch> watchOxygenCells();

    // --- Dive computers and pressure channels -----------------------------

    /// The live computers, most recently updated first.
    [[nodiscard]] std::vector<DiveComputer> listDiveComputers();
    /// The computer with that serial, live or soft-deleted, or none.
    [[nodiscard]] std::optional<DiveComputer> getDiveComputerBySerial(std::int64_t serial);
    /// Registers the computer at a connection, or refreshes model and firmware
    /// (none clears it) of the one already there, deleted or not, in one write
    /// transaction. Returns its id "dc_<serial in hex>". Throws
    /// std::invalid_argument for a negative serial.
    std::string upsertDiveComputer(std::int64_t serial, std::int64_t model,
                                   std::optional<std::int64_t> firmwareVersion = std::nullopt);
    /// Saves the nickname the diver typed over the computer read as `loaded`:
    /// written when it differs from the loaded one, and reported as saved
    /// over another writer's when the store's changed meanwhile. A computer
    /// gone or deleted meanwhile writes nothing.
    SavedEdit saveComputerNickname(const DiveComputer& loaded, const std::optional<std::string>& nickname);
    /// The computer's 10 latest live dives, newest first.
    [[nodiscard]] std::vector<Dive> recentImportsForComputer(std::int64_t serial);
    /// Change signal of table dive_computers; a new watch per call.
    [[nodiscard]] std::unique_ptr<SyncWatch> watchDiveComputers();
    /// The computer's live channel mappings, lowest channel first.
    [[nodiscard]] std::vector<PressureMapping> listPressureMappings(const std::string& diveComputerId);
    /// Maps the channel to the cylinder (none: to no cylinder), inserting or
    /// updating the row "<computer id>:<channel>" in one write transaction.
    void setPressureMapping(std::int64_t channelIndex, const std::string& diveComputerId,
                            const std::optional<std::string>& cylinderId);

    // --- Scrubber packs ---------------------------------------------------

    /// The live packs: open ones first, then the later start first (an
    /// undated pack counting as started at 0).
    [[nodiscard]] std::vector<ScrubberSession> listScrubberSessions();
    /// The pack, live or soft-deleted, or none.
    [[nodiscard]] std::optional<ScrubberSession> getScrubberSession(const std::string& id);
    /// A new open pack started then; returns "scrub_<now in microseconds>".
    std::string addScrubberSession(model::EpochMillis startedAt);
    /// Saves the detail form's edit of a pack read as `loaded` as
    /// saveCylinderEdit does, over media type and notes.
    SavedEdit saveScrubberEdit(const ScrubberSession& loaded, const ScrubberSession& edited);
    [[nodiscard]] static std::span<const MergeField<ScrubberSession>> scrubberEditFields();
    /// Stores the minutes dived from the pack's start to `endedAt`.
    void closeScrubberSession(const std::string& id, model::EpochMillis endedAt);
    /// Marks the pack deleted.
    void deleteScrubberSession(const std::string& id);
    /// Whole minutes of the live dives (any computer, any mode) started from
    /// the pack's start up to, not including, the end bound: the override,
    /// else the next live pack's start, else no end. 0 for an unknown or
    /// undated pack.
    [[nodiscard]] std::int64_t
    accumulatedMinutesForSession(const std::string& id,
                                 std::optional<model::EpochMillis> endBoundOverride = std::nullopt);
    /// Change signal of table scrubber_sessions; a new watch per call.
    [[nodiscard]] std::unique_ptr<SyncWatch> watchScrubberSessions();
    /// The import flow's hook after each stored dive. Minutes are computed on
    /// demand from the dives, so there is nothing to record; never fails.
    void applyScrubberEvents(std::int64_t dcSerial) noexcept;

private:
    [[nodiscard]] LocalTimeMs localTime(std::int64_t epochMs) const;
    [[nodiscard]] std::string windowConditions(std::optional<std::int64_t> installedMs,
                                               std::optional<std::int64_t> retiredMs, SqlArgs& args) const;

    PowerSyncDatabase& m_sync;
    const SessionSource& m_session;
    EpochMsClock m_nowMs;
    std::function<std::int64_t()> m_nowUs;
    UtcOffsetAt m_utcOffset;
    std::unique_ptr<SyncWatch> m_bailoutCarryWatch;
};

} // namespace kb::db

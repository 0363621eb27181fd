// The equipment tables' synced rows as the stored row types. Shared by the
// topic files of the equipment data access object and nothing else.
#pragma once

#include <string_view>

#include "data/db/rows/cylinder_row.h"
#include "data/db/rows/dive_bailout_carry_row.h"
#include "data/db/rows/dive_computer_row.h"
#include "data/db/rows/dive_cylinder_row.h"
#include "data/db/rows/oxygen_cell_row.h"
#include "data/db/rows/pressure_mapping_row.h"
#include "data/db/rows/scrubber_session_row.h"
#include "data/db/sync/sync_row.h"

namespace kb::db {

// Each reads its own columns and then created_at and updated_at (required),
// deleted_at, version (NULL reads as 1), sync_status (NULL reads as 0, any
// other integer kept as stored, so a screen can show a value another device
// wrote) and owner_id. A required column that is NULL or of another kind
// throws SyncTypeError naming the column.

[[nodiscard]] Cylinder readCylinder(const SyncRow& row);
[[nodiscard]] DiveCylinder readDiveCylinder(const SyncRow& row);
[[nodiscard]] PressureMapping readPressureMapping(const SyncRow& row);
[[nodiscard]] DiveComputer readDiveComputer(const SyncRow& row);
[[nodiscard]] OxygenCell readOxygenCell(const SyncRow& row);
[[nodiscard]] ScrubberSession readScrubberSession(const SyncRow& row);
/// `prefix` is put before every column name ("bc_" in the carry join).
[[nodiscard]] DiveBailoutCarryData readDiveBailoutCarry(const SyncRow& row, std::string_view prefix = {});

} // namespace kb::db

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
#include "data/db/sql_row.h"

namespace kb::db {

// Each reads its own columns and then created_at and updated_at (required),
// deleted_at, version (NULL reads as 1), sync_status (NULL reads as 0, any
// other integer kept as stored, so a screen can show a value another device
// wrote) and owner_id. A required column that is NULL or of another kind
// throws ColumnTypeError naming the column.

[[nodiscard]] Cylinder readCylinder(const SqlRow& row);
[[nodiscard]] DiveCylinder readDiveCylinder(const SqlRow& row);
[[nodiscard]] PressureMapping readPressureMapping(const SqlRow& row);
[[nodiscard]] DiveComputer readDiveComputer(const SqlRow& row);
[[nodiscard]] OxygenCell readOxygenCell(const SqlRow& row);
[[nodiscard]] ScrubberSession readScrubberSession(const SqlRow& row);
/// `prefix` is put before every column name ("bc_" in the carry join).
[[nodiscard]] DiveBailoutCarryData readDiveBailoutCarry(const SqlRow& row, std::string_view prefix = {});

} // namespace kb::db

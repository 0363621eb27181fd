// A bailout cylinder carried on a dive, in the app table dive_bailout_carry.
// SQLite-free.
#pragma once

#include "data/db/row_schema.h"

// Describes the bailout cylinders taken on a dive, one row per cylinder carried, linking a dive to
// the equipment register. The column list generates the struct, and the table spec reads its
// columns from there, so both follow one definition. Gas and fill pressure are stored with the
// link because they belong to this dive, not to the register entry.
#define KB_DB_DIVE_BAILOUT_CARRY_COLUMNS(X)                                                                            \
    X(id, "id", Text, NotNull, "", "")                                                                                 \
    X(diveId, "dive_id", Text, NotNull, "", "REFERENCES dives (id)")                                                   \
    X(cylinderId, "cylinder_id", Text, NotNull, "", "REFERENCES cylinders (id)")                                       \
    X(gasMix, "gas_mix", Text, NotNull, "", "")                                                                        \
    X(fillPressureBar, "fill_pressure_bar", Integer, Nullable, "", "")                                                 \
    X(bailoutOrder, "bailout_order", Integer, NotNull, "", "")                                                         \
    X(createdAt, "created_at", Integer, NotNull, "", "")                                                               \
    X(updatedAt, "updated_at", Integer, NotNull, "", "")                                                               \
    X(deletedAt, "deleted_at", Integer, Nullable, "", "")                                                              \
    X(version, "version", Integer, NotNull, "1", "")                                                                   \
    X(syncStatus, "sync_status", Integer, NotNull, "0", "")                                                            \
    X(ownerId, "owner_id", Text, Nullable, "", "")

namespace kb::db {

/// One row of table dive_bailout_carry. gasMix is free text such as "21/35";
/// bailoutOrder counts from 1; fillPressureBar null when none was entered.
struct DiveBailoutCarryData {
    // Here bailoutOrder is mandatory, whereas the register's own bailoutOrder is nullable.
    KB_DB_ROW_BODY(DiveBailoutCarryData, KB_DB_DIVE_BAILOUT_CARRY_COLUMNS)
};

// The key is id alone, so a dive can have several rows: two bailout cylinders give two rows with
// the same dive_id, ordered 1 and 2.
inline constexpr TableSpec kDiveBailoutCarryTable{"dive_bailout_carry", DiveBailoutCarryData::columns, {"id"}};

} // namespace kb::db

// Which cylinder supplied one gas mix of a dive, in the app table
// dive_cylinders (the older local copy). SQLite-free.
#pragma once

#include "data/db/row_schema.h"

#define KB_DB_DIVE_CYLINDERS_COLUMNS(X)                                                                                \
    X(diveId, "dive_id", Text, NotNull, "", "REFERENCES dives (id)")                                                   \
    X(gasMixIndex, "gas_mix_index", Integer, NotNull, "", "")                                                          \
    X(cylinderId, "cylinder_id", Text, Nullable, "", "")                                                               \
    X(createdAt, "created_at", Integer, NotNull, "", "")                                                               \
    X(updatedAt, "updated_at", Integer, NotNull, "", "")                                                               \
    X(deletedAt, "deleted_at", Integer, Nullable, "", "")                                                              \
    X(version, "version", Integer, NotNull, "1", "")                                                                   \
    X(syncStatus, "sync_status", Integer, NotNull, "0", "")                                                            \
    X(ownerId, "owner_id", Text, Nullable, "", "")

namespace kb::db {

/// One row of table dive_cylinders; gasMixIndex counts from 0 in the dive's
/// gas mix list; cylinderId null when no cylinder is assigned.
struct DiveCylinder {
    KB_DB_ROW_BODY(DiveCylinder, KB_DB_DIVE_CYLINDERS_COLUMNS)
};

inline constexpr TableSpec kDiveCylindersTable{"dive_cylinders", DiveCylinder::columns, {"dive_id", "gas_mix_index"}};

} // namespace kb::db

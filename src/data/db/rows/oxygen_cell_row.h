// An oxygen cell of the equipment register in the app table oxygen_cells
// (the older local copy). SQLite-free.
#pragma once

#include "data/db/row_schema.h"

#define KB_DB_OXYGEN_CELLS_COLUMNS(X)                                                                                  \
    X(id, "id", Text, NotNull, "", "")                                                                                 \
    X(slot, "slot", Integer, NotNull, "", "")                                                                          \
    X(label, "label", Text, Nullable, "", "")                                                                          \
    X(installedDate, "installed_date", Integer, Nullable, "", "")                                                      \
    X(retiredDate, "retired_date", Integer, Nullable, "", "")                                                          \
    X(notes, "notes", Text, Nullable, "", "")                                                                          \
    X(createdAt, "created_at", Integer, NotNull, "", "")                                                               \
    X(updatedAt, "updated_at", Integer, NotNull, "", "")                                                               \
    X(deletedAt, "deleted_at", Integer, Nullable, "", "")                                                              \
    X(version, "version", Integer, NotNull, "1", "")                                                                   \
    X(syncStatus, "sync_status", Integer, NotNull, "0", "")                                                            \
    X(ownerId, "owner_id", Text, Nullable, "", "")

namespace kb::db {

/// One row of table oxygen_cells. slot counts from 1; installedDate and
/// retiredDate are epoch milliseconds (no installedDate: in service never).
struct OxygenCell {
    KB_DB_ROW_BODY(OxygenCell, KB_DB_OXYGEN_CELLS_COLUMNS)
};

inline constexpr TableSpec kOxygenCellsTable{"oxygen_cells", OxygenCell::columns, {"id"}};

} // namespace kb::db

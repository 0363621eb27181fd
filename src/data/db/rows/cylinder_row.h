// A cylinder of the equipment register in the app table cylinders (the older
// local copy). SQLite-free.
#pragma once

#include "data/db/row_schema.h"

#define KB_DB_CYLINDERS_COLUMNS(X)                                                                                     \
    X(id, "id", Text, NotNull, "", "")                                                                                 \
    X(label, "label", Text, NotNull, "", "")                                                                           \
    X(role, "role", Text, NotNull, "", "")                                                                             \
    X(bailoutOrder, "bailout_order", Integer, Nullable, "", "")                                                        \
    X(volumeLiters, "volume_liters", Real, NotNull, "", "")                                                            \
    X(workingPressureBar, "working_pressure_bar", Integer, NotNull, "", "")                                            \
    X(notes, "notes", Text, Nullable, "", "")                                                                          \
    X(createdAt, "created_at", Integer, NotNull, "", "")                                                               \
    X(updatedAt, "updated_at", Integer, NotNull, "", "")                                                               \
    X(deletedAt, "deleted_at", Integer, Nullable, "", "")                                                              \
    X(version, "version", Integer, NotNull, "1", "")                                                                   \
    X(syncStatus, "sync_status", Integer, NotNull, "0", "")                                                            \
    X(ownerId, "owner_id", Text, Nullable, "", "")

namespace kb::db {

/// One row of table cylinders. role is "oxygen", "diluent", "bailout" or
/// "offboard"; bailoutOrder counts from 1 and is set only for "bailout".
struct Cylinder {
    KB_DB_ROW_BODY(Cylinder, KB_DB_CYLINDERS_COLUMNS)
};

inline constexpr TableSpec kCylindersTable{"cylinders", Cylinder::columns, {"id"}};

} // namespace kb::db

// A dive computer of the equipment register in the app table dive_computers
// (the older local copy). SQLite-free.
#pragma once

#include "data/db/row_schema.h"

#define KB_DB_DIVE_COMPUTERS_COLUMNS(X)                                                                                \
    X(id, "id", Text, NotNull, "", "")                                                                                 \
    X(serial, "serial", Integer, NotNull, "", "UNIQUE")                                                                \
    X(model, "model", Integer, NotNull, "", "")                                                                        \
    X(firmwareVersion, "firmware_version", Integer, Nullable, "", "")                                                  \
    X(nickname, "nickname", Text, Nullable, "", "")                                                                    \
    X(createdAt, "created_at", Integer, NotNull, "", "")                                                               \
    X(updatedAt, "updated_at", Integer, NotNull, "", "")                                                               \
    X(deletedAt, "deleted_at", Integer, Nullable, "", "")                                                              \
    X(version, "version", Integer, NotNull, "1", "")                                                                   \
    X(syncStatus, "sync_status", Integer, NotNull, "0", "")                                                            \
    X(ownerId, "owner_id", Text, Nullable, "", "")

namespace kb::db {

/// One row of table dive_computers; serial is unique in this table. model is
/// the computer's 16-bit hardware code; times are epoch milliseconds.
struct DiveComputer {
    KB_DB_ROW_BODY(DiveComputer, KB_DB_DIVE_COMPUTERS_COLUMNS)
};

inline constexpr TableSpec kDiveComputersTable{"dive_computers", DiveComputer::columns, {"id"}};

} // namespace kb::db

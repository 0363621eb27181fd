// Which cylinder one pressure channel of a dive computer measures, in the app
// table pressure_mappings (the older local copy). SQLite-free.
#pragma once

#include "data/db/row_schema.h"

#define KB_DB_PRESSURE_MAPPINGS_COLUMNS(X)                                                                             \
    X(diveComputerId, "dive_computer_id", Text, NotNull, "", "")                                                       \
    X(channelIndex, "channel_index", Integer, NotNull, "", "")                                                         \
    X(cylinderId, "cylinder_id", Text, Nullable, "", "")                                                               \
    X(createdAt, "created_at", Integer, NotNull, "", "")                                                               \
    X(updatedAt, "updated_at", Integer, NotNull, "", "")                                                               \
    X(deletedAt, "deleted_at", Integer, Nullable, "", "")                                                              \
    X(version, "version", Integer, NotNull, "1", "")                                                                   \
    X(syncStatus, "sync_status", Integer, NotNull, "0", "")                                                            \
    X(ownerId, "owner_id", Text, Nullable, "", "")

namespace kb::db {

/// One row of table pressure_mappings, identified by (diveComputerId,
/// channelIndex); channelIndex counts from 0; cylinderId null while unmapped.
struct PressureMapping {
    KB_DB_ROW_BODY(PressureMapping, KB_DB_PRESSURE_MAPPINGS_COLUMNS)
};

inline constexpr TableSpec kPressureMappingsTable{
    "pressure_mappings", PressureMapping::columns, {"dive_computer_id", "channel_index"}};

} // namespace kb::db

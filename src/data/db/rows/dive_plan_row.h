// A stored dive plan (the draft or a plan saved by name) in the app table
// dive_plans. SQLite-free.
#pragma once

#include "data/db/row_schema.h"

#define KB_DB_DIVE_PLANS_COLUMNS(X)                                                                                    \
    X(id, "id", Text, NotNull, "", "")                                                                                 \
    X(name, "name", Text, Nullable, "", "")                                                                            \
    X(mode, "mode", Text, NotNull, "", "")                                                                             \
    X(gasesJson, "gases_json", Text, NotNull, "", "")                                                                  \
    X(segmentsJson, "segments_json", Text, NotNull, "", "")                                                            \
    X(bailoutJson, "bailout_json", Text, NotNull, "", "")                                                              \
    X(settingsJson, "settings_json", Text, Nullable, "", "")                                                           \
    X(notes, "notes", Text, Nullable, "", "")                                                                          \
    X(createdAt, "created_at", Integer, NotNull, "", "")                                                               \
    X(updatedAt, "updated_at", Integer, NotNull, "", "")                                                               \
    X(deletedAt, "deleted_at", Integer, Nullable, "", "")                                                              \
    X(version, "version", Integer, NotNull, "1", "")                                                                   \
    X(syncStatus, "sync_status", Integer, NotNull, "0", "")                                                            \
    X(ownerId, "owner_id", Text, Nullable, "", "")

namespace kb::db {

/// One row of table dive_plans. name is null for the draft; mode is "cc" or
/// "oc"; the JSON texts are "[]" for empty lists; times in epoch milliseconds.
struct DivePlan {
    KB_DB_ROW_BODY(DivePlan, KB_DB_DIVE_PLANS_COLUMNS)
};

inline constexpr TableSpec kDivePlansTable{"dive_plans", DivePlan::columns, {"id"}};

} // namespace kb::db

// A scrubber pack (one fill of the absorbent canister) in the app table
// scrubber_sessions (the older local copy). SQLite-free.
#pragma once

#include "data/db/row_schema.h"

// Lists the table's columns once, as a macro that hands each entry to another macro, so that the
// row type and the table description below are built from the same list. An entry holds the field,
// its SQL name, storage type and nullability, then two texts that are mostly left empty.
#define KB_DB_SCRUBBER_SESSIONS_COLUMNS(X)                                                                             \
    X(id, "id", Text, NotNull, "", "")                                                                                 \
    X(startedDate, "started_date", Integer, Nullable, "", "")                                                          \
    X(totalMinutes, "total_minutes", Integer, Nullable, "", "")                                                        \
    X(mediaType, "media_type", Text, Nullable, "", "")                                                                 \
    X(notes, "notes", Text, Nullable, "", "")                                                                          \
    X(createdAt, "created_at", Integer, NotNull, "", "")                                                               \
    X(updatedAt, "updated_at", Integer, NotNull, "", "")                                                               \
    X(deletedAt, "deleted_at", Integer, Nullable, "", "")                                                              \
    X(version, "version", Integer, NotNull, "1", "")                                                                   \
    X(syncStatus, "sync_status", Integer, NotNull, "0", "")                                                            \
    X(ownerId, "owner_id", Text, Nullable, "", "")

namespace kb::db {

/// One row of table scrubber_sessions; open while totalMinutes is null.
struct ScrubberSession {
    // Expands the list into the members of the row, including the columns description that the
    // table constant below uses. A new column therefore needs only a new entry in the list.
    KB_DB_ROW_BODY(ScrubberSession, KB_DB_SCRUBBER_SESSIONS_COLUMNS)
};

// The key is written out as an SQL name, so renaming that column in the list means changing it
// here too.
inline constexpr TableSpec kScrubberSessionsTable{"scrubber_sessions", ScrubberSession::columns, {"id"}};

} // namespace kb::db

// Membership of one dive in a merge group, in the app table dive_merge_links.
// SQLite-free.
#pragma once

#include "data/db/row_schema.h"

#define KB_DB_DIVE_MERGE_LINKS_COLUMNS(X)                                                                              \
    X(diveId, "dive_id", Text, NotNull, "", "REFERENCES dives (id)")                                                   \
    X(groupId, "group_id", Text, NotNull, "", "")                                                                      \
    X(createdAt, "created_at", Integer, NotNull, "", "")                                                               \
    X(updatedAt, "updated_at", Integer, NotNull, "", "")                                                               \
    X(deletedAt, "deleted_at", Integer, Nullable, "", "")                                                              \
    X(version, "version", Integer, NotNull, "1", "")                                                                   \
    X(syncStatus, "sync_status", Integer, NotNull, "0", "")                                                            \
    X(ownerId, "owner_id", Text, Nullable, "", "")

namespace kb::db {

/// One row of table dive_merge_links; deletedAt set once the merge is undone.
struct DiveMergeLink {
    KB_DB_ROW_BODY(DiveMergeLink, KB_DB_DIVE_MERGE_LINKS_COLUMNS)
};

inline constexpr TableSpec kDiveMergeLinksTable{"dive_merge_links", DiveMergeLink::columns, {"dive_id"}};

} // namespace kb::db

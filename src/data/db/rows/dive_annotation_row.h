// The stored annotation of one dive in the app table dive_annotations (the
// older local copy). Not the annotation model: convert explicitly. SQLite-free.
#pragma once

#include "data/db/row_schema.h"

// Describes the stored annotation of a dive through one column list that feeds both the row struct
// and the table spec. The list hands X each column's field name, SQL name, storage type,
// nullability, default and constraint. The row body expands it into DiveAnnotation, whose columns
// member the table spec pairs with the primary key, so an edit to the list changes struct and
// schema together. What the diver enters is nullable throughout, so a row can hold a rating and
// nothing else; dive_id, created_at, updated_at, version and sync_status must have values.
#define KB_DB_DIVE_ANNOTATIONS_COLUMNS(X)                                                                              \
    X(diveId, "dive_id", Text, NotNull, "", "REFERENCES dives (id)")                                                   \
    X(siteName, "site_name", Text, Nullable, "", "")                                                                   \
    X(siteLatitudeE5, "site_latitude_e5", Integer, Nullable, "", "")                                                   \
    X(siteLongitudeE5, "site_longitude_e5", Integer, Nullable, "", "")                                                 \
    X(notes, "notes", Text, Nullable, "", "")                                                                          \
    X(buddiesJson, "buddies_json", Text, Nullable, "", "")                                                             \
    X(tagsJson, "tags_json", Text, Nullable, "", "")                                                                   \
    X(rating, "rating", Integer, Nullable, "", "")                                                                     \
    X(conditions, "conditions", Text, Nullable, "", "")                                                                \
    X(divemaster, "divemaster", Text, Nullable, "", "")                                                                \
    X(visibility, "visibility", Integer, Nullable, "", "")                                                             \
    X(wavesize, "wavesize", Integer, Nullable, "", "")                                                                 \
    X(current, "current", Integer, Nullable, "", "")                                                                   \
    X(surge, "surge", Integer, Nullable, "", "")                                                                       \
    X(chill, "chill", Integer, Nullable, "", "")                                                                       \
    X(airTempC, "air_temp_c", Real, Nullable, "", "")                                                                  \
    X(waterTempC, "water_temp_c", Real, Nullable, "", "")                                                              \
    X(weightsJson, "weights_json", Text, Nullable, "", "")                                                             \
    X(displayDecoAlgorithm, "display_deco_algorithm", Text, Nullable, "", "")                                          \
    X(userDiveNumber, "user_dive_number", Integer, Nullable, "", "")                                                   \
    X(createdAt, "created_at", Integer, NotNull, "", "")                                                               \
    X(updatedAt, "updated_at", Integer, NotNull, "", "")                                                               \
    X(deletedAt, "deleted_at", Integer, Nullable, "", "")                                                              \
    X(version, "version", Integer, NotNull, "1", "")                                                                   \
    X(syncStatus, "sync_status", Integer, NotNull, "0", "")                                                            \
    X(ownerId, "owner_id", Text, Nullable, "", "")

namespace kb::db {

/// One row of table dive_annotations. Coordinates are degrees x 100000;
/// scores are whole stars 1..5; times are epoch milliseconds; a null
/// displayDecoAlgorithm is shown as "zhl16c".
struct DiveAnnotation {
    // Coordinates are kept as integers: a latitude of 47.12345 degrees is stored as 4712345, and
    // one step is about a metre on the ground. Latitude and longitude are nullable separately, so
    // test each before use. A score that was not given is null, not 0, which lies outside 1..5.
    KB_DB_ROW_BODY(DiveAnnotation, KB_DB_DIVE_ANNOTATIONS_COLUMNS)
};

// With dive_id as the whole primary key, a dive has at most one row here. A row whose deleted_at
// is set still occupies that key, so a new annotation for the same dive has to reuse it. The key
// is given by SQL name, not by field name.
inline constexpr TableSpec kDiveAnnotationsTable{"dive_annotations", DiveAnnotation::columns, {"dive_id"}};

} // namespace kb::db

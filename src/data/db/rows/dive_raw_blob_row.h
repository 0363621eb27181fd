// The raw dive-computer log of one dive in the app table dive_raw_blobs, and
// its companion for the upsert. Local only, never synced. SQLite-free.
#pragma once

#include <string>

#include "data/db/row_schema.h"

// dive_id deliberately declares no reference to dives.
#define KB_DB_DIVE_RAW_BLOBS_COLUMNS(X)                                                                                \
    X(diveId, "dive_id", Text, NotNull, "", "")                                                                        \
    X(rawBlob, "raw_blob", Blob, NotNull, "", "")

namespace kb::db {

/// One row of table dive_raw_blobs. rawBlob is the log exactly as the parser
/// read it; zero bytes (never null) for a dive imported from Subsurface.
struct DiveRawBlob {
    KB_DB_ROW_BODY(DiveRawBlob, KB_DB_DIVE_RAW_BLOBS_COLUMNS)
};

struct DiveRawBlobsCompanion {
    KB_DB_COMPANION_BODY(DiveRawBlobsCompanion, DiveRawBlob, KB_DB_DIVE_RAW_BLOBS_COLUMNS)

    /// Both columns present, rowid absent.
    [[nodiscard]] static DiveRawBlobsCompanion insert(std::string diveId, Bytes rawBlob)
    {
        DiveRawBlobsCompanion companion;
        companion.diveId = std::move(diveId);
        companion.rawBlob = std::move(rawBlob);
        return companion;
    }
};

inline constexpr TableSpec kDiveRawBlobsTable{"dive_raw_blobs", DiveRawBlob::columns, {"dive_id"}};

} // namespace kb::db

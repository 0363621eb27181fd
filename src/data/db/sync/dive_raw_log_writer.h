// The one writer of the app database's dive_raw_blobs: the dive store and the
// start-up copy both store raw logs through it, so the rule that protects the
// dive computer's original log lives in one place.
#pragma once

#include <string>

#include "data/db/row_schema.h"

namespace kb::db {

class AppDatabase;

enum class RawLogWrite {
    inserted, ///< the dive had no raw log row
    replaced, ///< the row now holds the new bytes
    keptExisting, ///< the new log was empty and the stored one is not: nothing written
};

/// Stores `rawLog` as the raw log of `diveId`: a new row, or the existing
/// row's bytes replaced. An empty log never replaces a non-empty one: a dive
/// stored again from a source without the computer's log (a Subsurface
/// import gives zero bytes) must not destroy the only copy of that log.
/// Throws SqlStatementError.
RawLogWrite writeDiveRawLog(AppDatabase& app, const std::string& diveId, const Bytes& rawLog);

} // namespace kb::db

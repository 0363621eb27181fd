// The import bookmark of one dive computer in the app table import_states,
// and its companion for the upsert. Local only. SQLite-free.
#pragma once

#include <optional>
#include <string>

#include "data/db/row_schema.h"

#define KB_DB_IMPORT_STATES_COLUMNS(X)                                                                                 \
    X(dcSerial, "dc_serial", Text, NotNull, "", "")                                                                    \
    X(lastFingerprint, "last_fingerprint", Blob, Nullable, "", "")                                                     \
    X(lastImportAt, "last_import_at", Integer, Nullable, "", "")

namespace kb::db {

/// One row of table import_states: dcSerial is the serial as the computer
/// reports it (hex digits); lastFingerprint is the dive-list fingerprint of
/// the newest dive the last download stored; lastImportAt in epoch seconds.
struct ImportState {
    KB_DB_ROW_BODY(ImportState, KB_DB_IMPORT_STATES_COLUMNS)
};

struct ImportStatesCompanion {
    KB_DB_COMPANION_BODY(ImportStatesCompanion, ImportState, KB_DB_IMPORT_STATES_COLUMNS)

    /// dcSerial present; the other fields as given (absent by default); rowid absent.
    [[nodiscard]] static ImportStatesCompanion insert(std::string dcSerial,
                                                      Value<std::optional<Bytes>> lastFingerprint = {},
                                                      Value<std::optional<std::int64_t>> lastImportAt = {})
    {
        ImportStatesCompanion companion;
        companion.dcSerial = std::move(dcSerial);
        companion.lastFingerprint = std::move(lastFingerprint);
        companion.lastImportAt = std::move(lastImportAt);
        return companion;
    }
};

inline constexpr TableSpec kImportStatesTable{"import_states", ImportState::columns, {"dc_serial"}};

} // namespace kb::db

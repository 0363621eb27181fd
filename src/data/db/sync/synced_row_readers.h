// How readers of synced rows take the bookkeeping columns and the columns
// that other devices or older builds may have left NULL or odd: one copy of
// each default, shared by every data access object.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "data/db/sql_row.h"
#include "data/models/gas_analysis_enums.h"

namespace kb::db {

/// version: NULL reads as 1. Throws ColumnTypeError for a non-integer.
[[nodiscard]] std::int64_t readVersion(const SqlRow& row);

/// The version a versioned update writes: the stored one plus 1, a stored
/// NULL counting as 0 (the largest 64-bit integer is kept, never wrapped).
[[nodiscard]] std::int64_t nextVersion(const SqlRow& row);

/// sync_status as a code 0 (synced), 1 (pending), 2 (conflict): NULL reads
/// as 0, any stored integer is clamped into 0..2 (7 is conflict, -1 synced).
[[nodiscard]] int readSyncStatusCode(const SqlRow& row);

/// An integer column whose NULL reads as `fallback` (display_order,
/// upload_state, upload_attempts, analysed_at...).
[[nodiscard]] std::int64_t readIntegerOr(const SqlRow& row, std::string_view column, std::int64_t fallback);

/// A real column read as any number; NULL reads as `fallback`.
[[nodiscard]] double readRealOr(const SqlRow& row, std::string_view column, double fallback);

/// A flag column (stable, needs_signoff): any non-zero number is true, NULL
/// and 0 are false.
[[nodiscard]] bool readFlag(const SqlRow& row, std::string_view column);

/// A stored number turned into a whole number (fraction dropped toward
/// zero); NULL, NaN and values beyond the 64-bit range read as none.
[[nodiscard]] std::optional<std::int64_t> readWholeNumber(const SqlRow& row, std::string_view column);

/// mod_ppo2s: NULL, an empty text, text that is not JSON and JSON that is no
/// array read as the empty list; of an array only the numeric elements are
/// kept, in order.
[[nodiscard]] std::vector<double> readModPpo2s(const SqlRow& row, std::string_view column = "mod_ppo2s");

/// gas_role: exactly "diluent" is diluent, anything else (NULL included)
/// bailout.
[[nodiscard]] model::GasRole readGasRole(const SqlRow& row);

/// capture_source: exactly "bridge_ok" or "usb_ok", anything else the
/// typed-on-screen source.
[[nodiscard]] model::CaptureSource readCaptureSource(const SqlRow& row);

} // namespace kb::db

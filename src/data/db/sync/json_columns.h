// Columns the sync database keeps as JSON text but the backend stores as JSON
// values. Every path that sends a queued change to the backend (the upload
// connector, the manual drain and its replay) decodes them through this one
// function, so a change reaches the backend in the same shape whichever path
// sent it.
#pragma once

#include <span>
#include <string_view>

#include "util/json.h"

namespace kb::db {

/// The JSON-text columns of one synced table (empty for most tables).
[[nodiscard]] std::span<const std::string_view> jsonTextColumns(std::string_view table);

/// A copy of a change's column values in which each JSON-text column of
/// `table` that holds text is replaced by the value decoded from that text.
/// A value that is not text stays as it is, and text that does not decode
/// as JSON is sent as the text. Null or absent values give an empty object;
/// values that are not an object are returned unchanged.
[[nodiscard]] util::Json decodeJsonColumns(std::string_view table, const util::Json& values);

} // namespace kb::db

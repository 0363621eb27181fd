// Value rules the annotation, attachment, gas-analysis and plan stores share:
// refusing numbers SQLite cannot keep, reading stored numbers into whole
// numbers without undefined behaviour, and the text handling of names typed
// by people (whitespace trim, the order and case folding the screens use).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "data/db/sql_row.h"

namespace kb::db {

/// SQLite keeps a NaN as NULL, and NULL reads back as another value (a NULL
/// O2 reads as 0 %), while an infinity has no JSON form in the upload queue.
/// Throws std::invalid_argument("<field> is not a finite number") so that
/// nothing is written.
void requireFinite(double value, std::string_view field);
void requireFinite(const std::optional<double>& value, std::string_view field);

/// A stored number as an int: NULL gives none; an integer must fit an int;
/// a real must be finite and, truncated toward zero, fit an int. Anything
/// else (text, an infinite or huge real) throws ColumnTypeError naming the
/// column: the check runs before the conversion, never after.
[[nodiscard]] std::optional<int> readTruncatedInt(const SqlRow& row, std::string_view column);

/// A list-of-texts column read by the lenient rules of decodeStringList,
/// with a shortcut for the common plain form (an array of printable ASCII
/// strings without escapes) that skips building a JSON document; any other
/// text goes to decodeStringList, so the results are the same.
[[nodiscard]] std::vector<std::string> readTextList(const SqlValue& stored);

/// The text without leading and trailing whitespace: ASCII white space, the
/// Unicode space separators, line and paragraph separators, U+0085 and the
/// byte-order mark U+FEFF. UTF-8 in, a view into the same text out.
[[nodiscard]] std::string_view trimWhitespace(std::string_view text);

/// Orders two UTF-8 texts as their UTF-16 code units compare (case-sensitive,
/// upper case before lower case for ASCII, supplementary characters before
/// U+E000..U+FFFF). Invalid UTF-8 bytes compare as the byte's value.
[[nodiscard]] int compareUtf16(std::string_view a, std::string_view b);
[[nodiscard]] inline bool utf16Less(std::string_view a, std::string_view b) { return compareUtf16(a, b) < 0; }

/// The text in lower case by the Unicode rules (not only ASCII).
[[nodiscard]] std::string lowerCaseText(std::string_view text);

} // namespace kb::db

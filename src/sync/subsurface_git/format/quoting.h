// Quoted free text of the Subsurface storage files: a double-quoted text in
// which a double quote and a backslash are escaped by a backslash. Texts are
// UTF-8 bytes and every offset counts bytes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kb::subsurface {

struct QuotedScan {
    std::string value; ///< the decoded content
    std::int64_t end = 0; ///< byte offset just past the closing double quote
};

/// `text` in double quotes, each `"` written as `\"` and each `\` as `\\`;
/// every other byte, line ends included, unchanged.
[[nodiscard]] std::string quoteString(std::string_view text);

/// Reads the quoted text that starts at byte `offset` of `text`. Inside it
/// `\"` gives `"` and `\\` gives `\`; a backslash before any other byte stays
/// (so `\n` is the two characters), as does a backslash that is the last byte
/// of `text`.
/// Throws SubsurfaceFormatException "Expected `"` at offset <offset> in <text>"
/// when no double quote is at `offset` (or `offset` is outside the text), and
/// "Unterminated quoted string starting at offset <offset>" when the text ends
/// before the closing quote.
[[nodiscard]] QuotedScan scanQuotedString(std::string_view text, std::int64_t offset);

/// Byte offset just past the closing quote of the quoted text opening at
/// `offset`, without decoding it; throws like scanQuotedString.
[[nodiscard]] std::int64_t skipQuotedString(std::string_view text, std::int64_t offset);

} // namespace kb::subsurface

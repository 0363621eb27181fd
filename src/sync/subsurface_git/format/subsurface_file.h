// One Subsurface storage file as an ordered list of lossless lines, with its
// parser and serializer. Parsing and serializing a text that ends with a line
// feed gives the same bytes back; a text without a final line feed gains one.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "sync/subsurface_git/format/ss_line.h"

namespace kb::subsurface {

/// Which file a text comes from: "00-Subsurface", a dive-site file, a "Dive-"
/// file or a "Divecomputer" file. Only `divecomputer` changes the parse: sample
/// lines are recognised in it alone.
enum class SubsurfaceFileKind { top, site, dive, divecomputer };

struct SubsurfaceFile {
    std::vector<SsLine> lines;
};

/// Splits `text` (UTF-8 bytes) into logical lines and types each. A line feed
/// inside a double-quoted text stays inside its line; a carriage return is an
/// ordinary byte of the line. The empty text gives no lines.
/// Throws SubsurfaceFormatException, with the message of scanQuotedString and
/// the 1-based number of the line where the failing logical line starts, when
/// a quoted text the parser reads has no closing quote within its line; no
/// partial file is returned.
[[nodiscard]] SubsurfaceFile parseSubsurfaceFile(std::string_view text, SubsurfaceFileKind kind);

/// Each line's source (or, for a built line, its rendering) followed by one
/// line feed. Throws std::logic_error for a RawLine without source.
[[nodiscard]] std::string serializeSubsurfaceFile(const SubsurfaceFile& file);

} // namespace kb::subsurface

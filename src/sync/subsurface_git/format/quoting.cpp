/*
 * Writes free text in its quoted form and reads it back, byte by byte. Both readers first check
 * the opening quote, then walk to the first quote no backslash escapes, and share one failure for
 * text that ends before it. Their escape tests must stay alike, so that skipping and decoding give
 * the same end offset.
 */
#include "sync/subsurface_git/format/quoting.h"

#include "sync/subsurface_git/format/subsurface_format_exception.h"

namespace kb::subsurface {

std::string quoteString(std::string_view text)
{
    std::string out;
    out.reserve(text.size() + 2);
    out += '"';
    for (const char c : text) {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    out += '"';
    return out;
}

namespace {

void requireOpeningQuote(std::string_view text, std::int64_t offset)
{
    // The range is tested before the byte is read, so an offset equal to the text's size, or any
    // offset into an empty text, throws instead of reading past the end.
    if (offset < 0 || static_cast<std::uint64_t>(offset) >= text.size() ||
        text[static_cast<std::size_t>(offset)] != '"')
        throw SubsurfaceFormatException("Expected `\"` at offset " + std::to_string(offset) + " in " +
                                        std::string(text));
}

[[noreturn]] void throwUnterminated(std::int64_t offset)
{
    throw SubsurfaceFormatException("Unterminated quoted string starting at offset " + std::to_string(offset));
}

} // namespace

QuotedScan scanQuotedString(std::string_view text, std::int64_t offset)
{
    requireOpeningQuote(text, offset);
    QuotedScan result;
    const std::size_t n = text.size();
    std::size_t i = static_cast<std::size_t>(offset) + 1;
    std::size_t runStart = i;
    while (i < n) {
        const char c = text[i];
        if (c == '"') {
            result.value.append(text.substr(runStart, i - runStart));
            result.end = static_cast<std::int64_t>(i + 1);
            return result;
        }
        if (c == '\\' && i + 1 < n) {
            const char next = text[i + 1];
            if (next == '"' || next == '\\') {
                // Keep the bytes before the escape, then the escaped byte alone.
                result.value.append(text.substr(runStart, i - runStart));
                result.value += next;
                i += 2;
                // The next run starts after the escape. For the six bytes `"a\"b"` the run `a` is
                // copied, then the quote; the run restarts at 4, the closing quote at 5 adds `b`,
                // and `end` is 6.
                runStart = i;
                continue;
            }
            // Any other byte after a backslash is read normally next time
            // round, and the backslash itself stays in the run.
        }
        ++i;
    }
    throwUnterminated(offset);
}

std::int64_t skipQuotedString(std::string_view text, std::int64_t offset)
{
    requireOpeningQuote(text, offset);
    const std::size_t n = text.size();
    std::size_t i = static_cast<std::size_t>(offset) + 1;
    while (i < n) {
        const char c = text[i];
        if (c == '"')
            return static_cast<std::int64_t>(i + 1);
        // Both bytes of an escape are passed together; otherwise an escaped quote would end the
        // text early.
        if (c == '\\' && i + 1 < n && (text[i + 1] == '"' || text[i + 1] == '\\'))
            i += 2;
        else
            ++i;
    }
    throwUnterminated(offset);
}

} // namespace kb::subsurface

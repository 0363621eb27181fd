/*
 * Checks and converts the numbers and texts that pass between the stores and SQLite. The text
 * functions rest on one decoder that walks UTF-8 a code point at a time: trimming asks whether
 * each code point is whitespace, and comparing turns each into a key that sorts as UTF-16 does.
 * Numbers that do not fit are refused with an exception. List reading tries a strict quick scan
 * first and hands whatever that refuses to the full decoder.
 */
#include "data/db/dao/dao_value_rules.h"

#include <QString>

#include <cmath>
#include <limits>
#include <stdexcept>

#include "data/db/dao/synced_row_rules.h"

namespace kb::db {
namespace {

// One code point decoded from UTF-8 at `pos`, which moves past it. A byte
// that starts no valid sequence is returned as itself.
char32_t nextCodePoint(std::string_view text, std::size_t& pos)
{
    // The caller must keep pos below text.size(), since this byte is read unchecked. Every path
    // below advances pos by at least one, which is what lets the loops in trimWhitespace and
    // compareUtf16 end.
    const auto lead = static_cast<unsigned char>(text[pos]);
    int length = 0;
    char32_t cp = 0;
    if (lead < 0x80) {
        ++pos;
        return lead;
    }
    if ((lead & 0xE0) == 0xC0) {
        length = 2;
        cp = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3;
        cp = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4;
        cp = lead & 0x07;
    } else {
        ++pos;
        return lead;
    }
    // A sequence cut off by the end of the text must not be read past it. Only the lead byte is
    // consumed, so decoding resumes at the very next byte.
    if (pos + static_cast<std::size_t>(length) > text.size()) {
        ++pos;
        return lead;
    }
    for (int i = 1; i < length; ++i) {
        const auto next = static_cast<unsigned char>(text[pos + static_cast<std::size_t>(i)]);
        if ((next & 0xC0) != 0x80) {
            ++pos;
            return lead;
        }
        // Each continuation byte adds six bits: C3 A9 starts as 3, then 3 * 64 + 0x29 gives 0xE9.
        cp = (cp << 6) | (next & 0x3F);
    }
    pos += static_cast<std::size_t>(length);
    return cp;
}

bool isWhitespace(char32_t cp)
{
    return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
        (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
        cp == 0x3000 || cp == 0xFEFF;
}

// A key whose order is the order of the code point's UTF-16 form: below the
// surrogates the code point itself, then the supplementary planes (which
// UTF-16 writes with surrogates D800..DFFF), then U+D800..U+FFFF.
std::uint32_t utf16OrderKey(char32_t cp)
{
    if (cp < 0xD800) {
        return cp;
    }
    if (cp >= 0x10000) {
        // Moves U+10000..U+10FFFF down to 0xD800..0x10D7FF, while the last return lifts U+D800 to
        // 0x10D800, so the two ranges meet without overlapping.
        return 0xD800 + (cp - 0x10000);
    }
    return cp + 0x100000;
}

// A list of texts in the common form: an array of strings of printable
// ASCII without escapes. Anything else (escapes, other characters, a JSON
// string holding the array, malformed text) gives none and is left to the
// full lenient decoder, so the result never differs from it.
std::optional<std::vector<std::string>> plainTextList(const SqlValue& stored)
{
    const auto* text = std::get_if<std::string>(&stored);
    if (text == nullptr) {
        return std::nullopt;
    }
    const std::string_view s = *text;
    std::size_t i = 0;
    const auto skipBlanks = [&] {
        while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r')) {
            ++i;
        }
    };
    skipBlanks();
    if (i >= s.size() || s[i] != '[') {
        return std::nullopt;
    }
    ++i;
    std::vector<std::string> out;
    skipBlanks();
    if (i < s.size() && s[i] == ']') {
        ++i;
    } else {
        while (true) {
            skipBlanks();
            if (i >= s.size() || s[i] != '"') {
                return std::nullopt;
            }
            const std::size_t begin = ++i;
            while (i < s.size() && s[i] != '"') {
                const auto c = static_cast<unsigned char>(s[i]);
                if (c < 0x20 || c >= 0x80 || c == '\\') {
                    return std::nullopt;
                }
                ++i;
            }
            if (i >= s.size()) {
                return std::nullopt;
            }
            out.emplace_back(s.substr(begin, i - begin));
            ++i;
            skipBlanks();
            if (i < s.size() && s[i] == ',') {
                // Going round again demands another opening quote, so a trailing comma as in
                // ["a",] gives none.
                ++i;
                continue;
            }
            if (i < s.size() && s[i] == ']') {
                ++i;
                break;
            }
            return std::nullopt;
        }
    }
    skipBlanks();
    if (i != s.size()) {
        return std::nullopt;
    }
    return out;
}

} // namespace

void requireFinite(double value, std::string_view field)
{
    if (!std::isfinite(value)) {
        throw std::invalid_argument(std::string(field) + " is not a finite number");
    }
}

void requireFinite(const std::optional<double>& value, std::string_view field)
{
    if (value) {
        requireFinite(*value, field);
    }
}

std::optional<int> readTruncatedInt(const SqlRow& row, std::string_view column)
{
    const SqlValue& value = row.value(column);
    if (isNull(value)) {
        return std::nullopt;
    }
    constexpr auto kMin = std::numeric_limits<int>::min();
    constexpr auto kMax = std::numeric_limits<int>::max();
    if (const auto* whole = std::get_if<std::int64_t>(&value)) {
        if (*whole >= kMin && *whole <= kMax) {
            return static_cast<int>(*whole);
        }
    } else if (const auto* real = std::get_if<double>(&value)) {
        if (std::isfinite(*real)) {
            // Truncating before the range test lets 2147483647.9 pass as 2147483647 where int has
            // 32 bits; -2.9 gives -2.
            const double truncated = std::trunc(*real);
            if (truncated >= kMin && truncated <= kMax) {
                return static_cast<int>(truncated);
            }
        }
    }
    throwColumnKind(column, "a whole number within range", value);
}

std::string_view trimWhitespace(std::string_view text)
{
    std::size_t begin = 0;
    while (begin < text.size()) {
        std::size_t next = begin;
        if (!isWhitespace(nextCodePoint(text, next))) {
            break;
        }
        begin = next;
    }
    // Decoding only runs forwards, so the end is found by walking on and noting the position after
    // each code point that is not whitespace. For "  a b " begin is 2 and end goes to 3, then 5,
    // giving "a b". Text of whitespace only leaves end at begin and gives an empty view.
    std::size_t end = begin;
    std::size_t pos = begin;
    while (pos < text.size()) {
        if (!isWhitespace(nextCodePoint(text, pos))) {
            end = pos;
        }
    }
    return text.substr(begin, end - begin);
}

int compareUtf16(std::string_view a, std::string_view b)
{
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < a.size() && j < b.size()) {
        // U+1F600 gets key 0x1CE00 and U+FF21 gets 0x10FF21, so the supplementary character sorts
        // first although its code point is larger.
        const std::uint32_t ka = utf16OrderKey(nextCodePoint(a, i));
        const std::uint32_t kb = utf16OrderKey(nextCodePoint(b, j));
        if (ka != kb) {
            return ka < kb ? -1 : 1;
        }
    }
    // Reached when no difference was found before one text ran out: the longer text sorts after
    // its own prefix.
    if (i < a.size()) {
        return 1;
    }
    if (j < b.size()) {
        return -1;
    }
    return 0;
}

std::vector<std::string> readTextList(const SqlValue& stored)
{
    if (std::optional<std::vector<std::string>> plain = plainTextList(stored)) {
        return std::move(*plain);
    }
    return decodeStringList(stored);
}

std::string lowerCaseText(std::string_view text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).toLower().toStdString();
}

} // namespace kb::db

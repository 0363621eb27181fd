/*
 * Recognises the folder names of dives and trips, works out a dive's start from its path, and
 * checks bytes for valid UTF-8. The name tests and the start time share the same shape readers, so
 * a dive folder name they accept is also one whose day and time can be read. Suffixes are cut off
 * first, then the fixed-length rest is matched, and its numbers go through calendar arithmetic
 * that carries values out of range.
 */
#include "sync/subsurface_git/format/repository_layout.h"

#include <cstring>

#include "util/civil_date.h"

namespace kb::subsurface {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

bool isLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// True for an empty text too, so callers test the length or emptiness themselves.
bool allDigits(std::string_view text)
{
    for (const char c : text)
        if (!isDigit(c))
            return false;
    return true;
}

// Expects digits only and has no overflow check: callers pass two or four digits, or at most nine
// for a year or month folder.
std::int64_t digits(std::string_view text)
{
    std::int64_t value = 0;
    for (const char c : text)
        value = value * 10 + (c - '0');
    return value;
}

/// "DD-Www-hh=mm=ss" as 9 characters of fields; the caller checked the shape.
struct DayTime {
    std::int64_t day, hour, minute, second;
};

// The length is tested first, since the fixed positions after it rely on it. Only the shape
// counts: any three letters pass as the weekday, and an hour of 99 passes too. "05-Sat-14=30=00"
// gives 5, 14, 30, 0.
std::optional<DayTime> readDayTime(std::string_view name)
{
    if (name.size() != 15 || !isTwoDigit(name.substr(0, 2)) || name[2] != '-' || !isLetter(name[3]) ||
        !isLetter(name[4]) || !isLetter(name[5]) || name[6] != '-' || !isTwoDigit(name.substr(7, 2)) ||
        name[9] != '=' || !isTwoDigit(name.substr(10, 2)) || name[12] != '=' || !isTwoDigit(name.substr(13, 2)))
        return std::nullopt;
    return DayTime{digits(name.substr(0, 2)), digits(name.substr(7, 2)), digits(name.substr(10, 2)),
                   digits(name.substr(13, 2))};
}

// Rounds down where C++ division rounds toward zero: -1 by 12 gives -1 here, not 0.
std::int64_t floorDiv(std::int64_t a, std::int64_t b)
{
    const std::int64_t q = a / b;
    return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

bool isHexDigit(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

/// The name without a "~hex" suffix after its date and time part of
/// `timeLength` characters; the name itself when there is no such suffix.
std::string_view withoutSuffix(std::string_view name, std::size_t timeLength)
{
    // At least one character must follow the "~", so a bare "~" at the end stays part of the name.
    // The result is a view into `name` and lives no longer than its text.
    if (name.size() <= timeLength + 1 || name[timeLength] != '~')
        return name;
    for (const char c : name.substr(timeLength + 1))
        if (!isHexDigit(c))
            return name;
    return name.substr(0, timeLength);
}

/// A trip dive folder's name without its suffix, or empty for another name.
std::string_view tripDiveBase(std::string_view name)
{
    // The lengths are the 15 characters of day and time, alone, after "MM-" (18) or after
    // "YYYY-MM-" (23).
    for (const std::size_t length : {std::size_t{23}, std::size_t{18}, std::size_t{15}}) {
        const std::string_view base = withoutSuffix(name, length);
        if (base.size() != length)
            continue;
        if (length == 23 && isFourDigit(base.substr(0, 4)) && base[4] == '-' && isTwoDigit(base.substr(5, 2)) &&
            base[7] == '-' && isDayFolderName(base.substr(8)))
            return base;
        if (length == 18 && isTwoDigit(base.substr(0, 2)) && base[2] == '-' && isDayFolderName(base.substr(3)))
            return base;
        if (length == 15 && isDayFolderName(base))
            return base;
    }
    return {};
}

} // namespace

bool isFourDigit(std::string_view name) { return name.size() == 4 && allDigits(name); }

bool isTwoDigit(std::string_view name) { return name.size() == 2 && allDigits(name); }

bool isDayFolderName(std::string_view name) { return readDayTime(name).has_value(); }

bool isDiveFolderName(std::string_view name) { return isDayFolderName(withoutSuffix(name, 15)); }

bool isTripFolderName(std::string_view name)
{
    // A dive folder name also starts with two digits and a dash, so it has to be ruled out here.
    return name.size() >= 3 && isTwoDigit(name.substr(0, 2)) && name[2] == '-' && !isDiveFolderName(name);
}

bool isTripDiveFolderName(std::string_view name) { return !tripDiveBase(name).empty(); }

std::int64_t utcEpochSeconds(std::int64_t year, std::int64_t month, std::int64_t day, std::int64_t hour,
                             std::int64_t minute, std::int64_t second)
{
    // Carry the month into the year first; the day, hour, minute and second
    // then carry through plain arithmetic on days and seconds.
    const std::int64_t monthIndex = year * 12 + (month - 1);
    // Month 0 of 2024 has index 24287, which gives year 2023 and month 12.
    const std::int64_t normalYear = floorDiv(monthIndex, 12);
    const std::int64_t normalMonth = monthIndex - normalYear * 12 + 1;
    const std::int64_t days = util::daysFromCivil(normalYear, normalMonth, 1) + (day - 1);
    return days * 86400 + hour * 3600 + minute * 60 + second;
}

std::optional<std::int64_t> startTimeFromFolderSegments(const std::vector<std::string>& segments)
{
    // Nine digits at most keep the later year and month arithmetic far from overflow.
    if ((segments.size() != 3 && segments.size() != 4) || !allDigits(segments[0]) || !allDigits(segments[1]) ||
        segments[0].empty() || segments[1].empty() || segments[0].size() > 9 || segments[1].size() > 9)
        return std::nullopt;
    std::int64_t year = digits(segments[0]);
    std::int64_t month = digits(segments[1]);
    std::string_view dayFolder = withoutSuffix(segments.back(), 15);
    if (segments.size() == 4) {
        if (!isTripFolderName(segments[2]))
            return std::nullopt;
        // Inside a trip, the year and month in the dive folder's own name replace those of the
        // path: 2024/01 with "02-03-Sat-09=15=00" starts in February 2024. A name of no known
        // shape becomes empty and fails in `readDayTime`.
        dayFolder = tripDiveBase(segments.back());
        if (dayFolder.size() == 23) {
            year = digits(dayFolder.substr(0, 4));
            // Without "YYYY-" the name is 18 characters long, so the next test must come after
            // this one to take the month off as well.
            dayFolder.remove_prefix(5);
        }
        if (dayFolder.size() == 18) {
            month = digits(dayFolder.substr(0, 2));
            dayFolder.remove_prefix(3);
        }
    }
    const auto time = readDayTime(dayFolder);
    if (!time)
        return std::nullopt;
    return utcEpochSeconds(year, month, time->day, time->hour, time->minute, time->second);
}

bool isValidUtf8(std::string_view bytes)
{
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t n = bytes.size();
    std::size_t i = 0;
    while (i < n) {
        // Storage files are nearly all ASCII: skip eight such bytes at a time.
        if (n - i >= 8) {
            // Copied rather than read through a cast pointer, because `p + i` may not be aligned
            // for a 64-bit read. The mask tests the top bit of each byte, so byte order doesn't
            // matter.
            std::uint64_t word = 0;
            std::memcpy(&word, p + i, sizeof word);
            if ((word & 0x8080808080808080ULL) == 0) {
                i += 8;
                continue;
            }
        }
        const unsigned char c = p[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        std::size_t length = 0;
        // The smallest code point that needs this many bytes. A longer form than necessary falls
        // below it: C0 AF decodes to 0x2F, under 0x80, and is refused.
        std::uint32_t lowest = 0;
        std::uint32_t code = 0;
        if ((c & 0xE0) == 0xC0) {
            length = 2;
            lowest = 0x80;
            code = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            length = 3;
            lowest = 0x800;
            code = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            length = 4;
            lowest = 0x10000;
            code = c & 0x07;
        } else {
            return false;
        }
        // A sequence cut off by the end of the text is refused before its missing bytes are read.
        if (n - i < length)
            return false;
        for (std::size_t k = 1; k < length; ++k) {
            if ((p[i + k] & 0xC0) != 0x80)
                return false;
            code = (code << 6) | (p[i + k] & 0x3F);
        }
        if (code < lowest || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
            return false;
        i += length;
    }
    return true;
}

} // namespace kb::subsurface

#include "analyzer/protocol/solo_line.h"

#include <charconv>
#include <cmath>
#include <cstddef>
#include <limits>
#include <vector>

// The grammar is scanned by hand rather than with regular expressions: the
// analyzer streams lines for as long as it is connected, and nothing here is
// built per line. White space is what a regular expression's \s
// matches on decoded text (ASCII blanks and the Unicode space separators);
// digits are ASCII only.

namespace kb::analyzer {

namespace {

struct Token {
    std::size_t begin = 0;
    std::size_t end = 0;
};

/// Length in bytes of the white-space character that starts at `i`, or 0.
std::size_t whiteSpaceAt(std::string_view s, std::size_t i)
{
    const auto at = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char c = at(i);
    if (c == ' ' || (c >= 0x09 && c <= 0x0D))
        return 1;
    const std::size_t left = s.size() - i;
    if (c == 0xC2 && left >= 2 && at(i + 1) == 0xA0)
        return 2; // U+00A0
    if (left < 3)
        return 0;
    const unsigned char c1 = at(i + 1);
    const unsigned char c2 = at(i + 2);
    switch (c) {
    case 0xE1:
        return (c1 == 0x9A && c2 == 0x80) ? 3 : 0; // U+1680
    case 0xE2:
        if (c1 == 0x80 && (c2 <= 0x8A || c2 == 0xA8 || c2 == 0xA9 || c2 == 0xAF) && c2 >= 0x80)
            return 3; // U+2000..200A, U+2028, U+2029, U+202F
        return (c1 == 0x81 && c2 == 0x9F) ? 3 : 0; // U+205F
    case 0xE3:
        return (c1 == 0x80 && c2 == 0x80) ? 3 : 0; // U+3000
    case 0xEF:
        return (c1 == 0xBB && c2 == 0xBF) ? 3 : 0; // U+FEFF
    default:
        return 0;
    }
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

bool isValueChar(char c) { return isDigit(c) || c == '-' || c == '.' || c == '*'; }

bool isValueToken(std::string_view t)
{
    if (t.empty())
        return false;
    for (char c : t)
        if (!isValueChar(c))
            return false;
    return true;
}

bool equalsIgnoringCase(std::string_view t, std::string_view lowerKeyword)
{
    if (t.size() != lowerKeyword.size())
        return false;
    for (std::size_t i = 0; i < t.size(); ++i) {
        char c = t[i];
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        if (c != lowerKeyword[i])
            return false;
    }
    return true;
}

/// The value of a value token: NaN when starred, the decimal number
/// otherwise, none when the token is no decimal number at all.
std::optional<double> valueOf(std::string_view t)
{
    if (t.find('*') != std::string_view::npos)
        return std::numeric_limits<double>::quiet_NaN();
    std::size_t i = 0;
    if (i < t.size() && t[i] == '-')
        ++i;
    std::size_t digits = 0;
    std::size_t points = 0;
    for (; i < t.size(); ++i) {
        if (isDigit(t[i]))
            ++digits;
        else if (t[i] == '.')
            ++points;
        else
            return std::nullopt;
    }
    if (digits == 0 || points > 1)
        return std::nullopt;
    double value = 0.0;
    const auto [end, error] = std::from_chars(t.data(), t.data() + t.size(), value);
    if (error != std::errc() || end != t.data() + t.size())
        return std::nullopt;
    return value;
}

bool isLeapYear(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int daysInMonth(int year, int month)
{
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && isLeapYear(year) ? 29 : kDays[month - 1];
}

/// Reads between `min` and `max` ASCII digits at `i`, as many as there are.
bool readNumber(std::string_view s, std::size_t& i, std::size_t min, std::size_t max, int& out)
{
    std::size_t n = 0;
    int value = 0;
    while (n < max && i + n < s.size() && isDigit(s[i + n])) {
        value = value * 10 + (s[i + n] - '0');
        ++n;
    }
    if (n < min)
        return false;
    i += n;
    out = value;
    return true;
}

bool expect(std::string_view s, std::size_t& i, char c)
{
    if (i >= s.size() || s[i] != c)
        return false;
    ++i;
    return true;
}

/// year/month/day hour:minute:second starting exactly at `i`. A shorter
/// digit run never helps where a longer one failed (the next character would
/// be a digit, not the separator), so reading greedily finds what a
/// backtracking pattern would.
std::optional<AnalyzerLocalTime> timeAt(std::string_view s, std::size_t i)
{
    AnalyzerLocalTime t;
    if (!readNumber(s, i, 4, 4, t.year) || !expect(s, i, '/') || !readNumber(s, i, 1, 2, t.month) ||
        !expect(s, i, '/') || !readNumber(s, i, 1, 2, t.day))
        return std::nullopt;
    std::size_t spaces = 0;
    while (i < s.size()) {
        const std::size_t w = whiteSpaceAt(s, i);
        if (w == 0)
            break;
        i += w;
        ++spaces;
    }
    if (spaces == 0 || !readNumber(s, i, 1, 2, t.hour) || !expect(s, i, ':') || !readNumber(s, i, 2, 2, t.minute) ||
        !expect(s, i, ':') || !readNumber(s, i, 2, 2, t.second))
        return std::nullopt;
    return t;
}

bool isValidTime(const AnalyzerLocalTime& t)
{
    return t.month >= 1 && t.month <= 12 && t.day >= 1 && t.day <= daysInMonth(t.year, t.month) && t.hour <= 23 &&
        t.minute <= 59 && t.second <= 59;
}

/// The first date-time pattern anywhere in the text; a match whose fields
/// are out of range gives none, and no later match is looked for.
std::optional<AnalyzerLocalTime> findAnalyzerTime(std::string_view s)
{
    for (std::size_t i = 0; i + 4 <= s.size(); ++i) {
        if (!isDigit(s[i]))
            continue;
        if (auto t = timeAt(s, i))
            return isValidTime(*t) ? t : std::nullopt;
    }
    return std::nullopt;
}

} // namespace

std::optional<AnalyzerReading> parseSoloLine(std::string_view line)
{
    // One trailing run of CR and LF goes; the time is searched in the rest.
    std::size_t end = line.size();
    while (end > 0 && (line[end - 1] == '\r' || line[end - 1] == '\n'))
        --end;
    const std::string_view text = line.substr(0, end);

    std::vector<Token> list;
    list.reserve(16);
    std::size_t i = 0;
    while (i < text.size()) {
        if (const std::size_t w = whiteSpaceAt(text, i)) {
            i += w;
            continue;
        }
        const std::size_t begin = i;
        while (i < text.size() && whiteSpaceAt(text, i) == 0)
            ++i;
        list.push_back({begin, i});
    }
    const std::size_t n = list.size();
    const auto token = [&](std::size_t k) { return text.substr(list[k].begin, list[k].end - list[k].begin); };

    std::optional<double> o2;
    std::optional<double> he;
    std::optional<double> temperature;
    std::optional<double> pressure;
    bool broken = false;
    const auto takeNext = [&](std::size_t k, std::optional<double>& into) {
        if (into || k + 1 >= n || !isValueToken(token(k + 1)))
            return;
        into = valueOf(token(k + 1));
        if (!into)
            broken = true;
    };
    for (std::size_t k = 0; k < n && !broken; ++k) {
        const std::string_view t = token(k);
        if (equalsIgnoringCase(t, "o2")) {
            takeNext(k, o2);
        } else if (equalsIgnoringCase(t, "he")) {
            takeNext(k, he);
        } else if (equalsIgnoringCase(t, "ti")) {
            takeNext(k, temperature);
        } else if (equalsIgnoringCase(t, "hpa")) {
            if (!pressure && k > 0 && isValueToken(token(k - 1))) {
                pressure = valueOf(token(k - 1));
                broken = !pressure;
            }
        } else if (!pressure && t.size() > 3 && equalsIgnoringCase(t.substr(t.size() - 3), "hpa") &&
                   isValueToken(t.substr(0, t.size() - 3))) {
            pressure = valueOf(t.substr(0, t.size() - 3));
            broken = !pressure;
        }
    }
    if (broken || !o2)
        return std::nullopt;

    AnalyzerReading reading;
    reading.o2 = *o2;
    reading.he = he.value_or(0.0);
    reading.gasTemperature = temperature;
    reading.ambientPressure = pressure;
    reading.analyzerTime = findAnalyzerTime(text);
    return reading;
}

} // namespace kb::analyzer

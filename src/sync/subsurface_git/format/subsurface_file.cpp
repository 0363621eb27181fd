/*
 * Reads the text of one storage file into typed lines and writes such lines back as bytes.
 * LineScanner cuts the next logical line, parseLogicalLine chooses a parser from the file kind and
 * the first word, and the result keeps a copy of the whole line beside its typed fields. Since the
 * serializer prefers that copy, a parser may skip text it does not understand without losing it. A
 * line of an unexpected shape falls back to a raw or scalar line, but a quoted text without its
 * closing quote ends the parse of the whole file with an exception.
 */
#include "sync/subsurface_git/format/subsurface_file.h"

#include <algorithm>

#include "sync/subsurface_git/format/quoting.h"
#include "sync/subsurface_git/format/subsurface_format_exception.h"

namespace kb::subsurface {

namespace {

bool isAsciiDigit(char c) { return c >= '0' && c <= '9'; }

/// A cursor over one file's text. Offsets count bytes.
class LineScanner {
public:
    // Keeps a view only, so the text must outlive the scanner and the lines it hands out.
    explicit LineScanner(std::string_view text)
        : m_text(text)
    {
    }

    // A text that ends with a line feed is at its end right after it, so no extra empty line
    // follows.
    [[nodiscard]] bool atEnd() const { return m_offset >= m_text.size(); }
    [[nodiscard]] std::size_t offset() const { return m_offset; }

    /// The next logical line, without its line end. A double quote anywhere
    /// turns quoting on or off; while quoting is on, a line feed belongs to the
    /// line and a backslash takes the byte after it along.
    std::string_view readLogicalLine()
    {
        const std::size_t start = m_offset;
        const std::size_t n = m_text.size();
        bool quoting = false;
        std::size_t i = start;
        while (i < n) {
            const char c = m_text[i];
            if (!quoting) {
                if (c == '\n') {
                    // The cursor moves past the line feed while the returned view stops before it,
                    // so each call makes progress even on an empty line.
                    m_offset = i + 1;
                    return m_text.substr(start, i - start);
                }
                if (c == '"')
                    quoting = true;
                ++i;
            } else if (c == '\\' && i + 1 < n) {
                // Stepping over two bytes keeps an escaped quote from ending the quoting. A
                // backslash that is the last byte of the text has nothing to take along and is
                // passed as an ordinary byte below.
                i += 2;
            } else {
                if (c == '"')
                    quoting = false;
                ++i;
            }
        }
        // Reached when no line feed outside quotes is left: the rest of the text is the last line.
        m_offset = n;
        std::string_view line = m_text.substr(start);
        // A file that ends inside an open quote still ends with its line end:
        // the serializer writes that line feed back, so keeping it in the line
        // as well would add one more line feed at every read and write.
        if (!line.empty() && line.back() == '\n')
            line.remove_suffix(1);
        return line;
    }

private:
    std::string_view m_text;
    std::size_t m_offset = 0;
};

// Cuts at every single blank and keeps empty parts, so "a  b" gives "a", "" and "b", and joining
// with blanks restores the text. An empty text gives one empty part, not an empty list.
std::vector<std::string> splitAtBlanks(std::string_view text)
{
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (true) {
        const auto blank = text.find(' ', start);
        if (blank == std::string_view::npos) {
            parts.emplace_back(text.substr(start));
            return parts;
        }
        parts.emplace_back(text.substr(start, blank - start));
        start = blank + 1;
    }
}

// True when the first word starts with a digit and has a colon in it. "  0:10 3.5m" passes; "12
// 3:40" does not, because the search stops at the blank after 12.
bool looksLikeSampleLine(std::string_view line)
{
    std::size_t i = 0;
    while (i < line.size() && line[i] == ' ')
        ++i;
    if (i >= line.size() || !isAsciiDigit(line[i]))
        return false;
    for (; i < line.size() && line[i] != ' '; ++i)
        if (line[i] == ':')
            return true;
    return false;
}

// Sorts blank-separated words by position: the first is the time, those before the first pair are
// values, the rest are fields. "  0:10 3.5m ndl=0:00" gives time "0:10", value "3.5m" and the pair
// ndl with "0:00".
SampleLine parseSampleLine(std::string_view line)
{
    SampleLine sample;
    sample.source = std::string(line);
    std::size_t i = 0;
    bool first = true;
    const std::size_t n = line.size();
    while (i < n) {
        while (i < n && line[i] == ' ')
            ++i;
        if (i >= n)
            break;
        const std::size_t start = i;
        while (i < n && line[i] != ' ')
            ++i;
        const std::string_view word = line.substr(start, i - start);
        if (first) {
            sample.time = std::string(word);
            first = false;
            continue;
        }
        // Only the first equals sign splits the word; later ones stay in the value. A bare word
        // after a pair joins the fields with an empty value, which keeps its place in the order.
        const auto eq = word.find('=');
        if (eq != std::string_view::npos)
            sample.fields.push_back({std::string(word.substr(0, eq)), std::string(word.substr(eq + 1))});
        else if (sample.fields.empty())
            sample.values.emplace_back(word);
        else
            sample.fields.push_back({std::string(word), std::string()});
    }
    return sample;
}

// Reads pairs from `start` to the end of the text. A `start` at or past the end gives an empty
// list. For example, a="x y" b gives key a with the value "x y", quotes included, and then key b
// with an empty value.
SsFieldList parseKeyValueFields(std::string_view text, std::size_t start)
{
    SsFieldList fields;
    std::size_t i = start;
    const std::size_t n = text.size();
    while (true) {
        while (i < n && text[i] == ' ')
            ++i;
        if (i >= n)
            break;
        const std::size_t keyStart = i;
        while (i < n && text[i] != '=' && text[i] != ' ')
            ++i;
        std::string key(text.substr(keyStart, i - keyStart));
        // A word that ends before any equals sign is a bare word. The cursor already stands on the
        // blank or at the end, so the loop goes on from there.
        if (i >= n || text[i] != '=') {
            fields.push_back({std::move(key), std::string()});
            continue;
        }
        ++i;
        const std::size_t valueStart = i;
        if (i < n && text[i] == '"') {
            // A quoted value may contain blanks, so it is skipped as a whole instead of ending at
            // the next blank.
            i = static_cast<std::size_t>(skipQuotedString(text, static_cast<std::int64_t>(i)));
        } else {
            while (i < n && text[i] != ' ')
                ++i;
        }
        fields.push_back({std::move(key), std::string(text.substr(valueStart, i - valueStart))});
    }
    return fields;
}

RawLine raw(std::string_view line) { return RawLine{std::string(line)}; }

// The first word after the keyword is the time, and the pairs start behind the blank that follows
// it. Without that blank the line stays raw, even when a time is there.
SsLine parseEvent(std::string_view line, std::string_view rest)
{
    const auto blank = rest.find(' ');
    if (blank == std::string_view::npos)
        return raw(line);
    return EventLine{std::string(line), std::string(rest.substr(0, blank)), parseKeyValueFields(rest, blank + 1)};
}

SsLine parseDivecomputerId(std::string_view line, std::string_view rest)
{
    // Only a rest that does not begin with a quote falls back to raw. Once the quote is there, a
    // missing closing quote makes the scan throw.
    if (rest.empty() || rest.front() != '"')
        return raw(line);
    auto model = scanQuotedString(rest, 0);
    // The scan's end offset is where the pairs begin, so the model's own blanks and equals signs
    // are not taken for fields.
    return DivecomputerIdLine{std::string(line), std::move(model.value),
                              parseKeyValueFields(rest, static_cast<std::size_t>(model.end))};
}

/// Two quoted texts with blanks between them; none when the rest has another shape.
std::optional<std::pair<std::string, std::string>> parseQuotedPair(std::string_view rest)
{
    if (rest.empty() || rest.front() != '"')
        return std::nullopt;
    auto first = scanQuotedString(rest, 0);
    auto i = static_cast<std::size_t>(first.end);
    while (i < rest.size() && rest[i] == ' ')
        ++i;
    if (i >= rest.size() || rest[i] != '"')
        return std::nullopt;
    auto second = scanQuotedString(rest, static_cast<std::int64_t>(i));
    // Text after the second quoted value is not looked at; it lives on only in the line's source.
    return std::pair{std::move(first.value), std::move(second.value)};
}

// Splits at runs of blanks but keeps a word that starts with a quote in one piece, quotes
// included. The words are views into `text` and must not outlive it.
std::vector<std::string_view> tokenizeWithQuotes(std::string_view text)
{
    std::vector<std::string_view> words;
    std::size_t i = 0;
    const std::size_t n = text.size();
    while (true) {
        while (i < n && text[i] == ' ')
            ++i;
        if (i >= n)
            return words;
        const std::size_t start = i;
        if (text[i] == '"') {
            i = static_cast<std::size_t>(skipQuotedString(text, static_cast<std::int64_t>(i)));
        } else {
            while (i < n && text[i] != ' ')
                ++i;
        }
        words.push_back(text.substr(start, i - start));
    }
}

SsLine parseGeo(std::string_view line, std::string_view rest)
{
    const auto words = tokenizeWithQuotes(rest);
    // The count is tested first, so the indexes after it are in range. The accepted shape is cat,
    // a word, origin, a word and a quoted name; words after the fifth are ignored.
    if (words.size() < 5 || words[0] != "cat" || words[2] != "origin" || words[4].front() != '"')
        return raw(line);
    return GeoLine{std::string(line), std::string(words[1]), std::string(words[3]),
                   scanQuotedString(words[4], 0).value};
}

// Cuts at single blanks and accepts any rest: with no blank, the whole rest is the latitude and
// the longitude is empty.
SsLine parseGps(std::string_view line, std::string_view rest)
{
    const auto first = rest.find(' ');
    if (first == std::string_view::npos)
        return GpsLine{std::string(line), std::string(rest), std::string()};
    const auto second = rest.find(' ', first + 1);
    // The longitude ends at the second blank or at the end of the rest. In "12.5 34.25 x" the
    // blanks are at 4 and 10, so 10 - 4 - 1 = 5 bytes give "34.25".
    const auto longitude =
        rest.substr(first + 1, second == std::string_view::npos ? std::string_view::npos : second - first - 1);
    return GpsLine{std::string(line), std::string(rest.substr(0, first)), std::string(longitude)};
}

// Collects quoted tags separated by any mix of blanks and commas. The first other byte ends the
// list, and the tags found so far are returned; the line does not become raw.
SsLine parseTags(std::string_view line, std::string_view rest)
{
    TagsLine tags{std::string(line), {}};
    std::size_t i = 0;
    while (true) {
        while (i < rest.size() && (rest[i] == ' ' || rest[i] == ','))
            ++i;
        if (i >= rest.size() || rest[i] != '"')
            return tags;
        auto scan = scanQuotedString(rest, static_cast<std::int64_t>(i));
        tags.tags.push_back(std::move(scan.value));
        i = static_cast<std::size_t>(scan.end);
    }
}

// The order of the tests decides the type: samples first, then the empty line, then the known
// keywords, and last the general forms for any other keyword. A new keyword with its own type must
// be tested before the general forms, or they take its lines.
SsLine parseLogicalLine(std::string_view line, SubsurfaceFileKind kind)
{
    // A sample has no keyword and may start with blanks, so this must come before the split below,
    // which would find an empty keyword in "  0:10 3.5m".
    if (kind == SubsurfaceFileKind::divecomputer && looksLikeSampleLine(line))
        return parseSampleLine(line);
    if (line.empty())
        return raw(line);

    const auto blank = line.find(' ');
    // Without a blank, the length npos makes the whole line the keyword. A keyword followed by one
    // trailing blank also has an empty rest, so both forms are typed alike.
    const std::string_view keyword = line.substr(0, blank);
    const std::string_view rest = blank == std::string_view::npos ? std::string_view() : line.substr(blank + 1);

    if (keyword == "tags")
        return parseTags(line, rest);
    if (keyword == "gps")
        return parseGps(line, rest);
    if (keyword == "geo")
        return parseGeo(line, rest);
    if (keyword == "keyvalue") {
        auto pair = parseQuotedPair(rest);
        if (!pair)
            return raw(line);
        return KeyvaluePairLine{std::string(line), std::move(pair->first), std::move(pair->second)};
    }
    if (keyword == "tanksensormapping") {
        auto pair = parseQuotedPair(rest);
        if (!pair)
            return raw(line);
        return TankSensorMappingLine{std::string(line), std::move(pair->first), std::move(pair->second)};
    }
    if (keyword == "divecomputerid")
        return parseDivecomputerId(line, rest);
    // An empty rest is fine here and for the next two keywords: the line keeps its type and has no
    // fields.
    if (keyword == "fingerprint")
        return FingerprintLine{std::string(line), parseKeyValueFields(rest, 0)};
    if (keyword == "cylinder")
        return CylinderLine{std::string(line), parseKeyValueFields(rest, 0)};
    if (keyword == "weightsystem")
        return WeightsystemLine{std::string(line), parseKeyValueFields(rest, 0)};
    if (keyword == "event")
        return parseEvent(line, rest);
    if (keyword == "units")
        return UnitsLine{std::string(line), splitAtBlanks(rest)};
    if (keyword == "prefs")
        return PrefsLine{std::string(line), splitAtBlanks(rest)};
    if (keyword == "invalid") {
        // Never read as a quoted line, even when the rest is one quoted text.
        if (rest.empty())
            return FlagLine{std::string(line), std::string(keyword)};
        return ScalarLine{std::string(line), std::string(keyword), std::string(rest)};
    }

    if (!rest.empty() && rest.front() == '"') {
        auto scan = scanQuotedString(rest, 0);
        // The quoted text must fill the rest exactly. With anything behind it, as in notes "a" b,
        // the line becomes a scalar line that holds the rest as written, quotes included.
        if (static_cast<std::size_t>(scan.end) == rest.size())
            return QuotedLine{std::string(line), std::string(keyword), std::move(scan.value)};
    }
    if (rest.empty())
        return FlagLine{std::string(line), std::string(keyword)};
    return ScalarLine{std::string(line), std::string(keyword), std::string(rest)};
}

} // namespace

SubsurfaceFile parseSubsurfaceFile(std::string_view text, SubsurfaceFileKind kind)
{
    SubsurfaceFile file;
    // An upper bound on the number of lines: line feeds inside quoted texts do not start a new
    // one, and the extra one covers a last line without a line feed.
    file.lines.reserve(static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1);
    LineScanner scanner(text);
    while (!scanner.atEnd()) {
        // Taken before the read moves the cursor, because the error below needs the place where
        // the line starts.
        const std::size_t start = scanner.offset();
        const std::string_view line = scanner.readLogicalLine();
        try {
            file.lines.push_back(parseLogicalLine(line, kind));
        } catch (const SubsurfaceFormatException& error) {
            const auto lineNumber =
                std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(start), '\n') + 1;
            // The line parsers see a single line and cannot know its number, so the error is
            // thrown anew with the same message and the number added.
            throw SubsurfaceFormatException(error.what(), static_cast<std::int64_t>(lineNumber));
        }
    }
    return file;
}

std::string serializeSubsurfaceFile(const SubsurfaceFile& file)
{
    // Sums what is known without rendering: a built line counts only its line feed. The sum is a
    // reservation, and the string still grows when built lines need more.
    std::size_t size = 0;
    for (const auto& line : file.lines) {
        const auto& source = lineSource(line);
        size += (source ? source->size() : 0) + 1;
    }
    std::string out;
    out.reserve(size);
    for (const auto& line : file.lines) {
        // Tests whether a source is present, not whether it has text: a parsed empty line has an
        // empty source and must come out as an empty line, not reach the throwing raw rendering.
        if (const auto& source = lineSource(line))
            out += *source;
        else
            out += std::visit([](const auto& l) { return l.renderFromFields(); }, line);
        out += '\n';
    }
    return out;
}

} // namespace kb::subsurface

/*
 * Decides which dives a search or a filter keeps and gathers the values a filter can offer. A
 * dive's search text is a head with its numbers followed by a lower-case tail with date, site,
 * notes, buddies and tags. diveMatchesQuery builds the whole text for one dive, while
 * numbersHoldNeedle remakes just the head for a tail already at hand and DiveSearchIndex packs
 * many texts into one buffer. Needles have to pass through queryNeedle first, since the texts are
 * lower case. Filters, in contrast, compare stored strings exactly.
 */
#include "ui/dives/dive_filters.h"

#include <QVarLengthArray>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <iterator>

#include "data/models/dive_enums.h"
#include "ui/util/formatting.h"

namespace kb::ui {
namespace {

// An empty text counts as blank too. The characters are taken as unsigned because isspace is
// undefined for negative values, which bytes of UTF-8 text can have.
bool isBlank(const std::string& text)
{
    return std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isspace(c) != 0; });
}

// One shared value is enough; an empty list of values gives false.
bool anyIn(const std::vector<std::string>& values, const std::set<std::string>& wanted)
{
    return std::any_of(values.begin(), values.end(), [&](const std::string& v) { return wanted.count(v) > 0; });
}

// Starts with a space so that the words do not run into the text before them: "reef" and "night"
// add " reef night", an empty list adds nothing.
void appendJoined(QString& out, const std::vector<std::string>& values)
{
    if (values.empty())
        return;
    out += QLatin1Char(' ');
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i > 0)
            out += QLatin1Char(' ');
        out += QString::fromStdString(values[i]);
    }
}

} // namespace

// An argument that is absent leaves its set as it was, while one holding an empty set clears it.
// The mode can be kept or cleared here, but not set to another one.
DiveFilterSelection DiveFilterSelection::copyWith(std::optional<std::set<std::string>> newSites,
                                                  std::optional<std::set<std::string>> newBuddies,
                                                  std::optional<std::set<std::string>> newTags, bool clearMode) const
{
    DiveFilterSelection copy = *this;
    if (newSites)
        copy.sites = std::move(*newSites);
    if (newBuddies)
        copy.buddies = std::move(*newBuddies);
    if (newTags)
        copy.tags = std::move(*newTags);
    if (clearMode)
        copy.mode.reset();
    return copy;
}

// Walks the known modes and not the codes, so the result follows the order of kAllDiveModes,
// repeated codes appear once, and codes outside that list are dropped.
std::vector<std::int64_t> distinctModesIn(std::span<const std::int64_t> codes)
{
    std::vector<std::int64_t> modes;
    for (model::DiveMode mode : model::kAllDiveModes) {
        const auto code = static_cast<std::int64_t>(mode);
        if (std::find(codes.begin(), codes.end(), code) != codes.end())
            modes.push_back(code);
    }
    return modes;
}

// Dive 12 with running number 7 gives "#12 #7 " and then the tail. numbersHoldNeedle builds the
// same head by hand, so a change of format has to be made in both.
QString diveSearchText(const db::Dive& dive, const model::DiveAnnotation* annotation,
                       std::optional<std::int64_t> runningNumber)
{
    QString text = QLatin1Char('#') + QString::number(dive.dcDiveNumber);
    if (runningNumber)
        text += QStringLiteral(" #") + QString::number(*runningNumber);
    return text + QLatin1Char(' ') + diveSearchTail(dive, annotation);
}

// Without an annotation the text is the date alone. Lowering comes last and so covers every part.
QString diveSearchTail(const db::Dive& dive, const model::DiveAnnotation* annotation)
{
    QString text = formatDateTime(dive.startTime);
    if (annotation) {
        if (annotation->siteName)
            text += QLatin1Char(' ') + QString::fromStdString(*annotation->siteName);
        if (annotation->notes)
            text += QLatin1Char(' ') + QString::fromStdString(*annotation->notes);
        appendJoined(text, annotation->buddies);
        appendJoined(text, annotation->tags);
    }
    return text.toLower();
}

// The head consists of "#", digits, a possible minus sign and spaces. A trimmed needle does not
// start with a space, so a hit beginning in the head has to start with one of the characters
// tested here: "7 reef" can, "reef" cannot.
bool needleReachesNumbers(QStringView needle)
{
    if (needle.isEmpty())
        return false;
    const QChar first = needle.front();
    return first == QLatin1Char('#') || first == QLatin1Char('-') ||
        (first >= QLatin1Char('0') && first <= QLatin1Char('9'));
}

bool numbersHoldNeedle(std::int64_t diveNumber, std::optional<std::int64_t> runningNumber, QStringView tail,
                       QStringView needle)
{
    // Made on the stack: a filter pass asks this of every dive.
    QVarLengthArray<QChar, 96> head;
    // The longest 64-bit number has 20 characters with its sign, so 24 are enough and the
    // conversion cannot fail. to_chars writes no terminator, hence the loop up to end.
    const auto appendNumber = [&](std::int64_t number) {
        char digits[24];
        const auto [end, error] = std::to_chars(std::begin(digits), std::end(digits), number);
        (void)error;
        for (const char* c = digits; c != end; ++c)
            head.append(QLatin1Char(*c));
    };
    head.append(QLatin1Char('#'));
    appendNumber(diveNumber);
    if (runningNumber) {
        head.append(QLatin1Char(' '));
        head.append(QLatin1Char('#'));
        appendNumber(*runningNumber);
    }
    head.append(QLatin1Char(' '));
    // A hit that starts in the numbers ends at most this far into the tail.
    const QStringView reach = tail.left(std::max<qsizetype>(0, needle.size() - 1));
    // For the needle "7 ab" and the tail "abcdef", 3 characters are added, so dive 7 gives "#7
    // abc" and a hit. The added piece is shorter than the needle, so a hit lying wholly in the
    // tail is not found here.
    head.append(reach.data(), reach.size());
    return QStringView(head.data(), head.size()).contains(needle);
}

// The texts "ab" and "c" become "ab\nc\n" with the starts 0, 3 and 5. The line break keeps a
// needle without one from matching across two texts.
DiveSearchIndex::DiveSearchIndex(std::span<const QString> texts)
{
    qsizetype total = 0;
    for (const QString& text : texts)
        total += text.size() + 1;
    m_buffer.reserve(total);
    m_starts.reserve(texts.size() + 1);
    for (const QString& text : texts) {
        m_starts.push_back(m_buffer.size());
        m_buffer += text;
        m_buffer += QLatin1Char('\n');
    }
    // The extra last entry lets the end of the last text be worked out like the others: the next
    // start less 1 for the line break.
    m_starts.push_back(m_buffer.size());
}

std::vector<std::size_t> DiveSearchIndex::find(const QString& needle) const
{
    std::vector<std::size_t> found;
    forEachHolding(needle, [&](std::size_t i) { found.push_back(i); });
    return found;
}

// A query of nothing but spaces becomes empty, which diveMatchesQuery takes as a match for every
// dive.
QString queryNeedle(const QString& query) { return query.trimmed().toLower(); }

bool diveMatchesQuery(const db::Dive& dive, const model::DiveAnnotation* annotation, const QString& query,
                      std::optional<std::int64_t> runningNumber)
{
    const QString needle = queryNeedle(query);
    if (needle.isEmpty())
        return true;
    return diveSearchText(dive, annotation, runningNumber).contains(needle);
}

// The kinds of filter are joined by "and", the values within a kind by "or": two sites and one tag
// keep the dives at either site that carry the tag. An empty set does not restrict. A dive without
// an annotation passes only while all three sets are empty.
bool diveMatchesFilters(const db::Dive& dive, const model::DiveAnnotation* annotation,
                        std::optional<std::int64_t> mode, const std::set<std::string>& sites,
                        const std::set<std::string>& buddies, const std::set<std::string>& tags)
{
    if (mode && *mode != dive.diveMode)
        return false;
    if (!sites.empty() && (!annotation || !annotation->siteName || sites.count(*annotation->siteName) == 0))
        return false;
    if (!buddies.empty() && (!annotation || !anyIn(annotation->buddies, buddies)))
        return false;
    if (!tags.empty() && (!annotation || !anyIn(annotation->tags, tags)))
        return false;
    return true;
}

// The sets drop duplicates and sort by byte value, so capitals come before small letters. Values
// are kept as stored, untrimmed, because diveMatchesFilters looks for the exact string.
DiveFilterFacets buildFilterFacets(std::span<const std::shared_ptr<const db::Dive>> dives,
                                   const AnnotationsById& annotations)
{
    std::vector<std::int64_t> codes;
    codes.reserve(dives.size());
    std::set<std::string> sites;
    std::set<std::string> buddies;
    std::set<std::string> tags;
    for (const auto& dive : dives) {
        // Recorded before the annotation is looked up, so dives without one still contribute their
        // mode.
        codes.push_back(dive->diveMode);
        const model::DiveAnnotation* found = annotations.find(dive->id);
        if (!found)
            continue;
        const model::DiveAnnotation& annotation = *found;
        if (annotation.siteName && !isBlank(*annotation.siteName))
            sites.insert(*annotation.siteName);
        for (const std::string& buddy : annotation.buddies)
            if (!isBlank(buddy))
                buddies.insert(buddy);
        for (const std::string& tag : annotation.tags)
            if (!isBlank(tag))
                tags.insert(tag);
    }
    DiveFilterFacets facets;
    facets.modes = distinctModesIn(codes);
    facets.sites.assign(sites.begin(), sites.end());
    facets.buddies.assign(buddies.begin(), buddies.end());
    facets.tags.assign(tags.begin(), tags.end());
    return facets;
}

} // namespace kb::ui

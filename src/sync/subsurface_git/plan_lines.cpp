/*
 * Answers questions about the parsed lines of a storage file and makes small edits to them, by
 * asking each line's variant which alternative it holds. keyOf turns a line into the name it is
 * matched under, and addDivesiteLine uses that name to find the place of a new line. Lookups of a
 * site, serial or event name stop at the first match, whereas referToSite goes through every
 * divesiteid line. Only referToSite changes its argument; the others return new values.
 */
#include "sync/subsurface_git/plan_lines.h"

#include <algorithm>
#include <type_traits>
#include <variant>

#include "sync/subsurface_git/format/subsurface_file.h"

namespace kb::subsurface::planning {

std::string serialize(const std::vector<SsLine>& lines) { return serializeSubsurfaceFile(SubsurfaceFile{lines}); }

std::string joinSegments(const std::vector<std::string>& segments)
{
    std::string path;
    for (const auto& segment : segments) {
        // The test is on the path so far, so an empty first segment adds no leading slash: "" and
        // "a" give "a", but "a", "" and "b" give "a//b".
        if (!path.empty())
            path += '/';
        path += segment;
    }
    return path;
}

std::optional<std::string> keyOf(const SsLine& line)
{
    return std::visit(
        [](const auto& l) -> std::optional<std::string> {
            using T = std::decay_t<decltype(l)>;
            // The final branch takes every alternative not named here, so one added to the variant
            // later still compiles and has no key until it gets a branch.
            if constexpr (std::is_same_v<T, WeightsystemLine>)
                return std::string(kWeightsystem);
            else if constexpr (std::is_same_v<T, CylinderLine>)
                return "cylinder";
            else if constexpr (std::is_same_v<T, FingerprintLine>)
                return "fingerprint";
            else if constexpr (std::is_same_v<T, DivecomputerIdLine>)
                return "divecomputerid";
            else if constexpr (std::is_same_v<T, GpsLine>)
                return "gps";
            else if constexpr (std::is_same_v<T, TagsLine>)
                return "tags";
            else if constexpr (std::is_same_v<T, KeyvaluePairLine>)
                return l.key;
            else if constexpr (std::is_same_v<T, QuotedLine> || std::is_same_v<T, FlagLine> ||
                               std::is_same_v<T, ScalarLine>)
                return l.keyword;
            else
                return std::nullopt;
        },
        line);
}

bool isGroupKey(std::string_view key) { return key == kWeightsystem || key == "cylinder"; }

// Only the first "name" field decides. Values are compared with their quote marks, so a bare SP
// change does not match.
bool looksLikeSpChangeEvent(const EventLine& event)
{
    for (const auto& field : event.fields) {
        if (field.key == "name")
            return field.value == "\"SP change\"" || field.value == "\"setpoint change\"";
    }
    return false;
}

bool hasDivesiteLine(const std::vector<SsLine>& diveLines)
{
    return std::any_of(diveLines.begin(), diveLines.end(), [](const SsLine& line) {
        const auto* scalar = std::get_if<ScalarLine>(&line);
        return scalar != nullptr && scalar->keyword == "divesiteid";
    });
}

void referToSite(std::vector<SsLine>& lines, const std::string& hex)
{
    // A line that already names hex is left alone and keeps its source text; a replaced one starts
    // without any.
    for (auto& line : lines) {
        if (auto* scalar = std::get_if<ScalarLine>(&line);
            scalar && scalar->keyword == "divesiteid" && scalar->value != hex)
            line = ScalarLine{.source = std::nullopt, .keyword = "divesiteid", .value = hex};
    }
}

std::vector<SsLine> addDivesiteLine(const std::vector<SsLine>& remote, const std::vector<SsLine>& local)
{
    const auto siteLine = std::find_if(local.begin(), local.end(), [](const SsLine& line) {
        const auto* scalar = std::get_if<ScalarLine>(&line);
        return scalar != nullptr && scalar->keyword == "divesiteid";
    });
    if (siteLine == local.end())
        return remote;
    static const std::set<std::string, std::less<>> kAfterSite = {"divemaster", "buddy",        "suit",
                                                                  "notes",      "weightsystem", "cylinder"};
    // The line goes in front of the first key of the set: before "buddy" when the remote has a
    // "buddy" and then a "cylinder" line. With none of those keys the search gives end() and the
    // line is appended. The remote is not searched for a divesiteid line of its own, so ask
    // hasDivesiteLine first.
    auto merged = remote;
    const auto at = std::find_if(merged.begin(), merged.end(), [](const SsLine& line) {
        const auto key = keyOf(line);
        return key && kAfterSite.contains(*key);
    });
    merged.insert(at, *siteLine);
    return merged;
}

std::optional<std::string> serialOf(const DivecomputerIdLine& line)
{
    for (const auto& field : line.fields) {
        if (field.key != "serial")
            continue;
        const auto& v = field.value;
        // The length test comes first because front() needs a character, and a lone quote mark
        // would otherwise count as both ends of a pair.
        if (v.size() >= 2 && v.front() == '"' && v.back() == '"')
            return v.substr(1, v.size() - 2);
        return v;
    }
    return std::nullopt;
}

// The four values stand in a fixed order whatever the order of the fields. A missing field leaves
// its place empty, so a line with only serial 5 gives "|5||" and cannot be mistaken for one with
// only model 5.
std::string fingerprintKey(const FingerprintLine& line)
{
    auto first = [&line](std::string_view key) -> std::string {
        for (const auto& field : line.fields)
            if (field.key == key)
                return field.value;
        return {};
    };
    return first("model") + "|" + first("serial") + "|" + first("deviceid") + "|" + first("diveid");
}

std::optional<std::string> divesiteTextOf(const std::vector<SsLine>& diveLines)
{
    for (const auto& line : diveLines)
        if (const auto* scalar = std::get_if<ScalarLine>(&line); scalar != nullptr && scalar->keyword == "divesiteid")
            return scalar->value;
    return std::nullopt;
}

} // namespace kb::subsurface::planning

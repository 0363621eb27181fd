/*
 * Matches dive sites with the site files of a repository, and compares and merges what the two
 * say. Site lines are reduced to a name and a position in whole 1e-5 degree steps; the index
 * groups the repository's files by that position, and the lookup takes a mapped site through it to
 * a file's id. Separate comparisons tell whether two positions or two sets of facts agree, and the
 * merge uses the same position test to leave agreeing text alone. Nothing is kept between calls,
 * but an index points into the files it was built from.
 */
#include "sync/subsurface_git/site_index.h"

#include <algorithm>
#include <cmath>

#include "util/digest.h"
#include "util/number_text.h"

namespace kb::subsurface::planning {

// The first gps line decides: if it can't be read or is too large to scale, the result is none,
// even when a later gps line is good. For example, 47.123456 scales to 4712345.6 and becomes
// 4712346.
std::optional<SiteCoords> coordsOf(const std::vector<SsLine>& lines)
{
    for (const auto& line : lines) {
        const auto* gps = std::get_if<GpsLine>(&line);
        if (gps == nullptr)
            continue;
        const auto lat = util::parseFiniteDouble(gps->latitude);
        const auto lon = util::parseFiniteDouble(gps->longitude);
        if (!lat || !lon || !util::fitsInt64(*lat * 100000) || !util::fitsInt64(*lon * 100000))
            return std::nullopt;
        return SiteCoords{util::roundHalfAway(*lat * 100000), util::roundHalfAway(*lon * 100000)};
    }
    return std::nullopt;
}

// Identical texts agree even when neither parses; otherwise a text that is not a finite number, or
// is too large to scale, agrees with nothing.
bool sameCoordinate(const std::string& a, const std::string& b)
{
    if (a == b)
        return true;
    const auto x = util::parseFiniteDouble(a);
    const auto y = util::parseFiniteDouble(b);
    if (!x || !y || !util::fitsInt64(*x * 100000) || !util::fitsInt64(*y * 100000))
        return false;
    if (util::roundHalfAway(*x * 100000) == util::roundHalfAway(*y * 100000))
        return true;
    // Half a unit of the last kept digit, with room for binary rounding.
    constexpr double kHalfUnit = 0.5e-5 * (1 + 1e-9);
    // Joins neighbours that rounding splits: 10.000014 and 10.000016 round to 1000001 and 1000002,
    // yet lie only 0.000002 apart. The relation is therefore not transitive and can't serve as a
    // lookup key.
    return std::abs(*x - *y) <= kHalfUnit;
}

bool samePosition(const GpsLine& a, const GpsLine& b)
{
    return sameCoordinate(a.latitude, b.latitude) && sameCoordinate(a.longitude, b.longitude);
}

// With several name lines the last non-empty one wins, and an empty one doesn't clear it. An empty
// result means no name.
std::string siteNameOf(const std::vector<SsLine>& lines)
{
    std::string name;
    for (const auto& line : lines) {
        if (const auto* quoted = std::get_if<QuotedLine>(&line);
            quoted != nullptr && quoted->keyword == "name" && !quoted->value.empty())
            name = quoted->value;
    }
    return name;
}

// The index stores pointers to the elements of `sites`, so that vector must outlive it and stay
// unchanged. A file whose gps line can't be read is reachable by id alone: it is not filed as
// lacking a position.
RemoteSiteIndex indexSites(const std::vector<RemoteSiteFile>& sites)
{
    RemoteSiteIndex index;
    for (const auto& site : sites) {
        index.byId.emplace(site.id, &site);
        if (const auto coords = coordsOf(site.lines))
            index.byCoords[*coords].push_back(&site);
        else if (std::none_of(site.lines.begin(), site.lines.end(),
                              [](const SsLine& line) { return std::holds_alternative<GpsLine>(line); }))
            index.withoutPosition.push_back(&site);
    }
    return index;
}

// Positions must round to the same key here; the half-unit tolerance of sameCoordinate doesn't
// apply.
std::optional<std::string> repositorySiteFor(const MappedSite& site, const std::string& localName,
                                             const RemoteSiteIndex& index)
{
    const auto named = [&localName](const RemoteSiteFile* remote) {
        return !localName.empty() && siteNameOf(remote->lines) == localName;
    };
    if (const auto coords = coordsOf(site.lines)) {
        const auto it = index.byCoords.find(*coords);
        if (it == index.byCoords.end())
            return std::nullopt;
        const auto& candidates = it->second;
        for (const auto* candidate : candidates)
            if (named(candidate))
                return candidate->id;
        // A dive without a site name takes the last indexed file at the position. A named one that
        // matches no candidate gets none, so differently named sites at one place stay apart.
        if (localName.empty())
            return candidates.back()->id;
        return std::nullopt;
    }
    const bool hasPosition = std::any_of(site.lines.begin(), site.lines.end(),
                                         [](const SsLine& l) { return std::holds_alternative<GpsLine>(l); });
    if (hasPosition)
        return std::nullopt; // a position that can't be read matches nothing
    for (const auto* candidate : index.withoutPosition)
        if (named(candidate))
            return candidate->id;
    return std::nullopt;
}

bool sameSiteFacts(const LocalSiteFacts& a, const LocalSiteFacts& b)
{
    return a.name == b.name && storedE5(a.latitude) == storedE5(b.latitude) &&
        storedE5(a.longitude) == storedE5(b.longitude);
}

// Unlike sameSiteFacts, a missing position on the known side never matches, and names play no
// part.
bool knownPosition(const LocalSiteFacts& known, const LocalSiteFacts& dive)
{
    const auto lat = storedE5(known.latitude);
    const auto lon = storedE5(known.longitude);
    return lat && lon && lat == storedE5(dive.latitude) && lon == storedE5(dive.longitude);
}

// A position is taken whole or not at all: one unreadable coordinate leaves both unset.
LocalSiteFacts factsOf(const std::string& name, const GpsLine* gps)
{
    LocalSiteFacts facts;
    if (!name.empty())
        facts.name = name;
    if (gps != nullptr) {
        const auto lat = util::parseFiniteDouble(gps->latitude);
        const auto lon = util::parseFiniteDouble(gps->longitude);
        if (lat && lon) {
            facts.latitude = lat;
            facts.longitude = lon;
        }
    }
    return facts;
}

// A fact absent from `local` leaves the repository's line as it is, so this can replace or add but
// not remove. Other lines keep their text and order.
std::vector<SsLine> mergeSiteFileLines(const std::vector<SsLine>& remote, const std::vector<SsLine>& local)
{
    const SsLine* name = nullptr;
    const SsLine* gps = nullptr;
    for (const auto& line : local) {
        if (const auto* quoted = std::get_if<QuotedLine>(&line); quoted != nullptr && quoted->keyword == "name")
            name = &line;
        else if (std::holds_alternative<GpsLine>(line))
            gps = &line;
    }
    std::vector<SsLine> merged;
    merged.reserve(remote.size() + 2);
    bool nameReplaced = false;
    bool gpsReplaced = false;
    for (const auto& line : remote) {
        const auto* quoted = std::get_if<QuotedLine>(&line);
        if (name != nullptr && quoted != nullptr && quoted->keyword == "name") {
            merged.push_back(*name);
            nameReplaced = true;
        } else if (gps != nullptr && std::holds_alternative<GpsLine>(line)) {
            // The local store keeps positions to 1e-5 degree: a finer
            // repository position that rounds to ours is the same place
            // and stays as written, and so does the coordinate a move
            // along the other axis leaves.
            const auto& theirs = std::get<GpsLine>(line);
            const auto& ours = std::get<GpsLine>(*gps);
            // Each axis is judged alone: theirs 10.000014, 20.0 and ours 10.00001, 20.5 give
            // 10.000014, 20.5.
            if (samePosition(theirs, ours))
                merged.push_back(line);
            else
                merged.emplace_back(GpsLine{
                    .latitude = sameCoordinate(theirs.latitude, ours.latitude) ? theirs.latitude : ours.latitude,
                    .longitude = sameCoordinate(theirs.longitude, ours.longitude) ? theirs.longitude : ours.longitude});
            gpsReplaced = true;
        } else {
            merged.push_back(line);
        }
    }
    // Facts the file had no line for go at the end, name before gps.
    if (name != nullptr && !nameReplaced)
        merged.push_back(*name);
    if (gps != nullptr && !gpsReplaced)
        merged.push_back(*gps);
    return merged;
}

} // namespace kb::subsurface::planning

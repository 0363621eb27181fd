/*
 * Gathers the positions that have no site name into places and gives each the numbers and the time
 * span of the live dives annotated there. The places come from the given positions first; the
 * annotations then only fill places that exist, matched by placeKey, so one at an unlisted
 * position adds nothing. The dive numbers come from computeSequence, and name() turns them into
 * the words shown.
 */
#include "ui/sites/unnamed_sites.h"

#include <QStringList>

#include <algorithm>
#include <unordered_map>

#include "ui/dives/dive_list_items.h"
#include "util/number_text.h"

namespace kb::ui {

namespace {

bool blank(const std::optional<std::string>& name)
{
    return !name || QString::fromStdString(*name).trimmed().isEmpty();
}

// "#4", or "#1–#3" for a run of three or more numbers in a row.
QStringList numberRuns(const std::vector<std::int64_t>& numbers)
{
    QStringList runs;
    // Needs ascending numbers. {1, 2, 3, 5, 6} gives "#1–#3", "#5", "#6": end - i is 2 for the
    // first run and 1 for the second, which is too short to join.
    for (std::size_t i = 0; i < numbers.size();) {
        std::size_t end = i;
        while (end + 1 < numbers.size() && numbers[end + 1] == numbers[end] + 1)
            ++end;
        if (end - i >= 2) {
            runs << QStringLiteral("#%1\u2013#%2").arg(numbers[i]).arg(numbers[end]);
        } else {
            for (std::size_t k = i; k <= end; ++k)
                runs << QStringLiteral("#%1").arg(numbers[k]);
        }
        i = end + 1;
    }
    return runs;
}

} // namespace

QString UnnamedSite::name() const
{
    if (diveNumbers.empty())
        return QStringLiteral("Unnamed site");
    if (diveNumbers.size() == 1)
        return QStringLiteral("Unnamed site, dive #%1").arg(diveNumbers.front());
    QStringList runs = numberRuns(diveNumbers);
    // The last run is taken off before the rest are joined: {4, 6} reads "#4 and #6", while {1, 2,
    // 3} is a single run and needs no "and".
    const QString last = runs.takeLast();
    const QString listed = runs.isEmpty() ? last : runs.join(QStringLiteral(", ")) + QStringLiteral(" and ") + last;
    return QStringLiteral("Unnamed site, dives ") + listed;
}

std::string placeKey(double lat, double lon) { return util::fixedDecimals(lat, 5) + "," + util::fixedDecimals(lon, 5); }

bool hasSiteName(const db::SitePosition& position) { return !blank(position.siteName); }

std::map<std::string, UnnamedSite> unnamedSites(db::DiveAnnotationsDao& annotations,
                                                std::span<const db::SitePosition> positions)
{
    std::map<std::string, UnnamedSite> sites;
    for (const db::SitePosition& position : positions)
        if (!hasSiteName(position))
            sites[placeKey(position.lat, position.lon)] = UnnamedSite{position.lat, position.lon, {}, 0, 0};
    if (sites.empty())
        return sites;

    std::vector<SequenceRecord> records;
    std::unordered_map<std::string, std::int64_t> starts;
    for (db::DiveNumberingEntry& entry : annotations.diveNumbering()) {
        // Runs before the next line, which moves the id out of the entry.
        starts[entry.diveId] = entry.startTime;
        records.push_back({std::move(entry.diveId), entry.startTime, entry.userDiveNumber});
    }
    const DiveNumbers numbers = computeSequence(records);
    for (const auto& [diveId, annotation] : annotations.getAllLiveAnnotations()) {
        if (!annotation.siteLatitude || !annotation.siteLongitude || !blank(annotation.siteName))
            continue;
        const auto site = sites.find(placeKey(*annotation.siteLatitude, *annotation.siteLongitude));
        const auto number = numbers.find(diveId);
        const auto start = starts.find(diveId);
        // Only live dives count: a deleted dive's notes may linger.
        if (site == sites.end() || number == numbers.end() || start == starts.end())
            continue;
        UnnamedSite& place = site->second;
        // An empty number list marks the place's first dive, since a time of 0 is also the initial
        // value; the number is therefore added after both comparisons.
        if (place.diveNumbers.empty() || start->second < place.firstDiveTime)
            place.firstDiveTime = start->second;
        if (place.diveNumbers.empty() || start->second > place.lastDiveTime)
            place.lastDiveTime = start->second;
        place.diveNumbers.push_back(number->second);
    }
    // Annotations arrive in no order by number, and name() needs them ascending.
    for (auto& [key, place] : sites)
        std::sort(place.diveNumbers.begin(), place.diveNumbers.end());
    return sites;
}

} // namespace kb::ui

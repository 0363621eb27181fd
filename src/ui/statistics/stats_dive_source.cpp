#include "ui/statistics/stats_dive_source.h"

#include <algorithm>
#include <string_view>
#include <unordered_set>

#include "data/db/dao/dive_annotations_dao.h"
#include "data/db/dao/dive_dao.h"

namespace kb::ui {

DaoStatsDiveSource::DaoStatsDiveSource(db::DiveDao& dives, db::DiveAnnotationsDao& annotations)
    : m_dives(dives)
    , m_annotations(annotations)
{
}

std::vector<analysis::StatsDiveInput> DaoStatsDiveSource::loadDiveInputs()
{
    std::vector<db::DiveStatsRow> rows = m_dives.getLiveDiveStatsRows();
    m_parserVersions.clear();
    m_parserVersions.reserve(rows.size());
    std::vector<analysis::StatsDiveInput> inputs;
    inputs.reserve(rows.size());
    for (db::DiveStatsRow& row : rows) {
        m_parserVersions[row.id] = row.parserVersion;
        inputs.push_back(analysis::StatsDiveInput{std::move(row.id), row.startTime, row.durationSeconds, row.maxDepthMm,
                                                  row.diveMode});
    }
    return inputs;
}

StatsSiteNames DaoStatsDiveSource::loadSiteNames(std::span<const std::string> diveIds)
{
    // One pass over the site names of every live note, kept for the dives
    // asked for: the notes have no index by dive, so looking the ids up a
    // statement at a time would pass over all of them once per statement.
    StatsSiteNames names;
    if (diveIds.empty())
        return names;
    std::unordered_map<std::string, std::optional<std::string>> all = m_annotations.liveSiteNames();
    const std::unordered_set<std::string_view> wanted(diveIds.begin(), diveIds.end());
    names.reserve(std::min(all.size(), wanted.size()));
    for (auto& [id, name] : all) {
        if (wanted.contains(id))
            names.emplace(id, std::move(name));
    }
    return names;
}

std::optional<model::SampleSet> DaoStatsDiveSource::loadSamples(const std::string& diveId)
{
    return m_dives.getSamples(diveId);
}

std::optional<std::int64_t> DaoStatsDiveSource::parserVersion(const std::string& diveId) const
{
    const auto it = m_parserVersions.find(diveId);
    if (it == m_parserVersions.end())
        return std::nullopt;
    return it->second;
}

} // namespace kb::ui

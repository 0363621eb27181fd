#include "ui/statistics/stats_dive_source.h"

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
    std::vector<db::Dive> rows = m_dives.getAllDives();
    m_parserVersions.clear();
    m_parserVersions.reserve(rows.size());
    std::vector<analysis::StatsDiveInput> inputs;
    inputs.reserve(rows.size());
    for (db::Dive& row : rows) {
        m_parserVersions[row.id] = row.parserVersion;
        inputs.push_back(analysis::StatsDiveInput{std::move(row.id), row.startTime, row.durationSeconds, row.maxDepthMm,
                                                  row.diveMode});
    }
    return inputs;
}

StatsSiteNames DaoStatsDiveSource::loadSiteNames(std::span<const std::string> diveIds)
{
    StatsSiteNames names;
    for (auto& [id, annotation] : m_annotations.getAnnotationsForDives(diveIds))
        names.emplace(id, std::move(annotation.siteName));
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

// Where the statistics get their dives from: one small record per live dive,
// the site name of each and, on demand, a dive's samples. The store-backed
// source also remembers each dive's parser version from its last read, so
// the per-dive figure cache can tell a stale row from a current one.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "analysis/stats/dive_stats_aggregator.h"
#include "data/models/sample_set.h"

namespace kb::db {
class DiveDao;
class DiveAnnotationsDao;
} // namespace kb::db

namespace kb::ui {

/// Site name of each dive that has a live annotation, exactly as stored
/// (none stays none, nothing is trimmed).
using StatsSiteNames = std::unordered_map<std::string, std::optional<std::string>>;

/// The statistics' view of the dive log. Calls are synchronous (local SQLite
/// reads); their failures reach the caller.
class StatsDiveSource {
public:
    virtual ~StatsDiveSource() = default;

    /// Every live dive, newest start first.
    [[nodiscard]] virtual std::vector<analysis::StatsDiveInput> loadDiveInputs() = 0;
    [[nodiscard]] virtual StatsSiteNames loadSiteNames(std::span<const std::string> diveIds) = 0;
    /// The dive's samples, or none when it has no samples row.
    [[nodiscard]] virtual std::optional<model::SampleSet> loadSamples(const std::string& diveId) = 0;
    /// The parser version the last loadDiveInputs saw for the dive, or none.
    [[nodiscard]] virtual std::optional<std::int64_t> parserVersion(const std::string& diveId) const = 0;
};

/// The source over the dive and annotation stores.
class DaoStatsDiveSource : public StatsDiveSource {
public:
    DaoStatsDiveSource(db::DiveDao& dives, db::DiveAnnotationsDao& annotations);

    /// Reads the live dives and replaces the remembered parser versions with
    /// theirs.
    [[nodiscard]] std::vector<analysis::StatsDiveInput> loadDiveInputs() override;
    [[nodiscard]] StatsSiteNames loadSiteNames(std::span<const std::string> diveIds) override;
    [[nodiscard]] std::optional<model::SampleSet> loadSamples(const std::string& diveId) override;
    [[nodiscard]] std::optional<std::int64_t> parserVersion(const std::string& diveId) const override;

private:
    db::DiveDao& m_dives;
    db::DiveAnnotationsDao& m_annotations;
    std::unordered_map<std::string, std::int64_t> m_parserVersions;
};

} // namespace kb::ui

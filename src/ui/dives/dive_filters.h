// Narrowing the dive list: the free-text match, the filter by mode, sites,
// buddies and tags, and the values the filter sheet offers.
#pragma once

#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "data/db/rows/dive_row.h"
#include "data/models/dive_annotation.h"

namespace kb::ui {

/// A list's annotations by dive id. Held shared: a list patched with one
/// changed annotation copies the map's entries, not every annotation.
using AnnotationsById = std::unordered_map<std::string, std::shared_ptr<const model::DiveAnnotation>>;

/// What the list is narrowed to. Sets keep their values sorted, which is the
/// order the chips show them in.
struct DiveFilterSelection {
    std::optional<std::int64_t> mode; ///< a stored dive-mode code; none: any
    std::set<std::string> sites;
    std::set<std::string> buddies;
    std::set<std::string> tags;

    [[nodiscard]] bool isEmpty() const { return !mode && sites.empty() && buddies.empty() && tags.empty(); }
    /// Given sets replace the old ones; the mode is kept unless `clearMode`.
    [[nodiscard]] DiveFilterSelection copyWith(std::optional<std::set<std::string>> newSites = std::nullopt,
                                               std::optional<std::set<std::string>> newBuddies = std::nullopt,
                                               std::optional<std::set<std::string>> newTags = std::nullopt,
                                               bool clearMode = false) const;

    bool operator==(const DiveFilterSelection&) const = default;
};

/// The choices the filter sheet offers, gathered from all loaded dives.
struct DiveFilterFacets {
    std::vector<std::int64_t> modes; ///< in the order of distinctModesIn
    std::vector<std::string> sites; ///< sorted by code unit
    std::vector<std::string> buddies;
    std::vector<std::string> tags;
};

/// The codes without repeats in the order cc, ocTec, gauge, ppo2, sc, cc2,
/// ocRec, freedive, avelo; other codes are dropped.
[[nodiscard]] std::vector<std::int64_t> distinctModesIn(std::span<const std::int64_t> codes);

/// The lower-cased text a query is looked for in: "#" and the dive
/// computer's number, "#" and the running number, the formatted start, and
/// the annotation's site, notes, buddies and tags, joined by single spaces.
/// Built once per dive and load; the list's filter passes only search it.
[[nodiscard]] QString diveSearchText(const db::Dive& dive, const model::DiveAnnotation* annotation,
                                     std::optional<std::int64_t> runningNumber);

/// The query trimmed and lower-cased; empty matches every dive.
[[nodiscard]] QString queryNeedle(const QString& query);

[[nodiscard]] bool diveMatchesQuery(const db::Dive& dive, const model::DiveAnnotation* annotation,
                                    const QString& query, std::optional<std::int64_t> runningNumber);

[[nodiscard]] bool diveMatchesFilters(const db::Dive& dive, const model::DiveAnnotation* annotation,
                                      std::optional<std::int64_t> mode, const std::set<std::string>& sites,
                                      const std::set<std::string>& buddies, const std::set<std::string>& tags);

[[nodiscard]] inline bool diveMatchesFilters(const db::Dive& dive, const model::DiveAnnotation* annotation,
                                             const DiveFilterSelection& selection)
{
    return diveMatchesFilters(dive, annotation, selection.mode, selection.sites, selection.buddies, selection.tags);
}

[[nodiscard]] DiveFilterFacets buildFilterFacets(std::span<const db::Dive> dives, const AnnotationsById& annotations);

} // namespace kb::ui

// Joining consecutive logs of one dive (a dive computer splits a dive when
// the diver surfaces briefly) into one dive for display: whether a selection
// may be merged, and the synthetic row and samples of a merged group.
// Nothing built here is stored.
#pragma once

#include <optional>
#include <span>
#include <string>

#include "data/db/rows/dive_row.h"
#include "data/models/sample_set.h"

namespace kb::analysis {

/// Whether a selection of dives may be merged; a refusal carries the text
/// the dive list shows.
struct MergeEligibility {
    bool ok = true;
    std::optional<std::string> reason;

    [[nodiscard]] static MergeEligibility yes() { return {}; }
    [[nodiscard]] static MergeEligibility no(std::string reason) { return {false, std::move(reason)}; }

    bool operator==(const MergeEligibility&) const = default;
};

/// A stored dive with its decoded samples: a member of a merge group, and
/// the merged result.
struct MergeMember {
    db::Dive dive;
    model::SampleSet samples;
};

/// Decides whether `selected` may be merged. `listDives` is the dive list in
/// list order; dives are matched by id. Never throws: a refusal says why
/// (fewer than two, different dive computers, another dive in between,
/// overlapping, or more than an hour at the surface between two).
[[nodiscard]] MergeEligibility validateMerge(std::span<const db::Dive> listDives, std::span<const db::Dive> selected);

/// Joins the members, earliest first, into one row with id `mergedId` and one
/// sample set. Surface samples fill each gap between members, at most two
/// minutes of them; gas mixes equal by value become one mix and the gas
/// indexes of the samples follow. Duration is the sum of the members'
/// durations, the end time that of the last member. A member contributes its
/// sample count, but never more samples than its longest column holds.
///
/// Throws std::invalid_argument for fewer than two members, differing or
/// non-positive sample intervals, and more gas mixes than a sample's gas
/// index can address; util::JsonShapeError for a gas-mix text that is not a
/// JSON array of objects.
[[nodiscard]] MergeMember buildMergedDive(std::span<const MergeMember> members, const std::string& mergedId);

} // namespace kb::analysis

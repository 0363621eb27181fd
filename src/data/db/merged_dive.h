// The merge of stored dives: the selection check over dives rows and the
// synthetic row and samples of a merged group, for display only.
#pragma once

#include <span>
#include <string>

#include "analysis/merge/dive_merge.h"
#include "data/db/rows/dive_row.h"
#include "data/models/sample_set.h"

namespace kb::db {

/// A stored dive with its decoded samples: a member of a merge group, and
/// the merged result.
struct MergeMember {
    Dive dive;
    model::SampleSet samples;
};

/// analysis::validateMerge over dives rows.
[[nodiscard]] analysis::MergeEligibility validateMerge(std::span<const Dive> listDives, std::span<const Dive> selected);

/// Joins the members (analysis::mergeSamples) into one row with id
/// `mergedId`: the earliest member's row with the latest member's end time and
/// remaining stack time, the summed duration, the deepest depth, the merged gas
/// list, no raw log, no upload or deletion time.
///
/// Throws std::invalid_argument as analysis::mergeSamples does, and
/// util::JsonShapeError for a gas-mix text that does not read.
[[nodiscard]] MergeMember buildMergedDive(std::span<const MergeMember> members, const std::string& mergedId);

} // namespace kb::db

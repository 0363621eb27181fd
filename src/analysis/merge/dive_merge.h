// Joining consecutive logs of one dive (a dive computer splits a dive when
// the diver surfaces briefly) into one dive for display: whether a selection
// may be merged, and the samples and gases of a merged group, from model
// values. The stored rows' side (db/merged_dive.h) builds the synthetic row.
// Nothing built here is stored.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/deco/replay_inputs.h"
#include "data/models/dive.h"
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

/// What the selection check reads of a dive: its id, dive computer and
/// times in epoch seconds.
struct MergeCandidate {
    std::string_view id;
    std::int64_t dcSerial = 0;
    std::int64_t startTime = 0;
    std::int64_t endTime = 0;
};

/// One member of a merge group as the merge reads it: times in epoch seconds,
/// its replay inputs (gas list and sample interval) and its decoded samples.
struct MergeSource {
    std::int64_t startTime = 0;
    std::int64_t endTime = 0;
    std::int64_t durationSeconds = 0;
    std::int64_t maxDepthMm = 0;
    ReplayInputs inputs;
    const model::SampleSet* samples = nullptr;
};

/// The joined group: its samples and gas list, which members are the
/// earliest and the latest (indexes into the sources given), the summed
/// duration and the deepest depth.
struct MergedSamples {
    model::SampleSet samples;
    std::vector<model::DiveGasMixPtr> gasMixes;
    std::size_t earliest = 0;
    std::size_t latest = 0;
    std::int64_t durationSeconds = 0;
    std::int64_t maxDepthMm = 0;
};

/// Decides whether `selected` may be merged. `listDives` is the dive list in
/// list order; dives are matched by id. Never throws: a refusal says why
/// (fewer than two, different dive computers, another dive in between,
/// overlapping, or more than an hour at the surface between two).
[[nodiscard]] MergeEligibility validateMerge(std::span<const MergeCandidate> listDives,
                                             std::span<const MergeCandidate> selected);

/// Joins the members, earliest first, into one sample set. Surface samples
/// fill each gap between members, at most two minutes of them; gas mixes
/// equal by value become one mix and the gas indexes of the samples follow.
/// A member contributes its sample count, but never more samples than its
/// longest column holds.
///
/// Throws std::invalid_argument for fewer than two members, a member without
/// samples, differing or non-positive sample intervals, and more gas mixes
/// than a sample's gas index can address.
[[nodiscard]] MergedSamples mergeSamples(std::span<const MergeSource> members);

} // namespace kb::analysis

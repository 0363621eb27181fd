#include "data/db/merged_dive.h"

#include <stdexcept>
#include <utility>
#include <vector>

#include "data/db/stored_dive_inputs.h"

namespace kb::db {

namespace {

std::vector<analysis::MergeCandidate> candidatesOf(std::span<const Dive> dives)
{
    std::vector<analysis::MergeCandidate> candidates;
    candidates.reserve(dives.size());
    for (const Dive& d : dives)
        candidates.push_back({d.id, d.dcSerial, d.startTime, d.endTime});
    return candidates;
}

} // namespace

analysis::MergeEligibility validateMerge(std::span<const Dive> listDives, std::span<const Dive> selected)
{
    return analysis::validateMerge(candidatesOf(listDives), candidatesOf(selected));
}

MergeMember buildMergedDive(std::span<const MergeMember> members, const std::string& mergedId)
{
    // Checked before any gas text is read, so the count refusal comes first.
    if (members.size() < 2)
        throw std::invalid_argument("buildMergedDive requires at least 2 members");
    std::vector<analysis::MergeSource> sources;
    sources.reserve(members.size());
    for (const MergeMember& m : members)
        sources.push_back({m.dive.startTime, m.dive.endTime, m.dive.durationSeconds, m.dive.maxDepthMm,
                           replayInputsOf(m.dive), &m.samples});
    analysis::MergedSamples merged = analysis::mergeSamples(sources);

    const Dive& latest = members[merged.latest].dive;
    Dive row = members[merged.earliest].dive;
    row.id = mergedId;
    row.endTime = latest.endTime;
    row.stackRemainingAtEndSeconds = latest.stackRemainingAtEndSeconds;
    row.durationSeconds = merged.durationSeconds;
    row.maxDepthMm = merged.maxDepthMm;
    row.sampleIntervalMs = merged.samples.sampleIntervalMs;
    row.gasMixesJson = model::gasMixesToJsonText(merged.gasMixes);
    row.rawBlob.clear();
    row.subsurfaceUploadedAt.reset();
    row.deletedAt.reset();
    // The remaining fields (serial, dive number, start, offset, modes, gradient
    // factors, surface settings, model, firmware, tanks, calibration, stack
    // start, parser version, import time) are the earliest member's.
    return {std::move(row), std::move(merged.samples)};
}

} // namespace kb::db

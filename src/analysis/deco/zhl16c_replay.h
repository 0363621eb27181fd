// Replay of a logged dive through the Bühlmann ZHL-16C tissue model, reported
// against the raw M-values: the dive's gradient factors only colour the result.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "analysis/deco/deco_replay_result.h"
#include "data/models/dive.h"
#include "data/models/sample_set.h"

namespace kb::analysis {

class Zhl16cReplay {
public:
    /// Replays every element of the depth column, each loading the tissues for
    /// the sample interval at that depth's constant pressure. `gfHigh` (percent)
    /// is carried into the result for colouring only. `surfacePressureBar` sets
    /// both the starting state and the ambient pressure (depth / 10 + surface).
    /// `endGf` is recomputed in double precision from the final tissue state.
    /// A sample without a finite depth is replayed at the last depth read (the
    /// surface before the first) and never becomes the maximum-depth sample.
    [[nodiscard]] DecoReplayResult run(const std::vector<model::DiveGasMixPtr>& gasMixes, int gfHigh,
                                       const model::SampleSet& samples, std::optional<std::int64_t> triggerSampleIdx,
                                       double surfacePressureBar) const;
};

} // namespace kb::analysis

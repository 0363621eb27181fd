// The replay offered to the user as "VPM-B": not a bubble model, but the
// ZHL-16C replay with the allowed supersaturation scaled down by a factor that
// grows with the chosen conservatism.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "analysis/deco/deco_replay_result.h"
#include "data/models/dive.h"
#include "data/models/sample_set.h"

namespace kb::analysis {

/// Scale of the allowed supersaturation for a conservatism: 1 − c / 4 × 0.5
/// with c clamped into 0..4, so 1.0, 0.875, 0.75, 0.625, 0.5.
[[nodiscard]] double vpmbGradientFactor(int conservatism);

class VpmbReplay {
public:
    /// As Zhl16cReplay::run, with the surface supersaturation multiplied and the
    /// tolerated ambient pressure divided by vpmbGradientFactor(conservatism).
    /// The saturation columns stay against the raw M-values. `endGf` is the
    /// last stored (32-bit) gradient factor, 0 without samples; `gfHigh` is none.
    [[nodiscard]] DecoReplayResult run(int vpmbConservatism, const std::vector<model::DiveGasMixPtr>& gasMixes,
                                       const model::SampleSet& samples, std::optional<std::int64_t> triggerSampleIdx,
                                       double surfacePressureBar) const;
};

} // namespace kb::analysis

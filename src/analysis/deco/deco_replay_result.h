// The outcome of replaying one logged dive through the tissue model.
#pragma once

#include <array>
#include <optional>
#include <vector>

#include "analysis/deco/tissue_compartment.h"

namespace kb::analysis {

/// Per-sample series and summary of one replay. Every column has one value per
/// element of the dive's depth column. Handed out as a shared const object:
/// nothing changes it after the run.
struct DecoReplayResult {
    /// Largest surface-referenced gradient factor over the compartments after
    /// each sample, percent ("GF99" on the charts). Never negative.
    std::vector<float> gfSeries;
    /// Deepest compartment ceiling after each sample, metres, never below 0.
    std::vector<float> ceilingSeries;
    /// Per compartment (compartment 1 first): total inert-gas pressure as a
    /// percentage of the raw M-value at the sample's ambient pressure.
    std::array<std::vector<float>, kCompartmentCount> compartmentSaturation;
    /// Surface gradient factor after the last sample, percent ("SurfGF").
    double endGf = 0;
    /// Largest value of gfSeries, percent; 0 without samples.
    double maxGf = 0;
    /// ZHL-16C: the GF high the replay was asked for (85 when none). VPM-B: none.
    std::optional<int> gfHigh;
    /// Compartment nitrogen and helium (bar, 16 each) right after the first
    /// sample that reaches the dive's maximum depth; the starting state when no
    /// sample has a depth.
    std::vector<double> n2AtMaxDepth;
    std::vector<double> heAtMaxDepth;
    /// As above, right after the trigger sample; empty when no trigger index
    /// was asked for or no sample has it.
    std::vector<double> n2AtTrigger;
    std::vector<double> heAtTrigger;
};

} // namespace kb::analysis

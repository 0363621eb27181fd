// A long synthetic closed-circuit dive for chart tests and benchmarks: 20,000
// one-second samples of a 90 m trimix dive with a decompression ascent, the
// loop on a diluent that the diver leaves for open-circuit gases on the way
// up, three tank transmitters, three oxygen cells, and gaps (NaN) in the ppO2,
// setpoint, depth and temperature columns where a sensor dropped out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "data/models/dive.h"
#include "data/models/sample_set.h"

namespace kb::test {

struct SyntheticCcrDive {
    model::SampleSet samples;
    std::vector<model::DiveGasMixPtr> gasMixes; ///< Tx10/70 diluent, then EAN50 and O2 open circuit
    std::vector<model::DiveTank> tanks; ///< DIL (slot 1), O2 (slot 2), BO (slot 3)
    /// First sample on each open-circuit gas.
    std::size_t firstOcSample = 0;
    std::size_t firstO2Sample = 0;
    /// Sample ranges [begin, end) whose ppO2 and setpoint, depth or temperature are NaN.
    std::size_t ppo2GapBegin = 0, ppo2GapEnd = 0;
    std::size_t depthGapBegin = 0, depthGapEnd = 0;
    std::size_t tempGapBegin = 0, tempGapEnd = 0;
    /// First sample with a decompression stop.
    std::size_t firstStopSample = 0;
};

/// The dive with `count` samples (20,000 unless told otherwise) at 1 s; the
/// phases scale with the count, so a short one has the same shape.
[[nodiscard]] SyntheticCcrDive syntheticCcrDive(std::size_t count = 20000);

} // namespace kb::test

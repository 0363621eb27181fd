// What the replay engines need of a stored dive besides its samples: the gas
// list the samples' gas indexes address, the surface pressure in bar and the
// sample interval. One conversion from the stored form (gas-mix JSON text,
// pressure in millibar) so the merge and the dive detail read a dive alike.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "data/models/dive.h"

namespace kb::analysis {

/// Surface pressure a replay assumes when the stored one is implausible.
inline constexpr double kStandardSurfacePressureBar = 1.013;

struct ReplayInputs {
    std::vector<model::DiveGasMixPtr> gasMixes;
    double surfacePressureBar = kStandardSurfacePressureBar;
    std::int64_t sampleIntervalMs = 0;
};

/// The stored pressure in bar when it is above 499 mbar; otherwise the
/// standard 1.013 bar (a dive computer that logged no pressure stores 0).
[[nodiscard]] double replaySurfacePressureBar(std::int64_t atmosphericPressureMbar);

/// Reads a stored dive's values. Throws util::JsonShapeError when the gas-mix
/// text is not a JSON array of gas-mix objects.
[[nodiscard]] ReplayInputs replayInputsFromStored(std::string_view gasMixesJson, std::int64_t atmosphericPressureMbar,
                                                  std::int64_t sampleIntervalMs);

} // namespace kb::analysis

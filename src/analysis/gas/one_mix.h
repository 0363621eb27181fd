// A mix is one gas to the diver, however many cylinders or list entries hold
// it: two back-gas cylinders of EAN32, two stages of EAN50. Lists the ascent
// planners breathe from hold each mix once, so that they never switch from
// one entry of a mix to another, and a mix's litres are counted once.
#pragma once

#include <vector>

#include "data/models/dive.h"

namespace kb::analysis {

/// Whether `a` and `b` are one mix: equal O2 and He, the diluent flag aside.
[[nodiscard]] bool sameMix(const model::DiveGasMix& a, const model::DiveGasMix& b);

/// The first entry of `list` holding the mix of `gas` (null entries passed
/// over), or null when it holds none.
[[nodiscard]] const model::DiveGasMixPtr* entryOfMix(const std::vector<model::DiveGasMixPtr>& list,
                                                     const model::DiveGasMix& gas);

/// Whether `list` holds an entry of the mix of `gas`.
[[nodiscard]] bool holdsMix(const std::vector<model::DiveGasMixPtr>& list, const model::DiveGasMix& gas);

/// `gases` with each mix once: the first entry of each, in list order. Null
/// entries are dropped.
[[nodiscard]] std::vector<model::DiveGasMixPtr> firstOfEachMix(const std::vector<model::DiveGasMixPtr>& gases);

} // namespace kb::analysis

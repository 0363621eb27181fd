// The split of one diver's bailout gas across a team: which stages each diver
// carries and how many litres each stage must hold.
#pragma once

#include <optional>
#include <vector>

#include "analysis/bailout/bailout_planner.h"
#include "analysis/bailout/tank_spec.h"

namespace kb::analysis {

/// One stage a diver carries. `litres` is the gas's whole need: a gas carried
/// by several divers is not divided among them.
struct TeamGasStage {
    model::DiveGasMixPtr gas; ///< the very entry of the bailout result
    double litres = 0;
    std::optional<TankRecommendation> recommendation; ///< absent with an empty catalogue
};

struct TeamCarry {
    int diverNumber = 1; ///< 1 for the first diver
    std::vector<TeamGasStage> stages;
};

/// Hands the gases the bailout needs to `teamSize` divers: everyone carries
/// the bottom gas (least oxygen) and the richest gas below 100 % (when there
/// is one); every other gas, largest need first, goes to the diver with the
/// fewest stages (the lowest number on a tie). Empty for a team of one or
/// fewer, or when no gas is needed.
[[nodiscard]] std::vector<TeamCarry> distributeForTeam(const std::vector<TankSpec>& tankCatalogue,
                                                       const BailoutResult& result, int teamSize);

} // namespace kb::analysis

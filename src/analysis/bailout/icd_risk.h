// Isobaric counter-diffusion check of a bailout ascent: gas switches that
// raise oxygen by more than a fifth of the helium they drop.
#pragma once

#include <vector>

#include "analysis/bailout/ascent_simulation.h"

namespace kb::analysis {

enum class IcdSeverity { none, marginal, severe };

/// One risky gas switch.
struct IcdRisk {
    model::DiveGasMixPtr fromGas;
    model::DiveGasMixPtr toGas;
    double depthM = 0; ///< start depth of the first leg on the new gas
    IcdSeverity severity = IcdSeverity::none;
    int o2Change = 0; ///< new O2 percent minus old, positive in a risk
    int heChange = 0; ///< new He percent minus old, negative in a risk
};

/// Every switch between consecutive legs (by gas entry) where helium falls,
/// oxygen rises and the rise is more than 0.2 × the fall: `marginal` when
/// helium falls by under 20 points, `severe` from 20 points. In leg order.
[[nodiscard]] std::vector<IcdRisk> detectIcdRisks(const std::vector<AscentStop>& legs);

} // namespace kb::analysis

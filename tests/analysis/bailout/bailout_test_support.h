// Tissue states and the usual tank catalogue for the bailout tests.
#pragma once

#include <vector>

#include "analysis/bailout/tank_spec.h"
#include "analysis/deco/tissue_state.h"

namespace kb::test {

/// Tissues after `minutes` at `depthM` breathing open-circuit `o2`/`he` from
/// surface saturation, by the shared loading step.
inline analysis::TissueState tissuesAfter(double depthM, double minutes, int o2, int he)
{
    const double inspired = depthM / 10 + 1.013 - 0.0627;
    const double fHe = he / 100.0;
    const double fN2 = 1 - o2 / 100.0 - fHe;
    return analysis::loadTissues(analysis::surfaceSaturatedTissues(1.013), {fN2 * inspired, fHe * inspired},
                                 minutes * 60);
}

/// The three 232-bar aluminium tanks every catalogue starts with.
inline std::vector<analysis::TankSpec> aluminiumCatalogue()
{
    return {{"AL40", 5.7, 232}, {"AL50", 7.0, 232}, {"AL80", 11.1, 232}};
}

} // namespace kb::test

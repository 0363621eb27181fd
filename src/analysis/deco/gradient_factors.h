// Gradient factors in the planners: the straight-line move from GF low at the
// first stop to GF high at the last stop, and the ceiling a tissue state
// allows at a given factor.
#pragma once

#include "analysis/deco/tissue_state.h"

namespace kb::analysis {

/// Surface pressure the planners assume (bar); they do not use a dive's own
/// barometer.
inline constexpr double kPlannerSurfaceBar = 1.013;

/// The gradient factor pair of one plan, in percent: GF low decides the first
/// stop, GF high the surfacing.
struct GradientFactors {
    int low = 0;
    int high = 0;
};

/// The gradient factor of each stop of one ascent. GF low applies at the first
/// stop, GF high at the last stop depth, and the factor moves in a straight
/// line in between. When the first stop is not deeper than the last stop
/// depth, GF high applies throughout.
struct GradientFactorRamp {
    double firstStopM = 0;
    double lastStopM = 0;
    int gfLow = 0; ///< percent
    int gfHigh = 0; ///< percent

    /// The factor (a fraction, 0.85 for 85 %) at a stop `depthM` metres deep.
    [[nodiscard]] double at(double depthM) const;
};

/// The deepest depth (m, never below 0) that `state` tolerates at gradient
/// factor `gf` (a fraction): per compartment, with the mixed-gas a and b of its
/// nitrogen/helium share and P its total inert pressure, the tolerated ambient
/// pressure (P − a·gf)·b / ((1 − b)·gf + b), converted to metres below a
/// 1.013 bar surface. A NaN compartment never raises the ceiling.
[[nodiscard]] double gfCeilingMeters(const TissueState& state, double gf);

} // namespace kb::analysis

#include "analysis/deco/gradient_factors.h"

#include <algorithm>

namespace kb::analysis {

double GradientFactorRamp::at(double depthM) const
{
    if (depthM > lastStopM && firstStopM > lastStopM) {
        const double share = std::clamp((firstStopM - depthM) / (firstStopM - lastStopM), 0.0, 1.0);
        // The difference is taken in double: percentages stored with a plan
        // are not range-checked, and an int difference could overflow.
        return (gfLow + (static_cast<double>(gfHigh) - gfLow) * share) / 100;
    }
    return gfHigh / 100.0;
}

double gfCeilingMeters(const TissueState& state, double gf)
{
    double ceiling = 0;
    for (std::size_t i = 0; i < kCompartmentCount; ++i) {
        const double n2 = state.n2[i];
        const double he = state.he[i];
        const MixedGasCoefficients k = mixedGasCoefficients(kZhl16cCompartments[i], n2, he);
        const double tolerated = (n2 + he - k.a * gf) * k.b / ((1 - k.b) * gf + k.b);
        const double meters = (tolerated - kPlannerSurfaceBar) * 10;
        if (meters > ceiling) {
            ceiling = meters;
        }
    }
    return ceiling;
}

} // namespace kb::analysis

/*
 * Builds tissue states and moves them exponentially toward the inspired inert-gas pressures.
 * LoadingStep takes its factors from loadingFactor once, on construction, and apply reuses them.
 * loadTissues builds such a step for a single use.
 */
#include "analysis/deco/tissue_state.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <stdexcept>

namespace kb::analysis {

TissueState surfaceSaturatedTissues(double surfacePressureBar)
{
    TissueState state;
    state.n2.fill(surfaceEquilibriumN2BarAt(surfacePressureBar));
    state.he.fill(0.0);
    return state;
}

TissueState tissueStateFrom(std::span<const double> n2Tissues, std::span<const double> heTissues)
{
    // Checked before copying, since a longer list would write past the fixed-size arrays.
    if (heTissues.size() != kCompartmentCount || n2Tissues.size() != kCompartmentCount) {
        throw std::invalid_argument("tissue lists must hold 16 compartment pressures");
    }
    TissueState state;
    std::copy(n2Tissues.begin(), n2Tissues.end(), state.n2.begin());
    std::copy(heTissues.begin(), heTissues.end(), state.he.begin());
    return state;
}

double loadingFactor(double halfTimeMin, double seconds)
{
    // Written as a negation so that NaN seconds also count as no step.
    if (!(seconds > 0)) {
        return 1.0;
    }
    return std::exp(-std::numbers::ln2 * seconds / (halfTimeMin * 60));
}

double loadCompartment(double pressureBar, double inspiredBar, double halfTimeMin, double seconds)
{
    // Returning here avoids the rounding that subtracting and re-adding the inspired pressure
    // could bring.
    if (!(seconds > 0)) {
        return pressureBar;
    }
    // After one half-time (4 minutes, 240 s) the factor is 0.5, so 0.75 bar moving toward 2.75 bar
    // becomes 1.75 bar.
    return inspiredBar + (pressureBar - inspiredBar) * loadingFactor(halfTimeMin, seconds);
}

LoadingStep::LoadingStep(double seconds)
    : m_seconds(seconds)
    , m_moves(seconds > 0)
{
    for (std::size_t i = 0; i < kCompartmentCount; ++i) {
        m_n2Factor[i] = loadingFactor(kZhl16cCompartments[i].n2HalfTimeMin, seconds);
        m_heFactor[i] = loadingFactor(kZhl16cCompartments[i].heHalfTimeMin, seconds);
    }
}

TissueState LoadingStep::apply(const TissueState& state, const InspiredInertGas& inspired) const
{
    TissueState next = state;
    applyInPlace(next, inspired);
    return next;
}

TissueState loadTissues(const TissueState& state, const InspiredInertGas& inspired, double seconds)
{
    return LoadingStep(seconds).apply(state, inspired);
}

} // namespace kb::analysis

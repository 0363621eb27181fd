// Inert-gas loading of the 16 ZHL-16C compartments: the state a diver starts
// from at the surface and the constant-pressure (Haldane) loading step.
// Shared by the logged-dive replay and the planners.
#pragma once

#include <array>
#include <span>

#include "analysis/deco/inspired_gas.h"
#include "analysis/deco/tissue_compartment.h"

namespace kb::analysis {

/// Nitrogen and helium pressure (bar) of each compartment, in table order.
struct TissueState {
    std::array<double, kCompartmentCount> n2{};
    std::array<double, kCompartmentCount> he{};

    bool operator==(const TissueState&) const = default;
};

/// The 16 compartment pressures (bar) of each inert gas, in table order, as
/// one tissue state: the form in which callers that keep two lists hand them
/// to the planners. Throws std::invalid_argument("tissue lists must hold 16
/// compartment pressures") when either list has another length.
[[nodiscard]] TissueState tissueStateFrom(std::span<const double> n2Tissues, std::span<const double> heTissues);

/// Nitrogen pressure (bar) of a compartment saturated at the surface, breathing
/// air: (surface − water vapour) × 0.79. 1.013 bar gives 0.750737 bar.
[[nodiscard]] inline double surfaceEquilibriumN2BarAt(double surfacePressureBar)
{
    return (surfacePressureBar - kWaterVapourBar) * kAirN2Fraction;
}

/// Every compartment at surfaceEquilibriumN2BarAt(surface), no helium.
[[nodiscard]] TissueState surfaceSaturatedTissues(double surfacePressureBar);

/// The share of the distance to the inspired pressure that a compartment
/// with half-time `halfTimeMin` (minutes) keeps after `seconds`:
/// e^(−ln 2 × t / (h × 60)). 1 when `seconds` is 0 or negative.
[[nodiscard]] double loadingFactor(double halfTimeMin, double seconds);

/// One compartment pressure `pressureBar` after `seconds` at a constant
/// inspired partial pressure `inspiredBar`:
/// pi + (p − pi) × e^(−ln 2 × t / (h × 60)). A step of 0 or fewer seconds
/// keeps the pressure as it is.
[[nodiscard]] double loadCompartment(double pressureBar, double inspiredBar, double halfTimeMin, double seconds);

/// The loading factors of all 16 compartments for one step length, worked out
/// once so that a run of equal steps needs no exponential per step.
class LoadingStep {
public:
    /// `seconds` is the step length; 0 or negative leaves every compartment as it is.
    explicit LoadingStep(double seconds);

    [[nodiscard]] double seconds() const { return m_seconds; }

    /// `state` after one step at constant inspired pressures; the same numbers,
    /// bit for bit, as loadCompartment for each compartment.
    [[nodiscard]] TissueState apply(const TissueState& state, const InspiredInertGas& inspired) const;
    /// As apply(), in place. Inline: the replay calls it once per sample.
    void applyInPlace(TissueState& state, const InspiredInertGas& inspired) const
    {
        if (!m_moves) {
            return;
        }
        const double pn2 = inspired.n2Bar;
        const double phe = inspired.heBar;
        for (std::size_t i = 0; i < kCompartmentCount; ++i) {
            state.n2[i] = pn2 + (state.n2[i] - pn2) * m_n2Factor[i];
            state.he[i] = phe + (state.he[i] - phe) * m_heFactor[i];
        }
    }

private:
    double m_seconds;
    bool m_moves;
    std::array<double, kCompartmentCount> m_n2Factor{};
    std::array<double, kCompartmentCount> m_heFactor{};
};

/// `state` after `seconds` at constant inspired pressures (computes the factors;
/// use LoadingStep for many equal steps).
[[nodiscard]] TissueState loadTissues(const TissueState& state, const InspiredInertGas& inspired, double seconds);

} // namespace kb::analysis

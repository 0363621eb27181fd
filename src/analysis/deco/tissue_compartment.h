// The 16 compartments of the Bühlmann ZHL-16C tissue model and the M-value
// arithmetic for a compartment that holds both nitrogen and helium. Shared by
// the logged-dive replay and the ascent and bailout planners.
#pragma once

#include <array>
#include <cmath>
#include <cstddef>

namespace kb::analysis {

/// One compartment of the tissue model. Half-times in minutes; `a` in bar,
/// `b` dimensionless (the Bühlmann M-value line M = A / b + a, A the ambient
/// pressure in bar).
struct TissueCompartment {
    double n2HalfTimeMin = 0;
    double heHalfTimeMin = 0;
    double n2A = 0;
    double n2B = 0;
    double heA = 0;
    double heB = 0;
};

inline constexpr std::size_t kCompartmentCount = 16;

/// The published ZHL-16C coefficients, compartment 1 (4-minute nitrogen
/// half-time, the "1b" variant) first.
inline constexpr std::array<TissueCompartment, kCompartmentCount> kZhl16cCompartments{{
    {4.0, 1.51, 1.2599, 0.505, 1.7424, 0.4245},
    {8.0, 3.02, 1.0, 0.6514, 1.383, 0.5747},
    {12.5, 4.72, 0.8618, 0.7222, 1.1919, 0.6527},
    {18.5, 6.99, 0.7562, 0.7825, 1.0458, 0.7223},
    {27.0, 10.21, 0.62, 0.8126, 0.922, 0.7582},
    {38.3, 14.48, 0.5043, 0.8434, 0.8205, 0.7957},
    {54.3, 20.53, 0.441, 0.8693, 0.7305, 0.8279},
    {77.0, 29.11, 0.4, 0.891, 0.6502, 0.8553},
    {109.0, 41.2, 0.375, 0.9092, 0.595, 0.8757},
    {146.0, 55.19, 0.35, 0.9222, 0.5545, 0.8903},
    {187.0, 70.69, 0.3295, 0.9319, 0.5333, 0.8997},
    {239.0, 90.34, 0.3065, 0.9403, 0.5189, 0.9073},
    {305.0, 115.29, 0.2835, 0.9477, 0.5181, 0.9122},
    {390.0, 147.42, 0.261, 0.9544, 0.5176, 0.9171},
    {498.0, 188.24, 0.248, 0.9602, 0.5172, 0.9217},
    {635.0, 240.03, 0.2327, 0.9653, 0.5119, 0.9267},
}};

/// M-value coefficients of a compartment for its current nitrogen/helium mix.
struct MixedGasCoefficients {
    double a = 0; ///< bar
    double b = 0;
};

/// Coefficients weighted by the nitrogen share r = pN2 / max(pN2 + pHe, 1e-9)
/// of the compartment's inert-gas pressure (both in bar): a = n2A·r + heA·(1 − r),
/// b likewise. An empty compartment (both 0) takes the helium coefficients.
[[nodiscard]] inline MixedGasCoefficients mixedGasCoefficients(const TissueCompartment& c, double n2Bar, double heBar)
{
    const double total = n2Bar + heBar;
    // The floor keeps an empty compartment from dividing by zero; NaN passes through.
    const double r = n2Bar / (total > 1e-9 || std::isnan(total) ? total : 1e-9);
    return {c.n2A * r + c.heA * (1 - r), c.n2B * r + c.heB * (1 - r)};
}

/// The M-value (largest tolerated inert-gas pressure, bar) at ambient
/// pressure `ambientBar`: ambient / b + a.
[[nodiscard]] inline double mValueBar(const MixedGasCoefficients& k, double ambientBar)
{
    return ambientBar / k.b + k.a;
}

/// The lowest ambient pressure (bar) a compartment holding `inertBar` of inert
/// gas tolerates on the raw M-value line: (inert − a) × b.
[[nodiscard]] inline double toleratedAmbientBar(const MixedGasCoefficients& k, double inertBar)
{
    return (inertBar - k.a) * k.b;
}

} // namespace kb::analysis

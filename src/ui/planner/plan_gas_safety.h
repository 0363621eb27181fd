// Hypoxia on the planner's screens: a gas breathed open circuit with too
// little oxygen for the depth it is breathed at is a danger, shown in red on
// the segment it is planned for and on a lean gas in the gas list (the stop
// ladder marks its rows by the same limit).
// A closed-circuit loop held at its setpoint is not hypoxic.
#pragma once

#include <cstdint>
#include <optional>

#include "analysis/deco/deco_planner.h"
#include "analysis/planner/gas_safety_readout.h"
#include "data/models/dive_plan_gas.h"

namespace kb::ui {

/// Lowest ppO2 (bar) a diver stays conscious on with a margin: the usual
/// lower limit of a breathing gas, the planner's and the ladder's own.
inline constexpr double kHypoxicPpo2Bar = analysis::kHypoxicPpo2Bar;

/// The read-out of a segment's gas at the segment's depth. Breathed open
/// circuit (`openCircuit`) below kHypoxicPpo2Bar it is a danger, red, ending
/// in "  ⚠ PPO₂ 0.10: hypoxic at 0 m" in place of any other warning. The
/// ppO2 is the read-out's own: O2 fraction × (depth / 10 + 1.013).
[[nodiscard]] std::optional<analysis::GasSafetyReadout>
segmentSafetyReadout(const model::DivePlanGas& gas, double depthM, bool openCircuit, std::uint32_t defaultColour);

/// The read-out of a gas in the gas list, judged at the deepest segment that
/// uses it (or at no depth). A gas under kHypoxicPpo2Bar at the surface
/// (isHypoxicMix) is a danger, red, whatever that depth, ending in
/// "  ⚠ PPO₂ 0.15 below 0.16 at 0 m" in place of any other warning but a
/// danger at depth: every plan starts at the surface, and a gas too lean to
/// breathe there is breathed on the way down or up. The hypoxia note of a
/// gas under 18 % oxygen is a caution: a read-out carrying it is orange at
/// least (the same holds for the segment read-out).
[[nodiscard]] std::optional<analysis::GasSafetyReadout>
gasListSafetyReadout(const model::DivePlanGas& gas, std::optional<double> deepestDepthM, std::uint32_t defaultColour);

} // namespace kb::ui

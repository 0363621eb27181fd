// Hypoxia on the planner's screens: a gas breathed open circuit with too
// little oxygen for the depth it is breathed at is a danger, shown in red on
// the segment it is planned for, on every ladder row breathed that way
// anywhere along its legs, and on a lean gas in the gas list.
// A closed-circuit loop held at its setpoint is not hypoxic.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "analysis/bailout/ascent_simulation.h"
#include "analysis/planner/gas_safety_readout.h"
#include "analysis/planner/stop_ladder.h"
#include "data/models/dive_plan_gas.h"

namespace kb::ui {

/// Lowest ppO2 (bar) a diver stays conscious on with a margin: the usual
/// lower limit of a breathing gas, the ladder's own.
inline constexpr double kHypoxicPpo2Bar = analysis::kHypoxicPpo2Bar;

/// The read-out of a segment's gas at the segment's depth. Breathed open
/// circuit (`openCircuit`) below kHypoxicPpo2Bar it is a danger, red, ending
/// in "  ⚠ PPO₂ 0.10: hypoxic at 0 m" in place of any other warning. The
/// ppO2 is the read-out's own: O2 fraction × (depth / 10 + 1.013).
[[nodiscard]] std::optional<analysis::GasSafetyReadout>
segmentSafetyReadout(const model::DivePlanGas& gas, double depthM, bool openCircuit, std::uint32_t defaultColour);

/// The read-out of a gas in the gas list, judged at the deepest segment that
/// uses it (or at no depth). A gas that carries the hypoxia note is a danger,
/// red, whatever that depth: every plan starts at the surface, and a gas too
/// lean to breathe there is breathed on the way down or up.
[[nodiscard]] std::optional<analysis::GasSafetyReadout>
gasListSafetyReadout(const model::DivePlanGas& gas, std::optional<double> deepestDepthM, std::uint32_t defaultColour);

/// For each row of the stop ladder of `legs`, whether any leg folded into it
/// is breathed open circuit (no setpoint above 0.1 bar) below
/// kHypoxicPpo2Bar at its shallower end: a descent from the surface on a lean
/// gas is hypoxic although it arrives deep (the ladder lines' `hypoxic`).
[[nodiscard]] std::vector<bool> hypoxicLadderRows(const std::vector<analysis::AscentStop>& legs);

} // namespace kb::ui

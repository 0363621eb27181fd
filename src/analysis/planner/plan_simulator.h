// The bottom phase of a dive plan: the descent, the transits between
// segments and the time at each segment, loading the ZHL-16C compartments and
// adding up oxygen toxicity (CNS, OTU) and the densest gas met. The tissue
// state it ends with is where the ascent and bailout planners start.
#pragma once

#include <chrono>
#include <vector>

#include "analysis/bailout/ascent_simulation.h"
#include "analysis/deco/tissue_state.h"
#include "data/models/dive_plan_gas.h"
#include "data/models/dive_plan_mode.h"
#include "data/models/dive_plan_segment.h"

namespace kb::analysis {

/// Nitrogen loading (bar) of every compartment when a plan starts:
/// 0.7902 × (1.013 − 0.0627), saturated on air at a 1.013 bar surface.
inline constexpr double kPlanStartN2Bar = 0.75092706;

struct PlanSimulatorOutput {
    /// Compartment pressures at the end of the last segment.
    TissueState tissues;
    /// The deepest segment with at least one minute, 0 when there is none.
    double maxDepthM = 0;
    std::chrono::seconds runtime{0};
    double cnsPercent = 0;
    double otu = 0;
    /// The densest breathing gas of any leg (g/L), 0 when none is above 0.
    double maxDensityGPerL = 0;
    /// Descent, transits and segments in order, each with 0 litres; closed
    /// circuit legs carry their setpoint. Every leg has its own gas entry.
    std::vector<AscentStop> legs;
};

/// CNS single-exposure time limit (minutes) at `ppO2` bar from the NOAA table,
/// straight-line between its rows: 0 below 0.5 bar (no CNS accrues), 45 from
/// 1.6 bar up, 720 for NaN.
[[nodiscard]] double noaaCnsLimitMinutes(double ppO2);

/// OTU per minute at `ppO2` bar: x^(5/6) with x = (ppO2 − 0.5) / 0.5; 0 at
/// 0.5 bar and below, 1 at 1.0 bar.
[[nodiscard]] double hamiltonOtuPerMinute(double ppO2);

/// Simulates the bottom phase. Rates are m/min; `ascentSetpoint` (descent and
/// transits) and `bottomSetpoint` (segments without their own) are bar and
/// count only in closed circuit, where the loop is held at the setpoint
/// capped at the ambient pressure. Ambient pressure is depth / 10 + 1.013 bar
/// with no water vapour. A segment of 0 minutes only selects the gas for what
/// follows. No segments give the starting tissues and all figures 0.
///
/// Throws std::invalid_argument for a rate below 1 m/min, a segment depth that
/// is NaN or more than 11000 m from the surface, or a segment gas index
/// outside `gases` (the plan runner clamps them first).
[[nodiscard]] PlanSimulatorOutput simulatePlan(int fastAscentRate, int descentRate,
                                               const std::vector<model::DivePlanGas>& gases, model::DivePlanMode mode,
                                               const std::vector<model::DivePlanSegment>& segments,
                                               double ascentSetpoint, double bottomSetpoint);

} // namespace kb::analysis

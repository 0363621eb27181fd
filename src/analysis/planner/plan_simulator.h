// The bottom phase of a dive plan: the descent, the transits between
// segments and the time at each segment, loading the ZHL-16C compartments and
// adding up oxygen toxicity (CNS, OTU) and the densest gas met. The tissue
// state it ends with is where the ascent and bailout planners start.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <vector>

#include "analysis/bailout/ascent_simulation.h"
#include "analysis/deco/deco_planner.h"
#include "analysis/deco/gradient_factors.h"
#include "analysis/deco/tissue_state.h"
#include "data/models/dive_plan_gas.h"
#include "data/models/dive_plan_mode.h"
#include "data/models/dive_plan_segment.h"

namespace kb::analysis {

/// Nitrogen loading (bar) of every compartment when a plan starts:
/// 0.7902 × (1.013 − 0.0627), saturated on air at a 1.013 bar surface.
inline constexpr double kPlanStartN2Bar = 0.75092706;

/// The final ascent's rules, by which a climb from one segment to a shallower
/// one is judged and, when it cannot be flown straight up, planned. The
/// defaults are the planner settings' own.
struct PlanClimbRules {
    int slowAscentRate = 9; ///< m/min, between stops
    GradientFactors gf{30, 85};
    double lastStopDepthMeters = 6;
    double decoSetpoint = 1.4; ///< bar, closed circuit
    /// Closed circuit: deeper than this (m) the loop stays at the bottom
    /// setpoint; 0 or less means the deco setpoint everywhere.
    double decoSwitchDepthMeters = 99;
};

/// The options of an ascent planned by `rules`, the final ascent's and every
/// climb's alike: in closed circuit the deco setpoint, and the bottom setpoint
/// deeper than the switch depth when there is one; open circuit has none.
[[nodiscard]] DecoPlanOptions climbDecoOptions(model::DivePlanMode mode, const PlanClimbRules& rules,
                                               double bottomSetpoint);

/// The plan's gases as an open-circuit ascent breathes from them: an entry
/// each, each mix (O2 and He) once, by its first gas in plan order. Two
/// gases of one mix (two back-gas cylinders, two stages) are one gas to the
/// diver, never a switch.
[[nodiscard]] std::vector<model::DiveGasMixPtr> openCircuitAscentGases(const std::vector<model::DivePlanGas>& gases);

/// The entry of `ascentGases` (openCircuitAscentGases) that breathes `gas`.
/// Not for a gas whose mix the list does not hold.
[[nodiscard]] const model::DiveGasMixPtr& ascentEntryOf(const std::vector<model::DiveGasMixPtr>& ascentGases,
                                                        const model::DivePlanGas& gas);

/// Closed circuit: the setpoint a final ascent leg of `meanDepthM` carries,
/// the bottom setpoint deeper than the switch depth (when there is one), the
/// deco setpoint elsewhere.
[[nodiscard]] double finalAscentSetpoint(const PlanClimbRules& rules, double bottomSetpoint, double meanDepthM);

struct PlanSimulatorOutput {
    /// Compartment pressures at the end of the last segment.
    TissueState tissues;
    /// Per compartment the highest nitrogen and the highest helium pressure
    /// met at the end of any segment: a worst case for a bailout from the
    /// deepest depth, whose tissues the plan's later stops would understate.
    TissueState worstSegmentEndTissues;
    /// Where the gradient factor line is anchored: the first stop of the
    /// first climb between segments planned as an ascent, which may be the
    /// level it climbs to; none when no such climb reached its first stop.
    std::optional<double> firstStopM;
    /// True when a climb between segments could not be flown straight up and
    /// was planned by the final ascent's rules instead.
    bool climbDecompresses = false;
    /// How many legs lead to the end of the last segment at the deepest depth
    /// (0 when there is none): where a bailout from that depth starts.
    std::size_t legsToDeepestEnd = 0;
    /// The deepest segment with at least one minute, 0 when there is none.
    double maxDepthM = 0;
    std::chrono::seconds runtime{0};
    double cnsPercent = 0;
    double otu = 0;
    /// The densest breathing gas of any leg (g/L), 0 when none is above 0.
    double maxDensityGPerL = 0;
    /// Descent, transits (with their stops) and segments in order, each with
    /// 0 litres; closed circuit legs carry their setpoint. Every leg has its
    /// own gas entry.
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
/// transits without a stop) and `bottomSetpoint` (segments without their own)
/// are bar and count only in closed circuit, where the loop is held at the
/// setpoint capped at the ambient pressure. Ambient pressure is
/// depth / 10 + 1.013 bar with no water vapour. A segment of 0 minutes only
/// selects the gas for what follows, switched where the diver is: a transit
/// down after it breathes that gas as typed (the ladder shows it red where it
/// is outside its limits), a climb after it is judged by planAscent. No
/// segments give the starting tissues and all figures 0.
///
/// A climb to a shallower segment goes through planAscent, the one rule of
/// every ascent: it is one leg at `fastAscentRate` on the gas breathed
/// (closed circuit: at `ascentSetpoint`) when that leg, loaded as the ascent
/// planner loads its legs (water vapour taken off), ends under the ceiling of
/// the first-stop search (GF low before the dive's first stop, the line
/// anchored there after it), on a gas breathable at the segment's depth
/// whenever the planned ascent ends on one and within its high limit at the
/// depth it leaves whenever the planned ascent starts on one, and the final
/// ascent from the level it leaves keeps no stop deeper than the segment.
/// Otherwise it is that final ascent, planned by `climbs` (the final ascent's rules) and cut at
/// the segment's depth: 1 m steps to the first stop, stops on the 3 m grid on
/// the gradient factor line anchored at the dive's first stop, the best of
/// `gases` at each depth in open circuit and the loop's diluent at the deco
/// setpoint in closed circuit, and the final ascent's required minute at the
/// last stop depth when it is deeper than the segment. A climb never waits at
/// the depth it leaves. The segment's time starts when its depth is reached.
///
/// Throws std::invalid_argument for a rate below 1 m/min, a segment depth that
/// is NaN or more than 11000 m from the surface, or a segment gas index
/// outside `gases` (the plan runner clamps them first).
[[nodiscard]] PlanSimulatorOutput simulatePlan(int fastAscentRate, int descentRate,
                                               const std::vector<model::DivePlanGas>& gases, model::DivePlanMode mode,
                                               const std::vector<model::DivePlanSegment>& segments,
                                               double ascentSetpoint, double bottomSetpoint,
                                               const PlanClimbRules& climbs = {});

} // namespace kb::analysis

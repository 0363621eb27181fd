// The plan runner: a whole dive plan and the planner settings turned into the
// planned profile, its decompression ascent and bailout, oxygen exposure,
// runtime and gas use. The planner re-runs it after every edit, so it is a
// pure function of its inputs.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <vector>

#include "analysis/bailout/ascent_simulation.h"
#include "analysis/bailout/bailout_planner.h"
#include "analysis/bailout/tank_spec.h"
#include "analysis/deco/tissue_state.h"
#include "data/models/dive.h"
#include "data/models/dive_plan_bailout_bottle.h"
#include "data/models/dive_plan_gas.h"
#include "data/models/dive_plan_mode.h"
#include "data/models/dive_plan_segment.h"

namespace kb::analysis {

/// Litres breathed of one gas over the whole plan.
struct GasLitres {
    model::DiveGasMixPtr gas;
    double litres = 0;
};

struct PlanResult {
    /// Descent, transits and segments with their litres. A climb to a
    /// shallower segment that cannot be flown straight up is planned as an
    /// ascent: its legs and stops are here too.
    std::vector<AscentStop> bottomLegs;
    /// The ascent from where the bottom phase ends to the surface, with
    /// litres and, in closed circuit, setpoints. It is the last climb, judged
    /// as every climb is (planAscent): one leg at the slow ascent rate on the
    /// gas the last segment selected when that leg, as flown, ends under the
    /// ceiling of the first-stop rule (GF low before the dive's first stop,
    /// the anchored line after it), on a gas breathable at the surface
    /// whenever the planned ascent surfaces on one and within its high limit
    /// where it starts whenever the planned ascent starts on one, and the
    /// planned ascent makes no stop; otherwise the planned ascent, which then stops for a
    /// minute at least, at the last stop depth when nothing deeper needs a
    /// stop.
    std::vector<AscentStop> ascentLegs;
    /// True when the final ascent is not its one straight leg, or a climb
    /// between segments could not be flown straight up and was planned as an
    /// ascent.
    bool decompressionRequired = false;
    /// Where the gradient factor line is anchored: the first stop of the
    /// dive; none when the dive makes no stop.
    std::optional<double> firstStopM;
    /// The open-circuit bailout: from the deepest segment (the worst case),
    /// with per compartment the most loaded tissues at the end of any segment.
    BailoutResult bailout;
    /// How many bottom legs lead to the end of the last segment at the
    /// deepest depth: the bailout starts after them.
    std::size_t bailoutAfterLegs = 0;
    /// The breathing rates the bailout was planned with (L/min).
    SacRates bailoutSac{30, 20};
    double cnsPercent = 0; ///< bottom phase plus ascent
    double otu = 0; ///< bottom phase plus ascent
    /// Densest gas breathed anywhere in the plan (g/L), the ascent included,
    /// a bottom leg counted at its mean depth as the simulator breathes it;
    /// densestBreathGPerL is the figure a diver reads.
    double maxDensityGPerL = 0;
    /// Bottom phase plus every ascent leg.
    std::chrono::seconds runtime{0};
    double oxygenLitres = 0;
    double totalLitres = 0;
    /// Litres per gas, most first (equal amounts in the order first met).
    /// Gases with equal O2, He and diluent flag count as one here, carrying
    /// the entry of the first leg that breathed it.
    std::vector<GasLitres> litresByGas;
};

/// What runPlan plans from: the plan and the planner settings as the planner
/// resolved them (a plan override, else the setting). The defaults are the
/// settings' own defaults; the tank catalogue has none.
struct PlanRunInputs {
    int fastAscentRate = 18; ///< m/min, to the first stop
    /// m/min, both rates of the bailout ascent (the plan's ascent-rate override).
    int ascentRate = 9;
    int slowAscentRate = 9; ///< m/min, between stops
    std::vector<TankSpec> tankCatalogue;
    std::vector<model::DivePlanBailoutBottle> bailoutBottles;
    int descentRate = 18; ///< m/min
    double ascentSetpoint = 0.7; ///< bar, descent and transits
    double bottomSetpoint = 1.3; ///< bar
    double decoSetpoint = 1.4; ///< bar
    /// Depth (m) from which the deco setpoint applies on the ascent; 0 or less
    /// means the deco setpoint from the bottom up.
    double decoSwitchDepthMeters = 99;
    double lastStopDepthMeters = 6;
    std::vector<model::DivePlanGas> gases;
    int gfHigh = 85; ///< percent
    int gfLow = 30; ///< percent
    model::DivePlanMode mode = model::DivePlanMode::cc;
    int ocSac = 20; ///< L/min at the surface, open circuit
    std::vector<model::DivePlanSegment> segments;
    int bailoutSacBottom = 30; ///< L/min, bailout ascent before the first stop
    int bailoutSacDeco = 20; ///< L/min, bailout ascent from the first stop on
};

/// Plans the dive with ZHL-16C and gradient factors: gas indexes of segments
/// and bottles outside the gas list are clamped into it; the bottom phase is
/// simulated, every climb to a shallower segment flown straight up when that
/// leg ends under the ceiling and planned by the final ascent's rules when
/// not; the final ascent, the last climb, starts where the bottom phase ends
/// (the last segment's depth), is judged the same way (its straight leg at
/// the slow rate, see ascentLegs), keeps the gradient factor line of the
/// dive's first stop, and always reaches the surface (closed circuit
/// breathes the last segment's diluent at the setpoint all the way up, open
/// circuit the plan's gases with each mix once, openCircuitAscentGases); the
/// bailout is planned from the deepest segment with the most loaded tissues
/// of any segment's end and the given bailout breathing rates, bottles of one
/// mix (equal O2 and He) pooling their gas as one carried gas.
///
/// None when the plan has no gases or no segments: there is nothing to plan
/// with.
///
/// Throws std::invalid_argument for a rate below 1 m/min, a segment depth
/// that is NaN or more than 11000 m from the surface, or a NaN or too deep
/// last stop depth.
[[nodiscard]] std::optional<PlanResult> runPlan(const PlanRunInputs& inputs);

/// The densest breath of a planned dive (g/L) as its stop ladder (the bottom
/// legs, then the ascent legs) reads it: every leg with time at its deeper
/// end (ladderDensestGPerL), a figure the ladder shows on a row.
/// maxDensityGPerL counts a bottom leg at its mean depth, which for a transit
/// down on the rich gas of the level it leaves is well short of what the
/// diver breathes on arrival and of what the ladder shows there.
[[nodiscard]] double densestBreathGPerL(const PlanResult& result);

/// The bailout runPlan plans for `inputs`, here from `depthM` (both its bottom
/// and its start depth) with `tissues`: at the plan's ascent rate both ways,
/// the plan's gradient factors and bailout breathing rates, the diluent flag
/// off, the plan's first gas as the bottom mix, and the bottles (gas indexes
/// clamped into the gas list) as carried gases, bottles of one mix pooled.
/// runPlan asks it from the deepest segment; a bailout from any other level
/// is the same call. Throws std::invalid_argument for a plan without gases,
/// and as planBailout does.
[[nodiscard]] BailoutResult planRunBailout(const PlanRunInputs& inputs, double depthM, const TissueState& tissues);

/// The run time at which a plan first reaches the surface after being under
/// water, when it goes down again later: a diver who types a 0 m segment
/// between two deep ones plans a second dive inside the first. None for a
/// plan that stays under water until its final ascent.
[[nodiscard]] std::optional<std::chrono::seconds> surfacesBeforeTheEnd(const PlanResult& result);

} // namespace kb::analysis

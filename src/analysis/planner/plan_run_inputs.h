// What the dive planner hands the plan runner: the plan itself, each plan
// override or else the user's planner setting, and the tank catalogue the
// bailout may recommend from. Kept apart from the state holder so that the
// resolution is one pure function the settings panel can show as well.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "analysis/bailout/tank_spec.h"
#include "analysis/planner/plan_runner.h"
#include "data/models/dive_plan_bailout_bottle.h"
#include "data/models/dive_plan_gas.h"
#include "data/models/dive_plan_mode.h"
#include "data/models/dive_plan_segment.h"
#include "data/models/dive_plan_settings.h"

namespace kb::analysis {

/// The planner settings of the settings store, as plain values. The defaults
/// are the store's own.
struct PlannerSettingsValues {
    int gfLow = 30; ///< percent
    int gfHigh = 85; ///< percent
    double bottomSetpoint = 1.3; ///< bar
    double ascentSetpoint = 0.7; ///< bar
    double decoSetpoint = 1.4; ///< bar
    double lastStopDepthMeters = 6; ///< m
    int ocSac = 20; ///< L/min
    double decoSwitchDepthMeters = 99; ///< m
    int ascentRateFast = 18; ///< m/min
    int ascentRateSlow = 9; ///< m/min
    int bailoutSacBottom = 30; ///< L/min
    int bailoutSacDeco = 20; ///< L/min
    bool tank68L300Available = false;
    bool tank12L300Available = false;
};

/// The values a plan is computed with once every override has fallen back to
/// its setting and been brought into the range the settings store keeps.
/// Overrides come from other devices and older builds unchecked, and the plan
/// runner refuses a rate below 1 m/min, so nothing out of range gets through.
struct EffectivePlanSettings {
    int gfLow = 30; ///< 1..100
    int gfHigh = 85; ///< 1..100
    int fastAscentRate = 18; ///< 3..30 m/min, up to the first stop
    int bailoutAscentRate = 9; ///< 3..30 m/min, the "asc" override
    int slowAscentRate = 9; ///< 3..30 m/min, between stops
    int descentRate = 18; ///< 3..30 m/min, the "des" override
    double bottomSetpoint = 1.3; ///< 0.4..1.5 bar
    double ascentSetpoint = 0.7; ///< 0.4..1.5 bar
    double decoSetpoint = 1.4; ///< 0.4..1.6 bar
    double decoSwitchDepthMeters = 99; ///< 0..200 m
    double lastStopDepthMeters = 6; ///< 3..9 m
    int ocSac = 20; ///< 5..60 L/min
    int bailoutSacBottom = 30; ///< 10..60 L/min; a plan has no override of its own
    int bailoutSacDeco = 20; ///< 10..60 L/min; a plan has no override of its own
};

/// Descent rate when the plan sets none (m/min).
inline constexpr int kDefaultPlanDescentRate = 18;

/// Each override when set (a non-finite one counts as unset), else the
/// setting; then clamped into the store's range. `overrides` may be null.
[[nodiscard]] EffectivePlanSettings effectivePlanSettings(const model::DivePlanSettings* overrides,
                                                          const PlannerSettingsValues& settings);

/// AL40, AL50 and AL80 always, then 6.8L/300 and 12L/300 when available.
[[nodiscard]] std::vector<TankSpec> planTankCatalogue(bool tank68L300Available, bool tank12L300Available);

/// The runner's inputs for this plan, the bailout breathing rates among them.
[[nodiscard]] PlanRunInputs planRunInputsFor(model::DivePlanMode mode, const std::vector<model::DivePlanGas>& gases,
                                             const std::vector<model::DivePlanSegment>& segments,
                                             const std::vector<model::DivePlanBailoutBottle>& bailout,
                                             const model::DivePlanSettings* overrides,
                                             const PlannerSettingsValues& settings);

/// Why a plan with gases and segments cannot be computed, as a reason shown
/// after "Plan not computed: ", or none when it can: a segment above the
/// surface or deeper than 11,000 m, negative minutes, a gas with negative
/// fractions or O2 + He over 100 %, a gas index outside the gas list, or a
/// bailout bottle without capacity or pressure. Items count from 1.
[[nodiscard]] std::optional<std::string> planInputProblem(const std::vector<model::DivePlanGas>& gases,
                                                          const std::vector<model::DivePlanSegment>& segments,
                                                          const std::vector<model::DivePlanBailoutBottle>& bailout);

} // namespace kb::analysis

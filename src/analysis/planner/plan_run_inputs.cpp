/*
 * Turns a stored plan and the user's settings into the plan runner's inputs, and separately judges
 * whether the plan's own numbers can be computed. Rates, setpoints and gradient factors are
 * repaired by clamping, so the check does not look at them. Gases, segments and bottles are copied
 * through unchanged, which is why bad ones have to be caught by the check. The functions share no
 * state, and building the inputs does not run the check itself.
 */
#include "analysis/planner/plan_run_inputs.h"

#include <algorithm>
#include <cmath>

#include "analysis/deco/deco_planner.h"

namespace kb::analysis {

namespace {

// An override out of range is pulled to the nearest bound, not dropped for the setting: with a
// setting of 85 and bounds 1 to 100, an override of 120 gives 100.
int intOr(const std::optional<int>& override, int setting, int lo, int hi)
{
    return std::clamp(override.value_or(setting), lo, hi);
}

double doubleOr(const std::optional<double>& override, double setting, double lo, double hi)
{
    double value = override && std::isfinite(*override) ? *override : setting;
    // std::clamp passes NaN through, since its comparisons are all false, so a non-finite setting
    // has to be replaced first. An infinite one therefore ends at the low bound, not the high one.
    if (!std::isfinite(value))
        value = lo;
    return std::clamp(value, lo, hi);
}

std::string item(const char* what, std::size_t index) { return std::string(what) + " " + std::to_string(index + 1); }

} // namespace

EffectivePlanSettings effectivePlanSettings(const model::DivePlanSettings* overrides,
                                            const PlannerSettingsValues& settings)
{
    // Static so that the reference below stays valid; its unset fields send every lookup to the
    // setting.
    static const model::DivePlanSettings none;
    const model::DivePlanSettings& o = overrides ? *overrides : none;
    EffectivePlanSettings e;
    e.gfLow = intOr(o.gfLow, settings.gfLow, 1, 100);
    e.gfHigh = intOr(o.gfHigh, settings.gfHigh, 1, 100);
    e.fastAscentRate = intOr(std::nullopt, settings.ascentRateFast, 3, 30);
    // The plan's ascent rate moves only the bailout: with an override of 6 and a setting of 9, the
    // bailout climbs at 6 and the slow rate below stays 9.
    e.bailoutAscentRate = intOr(o.ascentRate, settings.ascentRateSlow, 3, 30);
    e.slowAscentRate = intOr(std::nullopt, settings.ascentRateSlow, 3, 30);
    e.descentRate = intOr(o.descentRate, kDefaultPlanDescentRate, 3, 30);
    e.bottomSetpoint = doubleOr(o.bottomSetpoint, settings.bottomSetpoint, 0.4, 1.5);
    e.ascentSetpoint = doubleOr(o.ascentSetpoint, settings.ascentSetpoint, 0.4, 1.5);
    e.decoSetpoint = doubleOr(o.decoSetpoint, settings.decoSetpoint, 0.4, 1.6);
    // Zero must stay allowed: the runner takes it as the deco setpoint from the bottom up.
    e.decoSwitchDepthMeters = doubleOr(o.decoSwitchDepthMeters, settings.decoSwitchDepthMeters, 0, 200);
    e.lastStopDepthMeters = doubleOr(o.lastStopDepthMeters, settings.lastStopDepthMeters, 3, 9);
    e.ocSac = intOr(o.ocSac, settings.ocSac, 5, 60);
    e.bailoutSacBottom = intOr(std::nullopt, settings.bailoutSacBottom, 10, 60);
    e.bailoutSacDeco = intOr(std::nullopt, settings.bailoutSacDeco, 10, 60);
    return e;
}

std::vector<TankSpec> planTankCatalogue(bool tank68L300Available, bool tank12L300Available)
{
    std::vector<TankSpec> catalogue{{"AL40", 5.7, 232}, {"AL50", 7.0, 232}, {"AL80", 11.1, 232}};
    if (tank68L300Available)
        catalogue.push_back({"6.8L/300", 6.8, 300});
    if (tank12L300Available)
        catalogue.push_back({"12L/300", 12.0, 300});
    return catalogue;
}

PlanRunInputs planRunInputsFor(model::DivePlanMode mode, const std::vector<model::DivePlanGas>& gases,
                               const std::vector<model::DivePlanSegment>& segments,
                               const std::vector<model::DivePlanBailoutBottle>& bailout,
                               const model::DivePlanSettings* overrides, const PlannerSettingsValues& settings)
{
    const EffectivePlanSettings e = effectivePlanSettings(overrides, settings);
    PlanRunInputs in;
    in.fastAscentRate = e.fastAscentRate;
    in.ascentRate = e.bailoutAscentRate;
    in.slowAscentRate = e.slowAscentRate;
    in.tankCatalogue = planTankCatalogue(settings.tank68L300Available, settings.tank12L300Available);
    in.bailoutBottles = bailout;
    in.descentRate = e.descentRate;
    in.ascentSetpoint = e.ascentSetpoint;
    in.bottomSetpoint = e.bottomSetpoint;
    in.decoSetpoint = e.decoSetpoint;
    in.decoSwitchDepthMeters = e.decoSwitchDepthMeters;
    in.lastStopDepthMeters = e.lastStopDepthMeters;
    in.gases = gases;
    in.gfHigh = e.gfHigh;
    in.gfLow = e.gfLow;
    in.mode = mode;
    in.ocSac = e.ocSac;
    in.segments = segments;
    in.bailoutSacBottom = e.bailoutSacBottom;
    in.bailoutSacDeco = e.bailoutSacDeco;
    return in;
}

// Returns the first problem met, gases before segments before bottles. Empty lists pass.
std::optional<std::string> planInputProblem(const std::vector<model::DivePlanGas>& gases,
                                            const std::vector<model::DivePlanSegment>& segments,
                                            const std::vector<model::DivePlanBailoutBottle>& bailout)
{
    for (std::size_t i = 0; i < gases.size(); ++i) {
        const model::DivePlanGas& g = gases[i];
        // Checked before the sum, where a negative fraction could hide an excess: -10 and 105 add
        // up to 95.
        if (g.o2 < 0 || g.he < 0)
            return item("gas", i) + " has a negative fraction";
        if (g.o2 + g.he > 100)
            return item("gas", i) + " has more than 100 % O\u2082 and He";
    }
    // The runner clamps a stray index into the list, so without this test the plan would be
    // computed on a different gas with no notice. With no gases, every index fails.
    const auto inList = [&](int index) { return index >= 0 && static_cast<std::size_t>(index) < gases.size(); };
    for (std::size_t i = 0; i < segments.size(); ++i) {
        const model::DivePlanSegment& s = segments[i];
        // NaN needs its own test to get a fitting message: it is not below zero, and the negated
        // depth comparison further down would call it too deep.
        if (std::isnan(s.depthMeters))
            return item("segment", i) + " has no readable depth";
        if (s.depthMeters < 0)
            return item("segment", i) + " is above the surface";
        if (!(s.depthMeters <= kDeepestPlannableDepthM))
            return item("segment", i) + " is deeper than 11,000 m";
        // Zero minutes is valid: such a segment only switches gas.
        if (s.durationMinutes < 0)
            return item("segment", i) + " has negative minutes";
        if (s.setpoint && !std::isfinite(*s.setpoint))
            return item("segment", i) + " has no readable setpoint";
        if (!inList(s.gasMixIndex))
            return item("segment", i) + " uses a gas that is not in the list";
    }
    for (std::size_t i = 0; i < bailout.size(); ++i) {
        const model::DivePlanBailoutBottle& b = bailout[i];
        if (!inList(b.gasMixIndex))
            return item("bailout bottle", i) + " uses a gas that is not in the list";
        // The negated comparison also catches a NaN capacity, and the finite test an infinite one.
        if (!(b.capacityL > 0) || !std::isfinite(b.capacityL) || b.pressureBar <= 0)
            return item("bailout bottle", i) + " has no capacity or pressure";
    }
    return std::nullopt;
}

} // namespace kb::analysis

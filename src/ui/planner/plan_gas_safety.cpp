#include "ui/planner/plan_gas_safety.h"

#include <cstddef>
#include <optional>
#include <string>

#include "analysis/planner/stop_ladder.h"
#include "util/number_text.h"

namespace kb::ui {

namespace {

/// The read-out's warnings begin with two spaces and the warning sign.
const std::string kWarningLead = "  \u26A0";

/// Makes `readout` the red of a breath under kHypoxicPpo2Bar: its ppO2 part,
/// worked out from `shownPpo2`, reads a lean figure past the limit (0.157
/// bar reads "0.15", as the warning does), and `warning` takes the place of
/// any other warning.
void markHypoxic(analysis::GasSafetyReadout& readout, std::optional<double> shownPpo2, const std::string& warning)
{
    if (shownPpo2 && *shownPpo2 < kHypoxicPpo2Bar) {
        const std::string shown = " \u00B7 OC PPO\u2082 " + util::fixedDecimals(*shownPpo2, 2);
        if (const std::size_t part = readout.text.find(shown); part != std::string::npos)
            readout.text.replace(part, shown.size(),
                                 " \u00B7 OC PPO\u2082 " + util::figureBelowLimit(*shownPpo2, kHypoxicPpo2Bar, 2));
    }
    if (const std::size_t lead = readout.text.find(kWarningLead); lead != std::string::npos)
        readout.text.erase(lead);
    readout.text += warning;
    readout.danger = true;
    readout.warning = false;
    readout.colour = analysis::kGasSafetyDanger;
}

/// Oxygen fraction under which the read-out carries its hypoxia note.
constexpr double kHypoxicNoteFraction = 0.18;

/// A read-out that warns wears the warning colour: the hypoxia note of a gas
/// under 18 % oxygen is a caution, never shown in the green of a gas that is
/// fine at its depth nor in the plain text colour.
void colourHypoxiaNote(analysis::GasSafetyReadout& readout, const model::DivePlanGas& gas)
{
    if (readout.danger || !(gas.o2 / 100.0 < kHypoxicNoteFraction))
        return;
    readout.colour = analysis::kGasSafetyWarning;
}

} // namespace

std::optional<analysis::GasSafetyReadout> segmentSafetyReadout(const model::DivePlanGas& gas, double depthM,
                                                               bool openCircuit, std::uint32_t defaultColour)
{
    std::optional<analysis::GasSafetyReadout> readout = analysis::computeGasSafetyReadout(gas, depthM, defaultColour);
    if (readout)
        colourHypoxiaNote(*readout, gas);
    if (!readout || !openCircuit)
        return readout;
    const double ppo2 = (depthM / 10 + 1.013) * (gas.o2 / 100.0);
    if (!(ppo2 < kHypoxicPpo2Bar))
        return readout;
    markHypoxic(*readout, ppo2,
                kWarningLead + " PPO\u2082 " + util::figureBelowLimit(ppo2, kHypoxicPpo2Bar, 2) +
                    ": hypoxic at " + util::fixedDecimals(depthM, 0) + " m");
    return readout;
}

std::optional<analysis::GasSafetyReadout>
gasListSafetyReadout(const model::DivePlanGas& gas, std::optional<double> deepestDepthM, std::uint32_t defaultColour)
{
    std::optional<analysis::GasSafetyReadout> readout =
        analysis::computeGasSafetyReadout(gas, deepestDepthM, defaultColour);
    // The note (under 18 % oxygen) is a caution; the red is the planner's
    // limit and says so, unless a breath too rich at depth already is red.
    if (readout && analysis::isHypoxicMix(gas) && !readout->danger) {
        const double surfacePpo2 = gas.o2 / 100.0 * analysis::kPlannerSurfaceBar;
        std::optional<double> shownPpo2;
        if (deepestDepthM)
            shownPpo2 = (*deepestDepthM / 10 + analysis::kPlannerSurfaceBar) * (gas.o2 / 100.0);
        markHypoxic(*readout, shownPpo2,
                    kWarningLead + " PPO\u2082 " + util::figureBelowLimit(surfacePpo2, kHypoxicPpo2Bar, 2) +
                        " below 0.16 at 0 m");
    }
    if (readout)
        colourHypoxiaNote(*readout, gas);
    return readout;
}

} // namespace kb::ui

#include "ui/planner/plan_gas_safety.h"

#include <algorithm>
#include <cstddef>
#include <string>

#include "analysis/deco/gradient_factors.h"
#include "analysis/planner/stop_ladder.h"
#include "util/number_text.h"

namespace kb::ui {

namespace {

/// Below this a setpoint means open circuit, as the ladder reads it.
constexpr double kClosedCircuitSetpointBar = 0.1;
/// The read-out's warnings begin with two spaces and the warning sign.
const std::string kWarningLead = "  \u26A0";

} // namespace

std::optional<analysis::GasSafetyReadout> segmentSafetyReadout(const model::DivePlanGas& gas, double depthM,
                                                               bool openCircuit, std::uint32_t defaultColour)
{
    std::optional<analysis::GasSafetyReadout> readout = analysis::computeGasSafetyReadout(gas, depthM, defaultColour);
    if (!readout || !openCircuit)
        return readout;
    const double ppo2 = (depthM / 10 + 1.013) * (gas.o2 / 100.0);
    if (!(ppo2 < kHypoxicPpo2Bar))
        return readout;
    if (const std::size_t warning = readout->text.find(kWarningLead); warning != std::string::npos)
        readout->text.erase(warning);
    readout->text += kWarningLead + " PPO\u2082 " + util::fixedDecimals(ppo2, 2) + ": hypoxic at " +
        util::fixedDecimals(depthM, 0) + " m";
    readout->danger = true;
    readout->warning = false;
    readout->colour = analysis::kGasSafetyDanger;
    return readout;
}

std::optional<analysis::GasSafetyReadout>
gasListSafetyReadout(const model::DivePlanGas& gas, std::optional<double> deepestDepthM, std::uint32_t defaultColour)
{
    std::optional<analysis::GasSafetyReadout> readout =
        analysis::computeGasSafetyReadout(gas, deepestDepthM, defaultColour);
    if (readout && analysis::isHypoxicMix(gas)) {
        readout->danger = true;
        readout->warning = false;
        readout->colour = analysis::kGasSafetyDanger;
    }
    return readout;
}

std::vector<bool> hypoxicLadderRows(const std::vector<analysis::AscentStop>& legs)
{
    const auto hypoxicLeg = [](const analysis::AscentStop& leg) {
        const bool closedCircuit = leg.setpointBar && *leg.setpointBar > kClosedCircuitSetpointBar;
        if (closedCircuit || !leg.gas || leg.duration.count() <= 0)
            return false;
        // The shallower end, where the same gas carries the least oxygen.
        const double shallowestM = std::min(leg.fromDepthM, leg.toDepthM);
        return leg.gas->o2 / 100.0 * (shallowestM / 10 + analysis::kPlannerSurfaceBar) < kHypoxicPpo2Bar;
    };
    std::vector<bool> hypoxic;
    for (const analysis::ConsolidatedStopRow& row : analysis::consolidateLegs(legs)) {
        const auto first = legs.begin() + static_cast<std::ptrdiff_t>(row.firstLeg);
        const auto end = legs.begin() + static_cast<std::ptrdiff_t>(row.endLeg);
        hypoxic.push_back(std::any_of(first, end, hypoxicLeg));
    }
    return hypoxic;
}

} // namespace kb::ui

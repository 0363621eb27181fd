#include "ui/planner/plan_gas_safety.h"

#include <cstddef>
#include <string>

#include "util/number_text.h"

namespace kb::ui {

namespace {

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

} // namespace kb::ui

#include "analysis/bailout/ascent_simulation.h"

#include <cmath>
#include <stdexcept>

#include "util/number_text.h"

namespace kb::analysis {
namespace {

double legLitres(int sac, double fromM, double toM, std::chrono::seconds duration)
{
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(duration).count();
    return sac * ((fromM + toM) / 20 + kPlannerSurfaceBar) * (static_cast<double>(ms) / 60000);
}

} // namespace

AscentPlan simulateAscent(int fastAscentRate, int slowAscentRate, const std::vector<model::DiveGasMixPtr>& gases,
                          int gfHigh, int gfLow, std::span<const double> heTissues, double startDepthMeters,
                          std::span<const double> n2Tissues, int sacBottom, int sacDeco)
{
    if (std::isnan(startDepthMeters)) {
        throw std::invalid_argument("ascent start depth must be a number");
    }
    // Rates are refused before the tissue lists, as planDeco does.
    if (fastAscentRate < 1 || slowAscentRate < 1) {
        throw std::invalid_argument("ascent rates must be at least 1 m/min");
    }
    return simulateAscent(AscentRates{fastAscentRate, slowAscentRate}, gases, GradientFactors{gfLow, gfHigh},
                          tissueStateFrom(n2Tissues, heTissues), startDepthMeters, SacRates{sacBottom, sacDeco});
}

AscentPlan simulateAscent(const AscentRates& rates, const std::vector<model::DiveGasMixPtr>& gases,
                          const GradientFactors& gf, const TissueState& tissues, double startDepthMeters,
                          const SacRates& sac)
{
    if (std::isnan(startDepthMeters)) {
        throw std::invalid_argument("ascent start depth must be a number");
    }
    model::DiveGasMixPtr first;
    for (const model::DiveGasMixPtr& gas : gases) {
        if (gas && gas->o2 > 0) {
            first = gas;
            break;
        }
    }
    // With no stop the diver climbs on the first gas at the slow rate: that
    // leg is judged as flown, and when it would surface above its ceiling,
    // or on a gas too lean to breathe there while a richer one is carried,
    // the ascent is planned, with a stop where it would wait nowhere.
    const FlownAscent ascent =
        planAscent(rates, gases, gf, tissues, startDepthMeters, {}, LegFlight{.rateMPerMin = rates.slow, .gas = first});
    const std::vector<DecoStep>& steps = ascent.ascent.steps;

    AscentPlan plan;
    if (ascent.straight) {
        if (!first) {
            return plan;
        }
        const std::chrono::seconds duration(util::roundHalfAway(startDepthMeters / rates.slow * 60));
        const double litres =
            sac.bottom * (startDepthMeters / 20 + kPlannerSurfaceBar) * (static_cast<double>(duration.count()) / 60);
        plan.stops.push_back({startDepthMeters, 0, duration, first, litres, std::nullopt});
        plan.totalDuration = duration;
        plan.litresPerGas.set(first, litres);
        return plan;
    }

    bool decoPhase = false;
    for (const DecoStep& step : steps) {
        decoPhase = decoPhase || step.fromDepthM == step.toDepthM;
        const double litres =
            legLitres(decoPhase ? sac.deco : sac.bottom, step.fromDepthM, step.toDepthM, step.duration);
        plan.stops.push_back({step.fromDepthM, step.toDepthM, step.duration, step.gas, litres, std::nullopt});
        plan.totalDuration += step.duration;
        plan.litresPerGas.valueFor(step.gas) += litres;
    }
    return plan;
}

} // namespace kb::analysis

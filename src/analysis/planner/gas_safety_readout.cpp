#include "analysis/planner/gas_safety_readout.h"

#include <algorithm>
#include <cmath>

#include "analysis/deco/deco_planner.h"
#include "analysis/planner/stop_ladder.h"
#include "util/number_text.h"

namespace kb::analysis {

namespace {

constexpr double kModPpo2NoHelium = 1.6;
constexpr double kModPpo2Helium = 1.4;
constexpr double kDangerPpo2 = 1.51;
constexpr double kFlushPpo2 = 1.1;
constexpr double kEndWarningM = 30;
constexpr double kLargestEndShownM = 200;
/// O2 fraction below which a gas carries the hypoxia note: a caution that it
/// is lean near the surface, not the planner's limit (isHypoxicMix).
constexpr double kHypoxicNoteFraction = 0.18;

/// The MOD rounded to the nearest 3 m step (a half step rounds down), then
/// lowered while the ppO2 there, at depth / 10 + 1 bar, is above 1.6.
int shownModMeters(double modM, double fO2)
{
    double steps = std::ceil((modM - 1.5 - 0.000001) / 3);
    if (!(steps > 0))
        steps = 0;
    // fO2 is at least 0.01, so the MOD and its step count are small.
    auto g = static_cast<long long>(steps);
    while (g > 0 && (3.0 * static_cast<double>(g) / 10 + 1) * fO2 > 1.6 + 0.000000001)
        --g;
    return static_cast<int>(3 * g);
}

} // namespace

bool isHypoxicMix(const model::DivePlanGas& gas)
{
    // The planner's own rule, open circuit at the surface.
    return !breathableAt(model::DiveGasMix{gas.o2, gas.he, gas.dil}, 0, 0);
}

std::optional<double> segmentBreathingDepth(const std::vector<model::DivePlanSegment>& segments, std::size_t index)
{
    if (index >= segments.size())
        return std::nullopt;
    // As the plan is flown: the descent reaches the first segment's depth,
    // and only a segment with minutes moves the diver.
    double here = segments.front().depthMeters;
    for (std::size_t i = 0; i < index; ++i) {
        if (segments[i].durationMinutes != 0)
            here = segments[i].depthMeters;
    }
    return segments[index].durationMinutes != 0 ? segments[index].depthMeters : here;
}

std::optional<double> deepestBreathingDepth(const std::vector<model::DivePlanSegment>& segments, int gasIndex)
{
    if (segments.empty())
        return std::nullopt;
    std::optional<double> deepest;
    const auto breathed = [&](int gas, double depthM) {
        if (gas == gasIndex && (!deepest || depthM > *deepest))
            deepest = depthM;
    };
    double here = segments.front().depthMeters;
    int current = segments.front().gasMixIndex;
    breathed(current, here);
    for (const model::DivePlanSegment& s : segments) {
        if (s.durationMinutes == 0) {
            current = s.gasMixIndex;
            breathed(current, here);
            continue;
        }
        // A transit down arrives on the gas of the level it leaves; a climb
        // starts where that gas was breathed already.
        if (s.depthMeters > here)
            breathed(current, s.depthMeters);
        current = s.gasMixIndex;
        breathed(current, s.depthMeters);
        here = s.depthMeters;
    }
    return deepest;
}

std::optional<GasSafetyReadout> computeGasSafetyReadout(const model::DivePlanGas& gas, std::optional<double> depthM,
                                                        std::uint32_t defaultColour)
{
    const double fO2 = gas.o2 / 100.0;
    const double fHe = gas.he / 100.0;
    if (!(fO2 > 0))
        return std::nullopt;
    if (depthM && !std::isfinite(*depthM))
        depthM.reset();

    const double limit = gas.he < 1 ? kModPpo2NoHelium : kModPpo2Helium;
    const double mod = (limit / fO2 - 1) * 10;
    std::string text = "MOD " + std::to_string(shownModMeters(mod, fO2)) + " m";

    const double endDepth = depthM ? *depthM : mod;
    const double end = (endDepth + 10) * (1 - fHe) - 10;
    // An END that makes the read-out orange reads past 30 m: 30.3 m is "31",
    // never "END 30 m" beside "END above 30 m".
    text += " \u00B7 END " + util::figureAboveLimit(std::clamp(end, 0.0, kLargestEndShownM), kEndWarningM, 0) + " m";
    if (depthM)
        text += " @ " + util::fixedDecimals(*depthM, 0) + " m";

    double ppO2 = 0;
    // A figure that colours the read-out reads past the limit it crosses:
    // 1.512 bar is "1.52", never "1.51 exceeds 1.51", and an orange 1.1013
    // bar is "1.11", never a "1.10" that would be fine to flush.
    std::string ppO2Text;
    if (depthM) {
        ppO2 = (*depthM / 10 + kPlannerSurfaceBar) * fO2;
        ppO2Text = util::figureAboveLimit(ppO2, ppO2 > kDangerPpo2 ? kDangerPpo2 : kFlushPpo2, 2);
        text += " \u00B7 OC PPO\u2082 " + ppO2Text;
    }
    if (fO2 < kHypoxicNoteFraction)
        text += " \u00B7 hypoxic \u2014 not safe near surface";

    GasSafetyReadout out;
    if (depthM) {
        out.danger = ppO2 > kDangerPpo2;
        out.warning = !out.danger && (ppO2 > kFlushPpo2 || end > kEndWarningM);
    } else {
        out.warning = end > kEndWarningM;
    }

    if (out.danger)
        text += "  \u26A0 PPO\u2082 " + ppO2Text + " exceeds 1.51 at " +
            util::fixedDecimals(*depthM, 0) + " m";
    else if (out.warning && depthM && ppO2 > kFlushPpo2)
        text += "  \u26A0 PPO\u2082 too high to flush";
    else if (out.warning && end > kEndWarningM && gas.he > 0)
        text += "  \u26A0 END above 30 m";

    out.text = std::move(text);
    if (out.danger)
        out.colour = kGasSafetyDanger;
    else if (out.warning)
        out.colour = kGasSafetyWarning;
    else if (depthM)
        out.colour = kGasSafetyFine;
    else
        out.colour = defaultColour;
    return out;
}

} // namespace kb::analysis

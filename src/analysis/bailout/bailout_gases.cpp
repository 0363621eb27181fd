/*
 * Picks the gases an open-circuit bailout can breathe from a given depth. standardBailoutGases
 * builds the list in order: the bottom gas, which planBailout gets from resolveBottomMix, then the
 * deco gases for the depth, then whatever breathableCover still finds necessary. The standard
 * mixes are built once on first use and handed out as shared entries, so a gas keeps its identity
 * between calls.
 */
#include "analysis/bailout/bailout_gases.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "analysis/deco/deco_planner.h"

namespace kb::analysis {
namespace bailout_gases {

const std::vector<model::DiveGasMixPtr>& standardBottomTrimixes()
{
    // The order matters: resolveBottomMix gives ties to the earlier entry and falls back on the
    // last, and the short list takes the first three.
    static const std::vector<model::DiveGasMixPtr> gases{
        model::makeGasMix(21, 35, true), model::makeGasMix(18, 45, true), model::makeGasMix(15, 55, true),
        model::makeGasMix(12, 65, true), model::makeGasMix(10, 70, true),
    };
    return gases;
}

const std::vector<model::DiveGasMixPtr>& shortStandardBottomTrimixes()
{
    static const std::vector<model::DiveGasMixPtr> gases(standardBottomTrimixes().begin(),
                                                         standardBottomTrimixes().begin() + 3);
    return gases;
}

const model::DiveGasMixPtr& ean50()
{
    static const model::DiveGasMixPtr gas = model::makeGasMix(50, 0, false);
    return gas;
}

const model::DiveGasMixPtr& oxygen()
{
    static const model::DiveGasMixPtr gas = model::makeGasMix(100, 0, false);
    return gas;
}

const model::DiveGasMixPtr& travelTx21_35()
{
    static const model::DiveGasMixPtr gas = model::makeGasMix(21, 35, false);
    return gas;
}

const model::DiveGasMixPtr& travelTx35_25()
{
    static const model::DiveGasMixPtr gas = model::makeGasMix(35, 25, false);
    return gas;
}

const std::vector<model::DiveGasMixPtr>& breathableStandards()
{
    static const std::vector<model::DiveGasMixPtr> gases{ean50(), travelTx35_25(), travelTx21_35(), oxygen()};
    return gases;
}

} // namespace bailout_gases

namespace {

// Used by both resolveBottomMix and gueDecoGasesForDepth: moving it shifts the ppO2 limit and the
// depth beyond which oxygen is added.
constexpr double kDeepBottomDepthM = 65;
constexpr double kDeepPpo2LimitBar = 1.5;
constexpr double kPpo2LimitBar = 1.6;
constexpr double kNarcoticDepthLimitM = 39;
constexpr double kDiluentTargetPpo2Bar = 1.0;
constexpr double kBottomTargetPpo2Bar = 1.6;
constexpr double kDecoGasesDepthM = 21;

} // namespace

model::DiveGasMixPtr resolveBottomMix(bool gueDiluentConfig, const model::DiveGasMixPtr& bottomMix, double depthM)
{
    // At 65 m, 21/35 passes with 1.575 bar against 1.6 and a narcotic depth of 38.75 m; at 66 m
    // its 1.596 bar fails the 1.5 limit.
    const double limit = depthM > kDeepBottomDepthM ? kDeepPpo2LimitBar : kPpo2LimitBar;
    // This choice works on whole atmospheres of 10 m and a 1.0 bar surface.
    const double ambient = (depthM + 10) / 10;
    const auto passes = [&](const model::DiveGasMix& gas) {
        const double ppo2 = gas.o2 / 100.0 * ambient;
        const double narcoticDepth = (1 - gas.he / 100.0) * (depthM + 10) - 10;
        return !(ppo2 > limit) && !(narcoticDepth > kNarcoticDepthLimitM);
    };

    // A mix without oxygen can come from free text; it is never breathable.
    if (bottomMix && bottomMix->o2 > 0 && passes(*bottomMix)) {
        return bottomMix;
    }
    const std::vector<model::DiveGasMixPtr>& candidates =
        gueDiluentConfig ? bailout_gases::shortStandardBottomTrimixes() : bailout_gases::standardBottomTrimixes();
    const double target = gueDiluentConfig ? kDiluentTargetPpo2Bar : kBottomTargetPpo2Bar;
    const model::DiveGasMixPtr* best = nullptr;
    double bestScore = 0;
    for (const model::DiveGasMixPtr& gas : candidates) {
        if (!passes(*gas)) {
            continue;
        }
        // At 70 m the ambient is 8 bar and 21/35 is out. Flag off aims at 1.6 / 8 = 0.20, so 18/45
        // wins; flag on aims at 0.125, so 15/55 does.
        const double score = std::abs(gas->o2 / 100.0 - target / ambient);
        if (!best || score < bestScore) {
            best = &gas;
            bestScore = score;
        }
    }
    // The fallback has failed the limits too; it is the candidate with the least oxygen and the
    // most helium.
    return best ? *best : candidates.back();
}

std::vector<model::DiveGasMixPtr> gueDecoGasesForDepth(double depthM)
{
    if (depthM > kDeepBottomDepthM) {
        return {bailout_gases::ean50(), bailout_gases::oxygen()};
    }
    if (depthM > kDecoGasesDepthM) {
        return {bailout_gases::ean50()};
    }
    return {};
}

std::vector<model::DiveGasMixPtr> breathableCover(const std::vector<model::DiveGasMixPtr>& gases,
                                                  const std::vector<model::DiveGasMixPtr>& pool, double depthM)
{
    std::vector<model::DiveGasMixPtr> added;
    // A gas breathable at the surface is breathable at every depth, and so
    // is every richer one: only a lean list can leave a depth uncovered.
    const model::DiveGasMix* leanest = nullptr;
    for (const model::DiveGasMixPtr& gas : gases) {
        if (gas && gas->o2 > 0 && (!leanest || gas->o2 < leanest->o2)) {
            leanest = gas.get();
        }
    }
    // Written as !(depthM > 0) so that NaN leaves here too, before the conversion to int below;
    // the upper bound limits the walk.
    if (!leanest || breathableAt(*leanest, 0, 0) || !(depthM > 0) || depthM > kDeepestPlannableDepthM) {
        return added;
    }
    // Judged by the ascent planner's own choice of gas at each depth.
    AscentGases list(gases);
    std::vector<model::DiveGasMixPtr> held = gases;
    const auto covered = [&](double d) { return !list.empty() && breathableAt(*list.bestAt(d), 0, d); };
    const int wholeMetres = static_cast<int>(std::floor(depthM));
    // The extra last pass stands for depthM itself: from 45.3 m the walk tries 0 to 45, then 45.3.
    for (int m = 0; m <= wholeMetres + 1; ++m) {
        const double d = m > wholeMetres ? depthM : m;
        if (covered(d)) {
            continue;
        }
        for (const model::DiveGasMixPtr& gas : pool) {
            if (!gas || holdsMix(held, *gas)) {
                continue;
            }
            const std::optional<int> switchDepth = standardSwitchDepth(*gas);
            // The add comes last so that the list changes only for a gas that passed the other
            // tests. One gas per depth is enough: for 10/70 from 20 m, EAN50 joins at the surface
            // and serves every depth below.
            if (switchDepth && *switchDepth >= d && breathableAt(*gas, 0, d) && list.add(gas)) {
                added.push_back(gas);
                held.push_back(gas);
                break;
            }
        }
    }
    return added;
}

std::vector<model::DiveGasMixPtr> standardBailoutGases(const model::DiveGasMixPtr& bottom, double depthM)
{
    // The bottom gas stays first, since planBailout writes its header line from the front of the
    // list.
    std::vector<model::DiveGasMixPtr> gases{bottom};
    for (const model::DiveGasMixPtr& deco : gueDecoGasesForDepth(depthM)) {
        if (!holdsMix(gases, *deco)) {
            gases.push_back(deco);
        }
    }
    // Runs once the deco gases are in, so that only depths they leave hypoxic bring in more.
    const std::vector<model::DiveGasMixPtr> cover =
        breathableCover(gases, bailout_gases::breathableStandards(), depthM);
    gases.insert(gases.end(), cover.begin(), cover.end());
    return gases;
}

} // namespace kb::analysis

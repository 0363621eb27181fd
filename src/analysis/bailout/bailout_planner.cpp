#include "analysis/bailout/bailout_planner.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <iterator>
#include <stdexcept>
#include <string>

#include "analysis/bailout/bailout_gases.h"
#include "analysis/deco/gradient_factors.h"
#include "analysis/gas/gas_naming.h"
#include "analysis/series/breathing_gas_series.h"
#include "util/number_text.h"

namespace kb::analysis {
namespace {

using model::DiveGasMixPtr;

constexpr double kDiluentBailoutPpo2LimitBar = 1.4;
constexpr double kBailoutPpo2LimitBar = 1.6;
constexpr double kTx21_35FromDepthM = 57;
constexpr double kTx35_25FromDepthM = 36;
constexpr double kSmallGasLitres = 200;

bool usable(const DiveGasMixPtr& gas) { return gas && gas->o2 > 0; }

// By entry: the small-gas drop sorts the list's own entries.
bool holds(const std::vector<DiveGasMixPtr>& list, const DiveGasMixPtr& gas)
{
    return std::find(list.begin(), list.end(), gas) != list.end();
}

// Whether a gas of `after` needs more than `largest` litres where it needed
// no more than that in `before`.
bool overflowsAnew(const GasKeyedMap<double>& before, const GasKeyedMap<double>& after, double largest)
{
    return std::any_of(after.begin(), after.end(), [&](const auto& entry) {
        const double* was = before.find(entry.first);
        return entry.second > largest && !(was && *was > largest);
    });
}

// Least oxygen, the earlier entry on equal oxygen. `list` is never empty here.
const DiveGasMixPtr& leanestOf(const std::vector<DiveGasMixPtr>& list)
{
    const DiveGasMixPtr* leanest = &list.front();
    for (const DiveGasMixPtr& gas : list) {
        if (gas->o2 < (*leanest)->o2) {
            leanest = &gas;
        }
    }
    return *leanest;
}

void appendAll(std::vector<DiveGasMixPtr>& to, const std::vector<DiveGasMixPtr>& gases)
{
    to.insert(to.end(), gases.begin(), gases.end());
}

// For the first leg of `legs` that ends on a gas hypoxic where it ends, the
// first gas of `pools` (in their order) not in `list` that may be breathed
// where the leg starts (its switch depth is not shallower) and is breathable
// where it ends; else the one of those breathable where it ends that may be
// breathed deepest.
// Legs no such gas can serve are passed over. None when every leg is served.
DiveGasMixPtr gasForHypoxicLeg(const std::vector<AscentStop>& legs, const std::vector<DiveGasMixPtr>& list,
                               std::initializer_list<const std::vector<DiveGasMixPtr>*> pools)
{
    for (const AscentStop& leg : legs) {
        const double endM = std::min(leg.fromDepthM, leg.toDepthM);
        const double startM = std::max(leg.fromDepthM, leg.toDepthM);
        if (!leg.gas || breathableAt(*leg.gas, 0, endM)) {
            continue;
        }
        DiveGasMixPtr deepest;
        int deepestSwitchM = 0;
        for (const std::vector<DiveGasMixPtr>* pool : pools) {
            for (const DiveGasMixPtr& gas : *pool) {
                if (!usable(gas) || holdsMix(list, *gas) || !breathableAt(*gas, 0, endM)) {
                    continue;
                }
                const int switchM = standardSwitchDepth(*gas).value_or(0);
                if (switchM >= startM) {
                    return gas;
                }
                if (!deepest || switchM > deepestSwitchM) {
                    deepest = gas;
                    deepestSwitchM = switchM;
                }
            }
        }
        if (deepest) {
            return deepest;
        }
    }
    return nullptr;
}

BailoutVerdict carriedTankVerdict(const GasKeyedMap<GasUsage>& usage)
{
    bool anyEmpty = false;
    bool anyShort = false;
    bool anyCovered = false;
    for (const auto& [gas, u] : usage) {
        if (!(u.litresNeeded > 0)) {
            continue;
        }
        const double available = u.litresAvailable.value_or(0);
        if (!(available > 0)) {
            anyEmpty = true;
        } else if (available < u.litresNeeded) {
            anyShort = true;
        } else {
            anyCovered = true;
        }
    }
    if (anyEmpty) {
        return BailoutVerdict::insufficient;
    }
    if (anyShort) {
        return anyCovered ? BailoutVerdict::partialShortfall : BailoutVerdict::insufficient;
    }
    return BailoutVerdict::sufficient;
}

BailoutVerdict standardVerdict(const GasKeyedMap<GasUsage>& usage)
{
    for (const auto& [gas, u] : usage) {
        if (u.litresNeeded > 0 && !u.recommendation) {
            return BailoutVerdict::insufficient;
        }
    }
    return BailoutVerdict::sufficient;
}

} // namespace

std::string bailoutHeaderLine(const model::DiveGasMix& bottom, double depthM)
{
    const double ambient = depthM / 10 + kPlannerSurfaceBar;
    const double density = mixDensityAt1Atm(bottom.o2 / 100.0, bottom.he / 100.0);
    return "Bottom " + gasMixName(bottom.o2, bottom.he) + " @ " + util::fixedDecimals(depthM, 0) + " m · PPO2 " +
        util::fixedDecimals(bottom.o2 / 100.0 * ambient, 2) + " · ρ " + util::fixedDecimals(density * ambient, 1) +
        " g/L";
}

namespace {

// Litres as shown in a line. A caller's available litres come from stored
// cylinder records and may be NaN or absurd: they must not break the text or
// overflow the difference.
std::int64_t roundedLitres(double litres)
{
    constexpr double kLargestShownLitres = 1e15;
    if (std::isnan(litres)) {
        return 0;
    }
    return util::roundHalfAway(std::clamp(litres, -kLargestShownLitres, kLargestShownLitres));
}

} // namespace

std::string bailoutGasLine(const model::DiveGasMix& gas, const GasUsage& usage, BailoutScenario scenario)
{
    const std::int64_t needed = roundedLitres(usage.litresNeeded);
    const std::string start = gasMixName(gas.o2, gas.he) + " " + std::to_string(needed) + "L";
    if (scenario == BailoutScenario::tanksDefined) {
        const std::int64_t available = roundedLitres(usage.litresAvailable.value_or(0));
        // Say what the ascent needs and then how much of it is missing, so
        // that neither figure can be read as the other.
        if (available < needed) {
            return gasMixName(gas.o2, gas.he) + " needs " + std::to_string(needed) + " L, " +
                std::to_string(needed - available) + " L short";
        }
        return start + " ✓ (+" + std::to_string(available - needed) + "L available)";
    }
    if (!usage.recommendation) {
        return start + " → no suitable tank in catalogue";
    }
    const TankRecommendation& r = *usage.recommendation;
    const std::string count = r.count == 1 ? std::string() : std::to_string(r.count) + "× ";
    return start + " → " + count + r.tank.name + " @ " + std::to_string(r.fillPressureBar) + " bar";
}

BailoutResult planBailout(int fastAscentRate, int slowAscentRate, const std::vector<TankSpec>& tankCatalogue,
                          int gfHigh, int gfLow, bool gueDiluentConfig, double bottomDepthMeters,
                          double ascentStartDepthMeters, const DiveGasMixPtr& bottomMix, int sacBottom, int sacDeco,
                          std::span<const double> heTissues, std::span<const double> n2Tissues,
                          const std::vector<DiveGasMixPtr>& carriedGases, const GasKeyedMap<double>& litresAvailable)
{
    // The first simulated ascent refuses a NaN start and bad rates before it
    // looks at the tissue lists; keep that order.
    if (std::isnan(ascentStartDepthMeters)) {
        throw std::invalid_argument("ascent start depth must be a number");
    }
    if (fastAscentRate < 1 || slowAscentRate < 1) {
        throw std::invalid_argument("ascent rates must be at least 1 m/min");
    }
    return planBailout(AscentRates{fastAscentRate, slowAscentRate}, tankCatalogue, GradientFactors{gfLow, gfHigh},
                       gueDiluentConfig, bottomDepthMeters, ascentStartDepthMeters, bottomMix,
                       SacRates{sacBottom, sacDeco}, tissueStateFrom(n2Tissues, heTissues), carriedGases,
                       litresAvailable);
}

BailoutResult planBailout(const AscentRates& rates, const std::vector<TankSpec>& tankCatalogue,
                          const GradientFactors& gf, bool gueDiluentConfig, double bottomDepthMeters,
                          double ascentStartDepthMeters, const DiveGasMixPtr& bottomMix, const SacRates& sac,
                          const TissueState& tissues, const std::vector<DiveGasMixPtr>& carriedGases,
                          const GasKeyedMap<double>& litresAvailable)
{
    const BailoutScenario scenario =
        carriedGases.empty() ? BailoutScenario::gueStandards : BailoutScenario::tanksDefined;

    std::vector<DiveGasMixPtr> list;
    // How deep the list already has a breathable gas at every depth where
    // one can be had: a carried list nowhere yet.
    double coveredToM = 0;
    if (scenario == BailoutScenario::tanksDefined) {
        std::copy_if(carriedGases.begin(), carriedGases.end(), std::back_inserter(list), usable);
        std::stable_sort(list.begin(), list.end(),
                         [](const DiveGasMixPtr& a, const DiveGasMixPtr& b) { return a->o2 < b->o2; });
        const double limit = gueDiluentConfig ? kDiluentBailoutPpo2LimitBar : kBailoutPpo2LimitBar;
        // With no breathable carried gas the ascent still needs a bottom gas.
        if (list.empty() || list.front()->o2 / 100.0 * (bottomDepthMeters / 10 + kPlannerSurfaceBar) > limit) {
            DiveGasMixPtr bottom = resolveBottomMix(gueDiluentConfig, bottomMix, bottomDepthMeters);
            // A bottom gas the diver carries is breathed from the cylinder
            // carried, with its litres, not from a second entry of that mix.
            const auto carried = std::find_if(list.begin(), list.end(),
                                              [&bottom](const DiveGasMixPtr& gas) { return sameMix(*gas, *bottom); });
            if (carried != list.end()) {
                bottom = *carried;
                list.erase(carried);
            }
            list.insert(list.begin(), std::move(bottom));
        }
    } else {
        list =
            standardBailoutGases(resolveBottomMix(gueDiluentConfig, bottomMix, bottomDepthMeters), bottomDepthMeters);
        coveredToM = bottomDepthMeters;
    }
    // Whatever the diver carries, the ascent must find a breathable gas at
    // every depth: where the carried gases leave one hypoxic, a standard gas
    // is added (not carried, so it reads short). The standard list comes
    // covered to the bottom depth: only an ascent that starts deeper needs
    // more of it.
    const double deepestM = std::max(bottomDepthMeters, ascentStartDepthMeters);
    if (deepestM > coveredToM) {
        appendAll(list, breathableCover(list, bailout_gases::breathableStandards(), deepestM));
    }

    const auto simulate = [&](const std::vector<DiveGasMixPtr>& gases) {
        return simulateAscent(rates, gases, gf, tissues, ascentStartDepthMeters, sac);
    };
    AscentPlan plan = simulate(list);

    std::vector<DiveGasMixPtr> dropped;
    if (scenario == BailoutScenario::gueStandards) {
        const double largest = largestTankContentL(tankCatalogue);
        // Each pass adds a gas that was not in the list, or leaves: at most four passes.
        for (;;) {
            DiveGasMixPtr overflowing;
            for (const auto& [gas, litres] : plan.litresPerGas) {
                if (litres > largest) {
                    overflowing = gas;
                    break;
                }
            }
            if (!overflowing) {
                break;
            }
            // Asked of the mix: a bottom trimix 21/35 is Tx21/35 to the
            // diver, and a second entry of it would cost a switch that
            // changes nothing and keep the next travel gas out.
            bool added = false;
            if (overflowing == leanestOf(list)) {
                if (bottomDepthMeters > kTx21_35FromDepthM && !holdsMix(list, *bailout_gases::travelTx21_35())) {
                    list.push_back(bailout_gases::travelTx21_35());
                    added = true;
                } else if (bottomDepthMeters > kTx35_25FromDepthM &&
                           !holdsMix(list, *bailout_gases::travelTx35_25())) {
                    list.push_back(bailout_gases::travelTx35_25());
                    added = true;
                }
            }
            if (!added) {
                if (holdsMix(list, *bailout_gases::oxygen())) {
                    break;
                }
                list.push_back(bailout_gases::oxygen());
            }
            plan = simulate(list);
        }

        const DiveGasMixPtr leanest = leanestOf(list);
        std::vector<DiveGasMixPtr> small;
        for (const auto& [gas, litres] : plan.litresPerGas) {
            if (gas != leanest && litres < kSmallGasLitres) {
                small.push_back(gas);
            }
        }
        // However little of it is needed, a gas stays when without it the
        // ascent would breathe a hypoxic bottom mix somewhere on the way up:
        // the list's own cover, taken from the small gases in list order.
        if (!small.empty()) {
            std::vector<DiveGasMixPtr> kept = list;
            std::erase_if(kept, [&small](const DiveGasMixPtr& gas) { return holds(small, gas); });
            std::vector<DiveGasMixPtr> smallInListOrder = list;
            std::erase_if(smallInListOrder, [&small](const DiveGasMixPtr& gas) { return !holds(small, gas); });
            const std::vector<DiveGasMixPtr> needed = breathableCover(kept, smallInListOrder, deepestM);
            for (const DiveGasMixPtr& gas : smallInListOrder) {
                if (!holds(needed, gas)) {
                    dropped.push_back(gas);
                }
            }
            if (!dropped.empty()) {
                std::vector<DiveGasMixPtr> fewer = list;
                std::erase_if(fewer, [&dropped](const DiveGasMixPtr& gas) { return holds(dropped, gas); });
                AscentPlan without = simulate(fewer);
                // The ascent without them is checked again: their litres go
                // to the gases left, and a drop that takes one of those past
                // the largest tank is no saving; the small gases stay.
                if (overflowsAnew(plan.litresPerGas, without.litresPerGas, largest)) {
                    dropped.clear();
                } else {
                    list = std::move(fewer);
                    plan = std::move(without);
                }
            }
        }
    }

    // The cover is judged at whole metres, a leg is flown from one depth to
    // another: should a leg still end on a gas hypoxic there while a dropped
    // or standard gas would serve, that gas joins the list and the ascent is
    // planned again. Each pass adds a gas that was not in the list.
    while (const DiveGasMixPtr serving =
               gasForHypoxicLeg(plan.stops, list, {&dropped, &bailout_gases::breathableStandards()})) {
        list.push_back(serving);
        plan = simulate(list);
    }

    BailoutResult result;
    result.scenario = scenario;
    result.ascentDuration = plan.totalDuration;
    result.stops = plan.stops;
    for (const auto& [gas, litres] : plan.litresPerGas) {
        GasUsage u{litres, std::nullopt, std::nullopt};
        if (scenario == BailoutScenario::gueStandards) {
            u.recommendation = recommend(tankCatalogue, litres);
        } else {
            const double* available = litresAvailable.find(gas);
            u.litresAvailable = available ? *available : 0.0;
        }
        result.usage.set(gas, u);
    }
    if (scenario == BailoutScenario::tanksDefined) {
        for (const DiveGasMixPtr& gas : carriedGases) {
            if (gas && !result.usage.contains(gas)) {
                const double* available = litresAvailable.find(gas);
                result.usage.set(gas, GasUsage{0, available ? *available : 0.0, std::nullopt});
            }
        }
    }
    result.verdict =
        scenario == BailoutScenario::tanksDefined ? carriedTankVerdict(result.usage) : standardVerdict(result.usage);

    result.lines.push_back(bailoutHeaderLine(*list.front(), bottomDepthMeters));
    for (const auto& [gas, u] : result.usage) {
        result.lines.push_back(bailoutGasLine(*gas, u, scenario));
    }
    return result;
}

} // namespace kb::analysis

// The bailout planner: if the loop fails at depth, which open-circuit gases
// does the ascent need, how many litres of each, and is what the diver carries
// enough (or, when nothing is carried, which standard gases and tanks would do).
#pragma once

#include <chrono>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "analysis/bailout/ascent_simulation.h"
#include "analysis/bailout/gas_keyed_map.h"
#include "analysis/bailout/tank_spec.h"
#include "analysis/deco/deco_planner.h"
#include "analysis/deco/gradient_factors.h"
#include "analysis/deco/tissue_state.h"
#include "data/models/dive.h"

namespace kb::analysis {

/// The bailout use of one gas.
struct GasUsage {
    double litresNeeded = 0;
    /// Carried-tank scenario only: what the diver carries of this gas (0 when
    /// the ascent needs a gas that is not carried).
    std::optional<double> litresAvailable;
    /// Standard-gas scenario only; absent when no catalogue tank fits.
    std::optional<TankRecommendation> recommendation;
};

enum class BailoutScenario { tanksDefined, gueStandards };

enum class BailoutVerdict { sufficient, partialShortfall, insufficient };

struct BailoutResult {
    BailoutScenario scenario = BailoutScenario::gueStandards;
    std::chrono::seconds ascentDuration{0};
    std::vector<AscentStop> stops;
    GasKeyedMap<GasUsage> usage;
    BailoutVerdict verdict = BailoutVerdict::sufficient;
    /// The header line, then one line per entry of `usage`.
    std::vector<std::string> lines;
};

/// The header line of a result: "Bottom " + gasMixName + " @ " + depth with
/// no decimals + " m · PPO2 " + ppO2 with two decimals + " · ρ " + density
/// (g/L) with one decimal + " g/L", at an ambient pressure of depth/10 + 1.013 bar.
[[nodiscard]] std::string bailoutHeaderLine(const model::DiveGasMix& bottom, double depthM);

/// The result line of one gas: its name and litres needed (whole litres,
/// halves away from zero), then for carried tanks the shortfall
/// ("Tx18/45 needs 2276 L, 1136 L short") or the spare ("… ✓ (+…L available)"), and for
/// standard gases the recommended tanks ("… → 2× AL80 @ 181 bar") or
/// "… → no suitable tank in catalogue".
[[nodiscard]] std::string bailoutGasLine(const model::DiveGasMix& gas, const GasUsage& usage, BailoutScenario scenario);

/// Plans the open-circuit bailout ascent from `ascentStartDepthMeters`, with
/// the gases chosen for `bottomDepthMeters`, from `tissues`.
///
/// With carried gases (one entry per cylinder; `litresAvailable` holds each
/// one's water capacity × fill pressure) the ascent uses them, leanest first,
/// with the resolved bottom mix put in front when the leanest is too rich for
/// the bottom depth (or none of them has oxygen; a carried cylinder of that
/// mix moves to the front instead); the verdict compares need
/// with what is carried. With nothing carried the standard gases are used
/// (standardBailoutGases), travel gases and oxygen are added while a gas
/// needs more than the largest catalogue tank holds (each mix once: the
/// bottom trimix 21/35 counts as Tx21/35), gases other than the leanest
/// needing under 200 L are dropped unless the ascent without them takes
/// another gas past the largest tank, and every gas gets a tank
/// recommendation. Either way the ascent has a breathable gas at every depth
/// where one can be had: the standard gases that the list needs for it are
/// added (breathableCover; a carried list then reads short of them), the
/// drop keeps the small gases the ascent needs for it, and a leg that still
/// ends on a gas hypoxic there gets a dropped or standard gas that serves it.
/// A bottom gas breathable at the surface needs none of this. Every
/// simulated ascent is planAscent's: a no-stop leg on a hypoxic first gas
/// gives way to the planned ascent on a richer one.
/// `bottomMix` may be null. Gases without oxygen are never breathed.
/// Throws std::invalid_argument only where simulateAscent does.
[[nodiscard]] BailoutResult planBailout(const AscentRates& rates, const std::vector<TankSpec>& tankCatalogue,
                                        const GradientFactors& gf, bool gueDiluentConfig, double bottomDepthMeters,
                                        double ascentStartDepthMeters, const model::DiveGasMixPtr& bottomMix,
                                        const SacRates& sac, const TissueState& tissues,
                                        const std::vector<model::DiveGasMixPtr>& carriedGases,
                                        const GasKeyedMap<double>& litresAvailable);

/// As above, with the rates (m/min), the gradient factors (percent), the
/// breathing rates (L/min) and the tissue lists (16 pressures in bar each)
/// passed one by one. Throws std::invalid_argument as above, and for a tissue
/// list that does not hold 16 values.
[[nodiscard]] BailoutResult planBailout(int fastAscentRate, int slowAscentRate,
                                        const std::vector<TankSpec>& tankCatalogue, int gfHigh, int gfLow,
                                        bool gueDiluentConfig, double bottomDepthMeters, double ascentStartDepthMeters,
                                        const model::DiveGasMixPtr& bottomMix, int sacBottom, int sacDeco,
                                        std::span<const double> heTissues, std::span<const double> n2Tissues,
                                        const std::vector<model::DiveGasMixPtr>& carriedGases,
                                        const GasKeyedMap<double>& litresAvailable);

} // namespace kb::analysis

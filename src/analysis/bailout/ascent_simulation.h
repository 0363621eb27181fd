// One simulated open-circuit ascent: the deco plan turned into legs with the
// litres breathed on each, and the litres per gas.
#pragma once

#include <chrono>
#include <optional>
#include <span>
#include <vector>

#include "analysis/bailout/gas_keyed_map.h"
#include "analysis/deco/deco_planner.h"
#include "analysis/deco/gradient_factors.h"
#include "analysis/deco/tissue_state.h"
#include "data/models/dive.h"

namespace kb::analysis {

/// One leg of an ascent or a planned profile. Equal depths mean time spent at
/// that depth.
struct AscentStop {
    double fromDepthM = 0;
    double toDepthM = 0;
    std::chrono::seconds duration{0};
    model::DiveGasMixPtr gas;
    double litres = 0; ///< surface-equivalent litres breathed on the leg
    /// Set only on closed-circuit legs of a planned dive; never by the bailout planner.
    std::optional<double> setpointBar;
};

struct AscentPlan {
    std::vector<AscentStop> stops;
    std::chrono::seconds totalDuration{0};
    /// Litres per gas, in the order each gas is first breathed.
    GasKeyedMap<double> litresPerGas;
};

/// Breathing rates of a bailout ascent at the surface, L/min.
struct SacRates {
    int bottom = 0; ///< until the first stop
    int deco = 0; ///< from the first stop on
};

/// Simulates an open-circuit ascent from `startDepthMeters` on `gases`, from
/// `tissues`: the legs of planDeco (open circuit, default last stop) with
/// their litres at `sac.bottom` L/min until the first leg at one depth and
/// `sac.deco` from then on, each at the leg's mean ambient pressure
/// (from + to) / 20 + 1.013 bar. When no stop is needed, one leg to the
/// surface at `rates.slow` on the first gas of the list, judged as flown
/// (planAscent): when it would surface above its ceiling, or on a gas that is
/// hypoxic there while the list holds one that is not, the ascent is planned
/// and makes a stop of a minute at least at the last stop depth where it
/// would wait nowhere. Gases without oxygen
/// are never breathed; with no usable gas at all the plan is empty.
/// Throws std::invalid_argument where planDeco does, and for a NaN start depth.
[[nodiscard]] AscentPlan simulateAscent(const AscentRates& rates, const std::vector<model::DiveGasMixPtr>& gases,
                                        const GradientFactors& gf, const TissueState& tissues, double startDepthMeters,
                                        const SacRates& sac);

/// As above, with the rates, the gradient factors (percent), the tissue lists
/// (16 pressures in bar each) and the breathing rates passed one by one.
/// Throws std::invalid_argument as above, and for a tissue list that does not
/// hold 16 values.
[[nodiscard]] AscentPlan simulateAscent(int fastAscentRate, int slowAscentRate,
                                        const std::vector<model::DiveGasMixPtr>& gases, int gfHigh, int gfLow,
                                        std::span<const double> heTissues, double startDepthMeters,
                                        std::span<const double> n2Tissues, int sacBottom, int sacDeco);

} // namespace kb::analysis

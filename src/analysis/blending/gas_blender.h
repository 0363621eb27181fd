// Partial-pressure blending: which amounts of helium, oxygen and a top-off
// gas turn the content of a cylinder into a target mix at a target pressure,
// what each step reads on the gauge, what it costs and whether part of the
// content has to be drained first. Pure functions; the blend screen calls
// planBlend on every edit.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace kb::analysis {

/// Gas law constant in L·bar/(mol·K), the value the blend figures are based on.
inline constexpr double kBlendGasConstant = 0.08314;

/// A cylinder's content, or a target. Pressures are gauge readings in bar
/// (no atmosphere added), the volume is the water volume in litres.
struct CylinderState {
    double o2Percent = 0;
    double hePercent = 0;
    double pressureBar = 0;
    double waterVolumeL = 0;

    [[nodiscard]] double fN2() const { return (100.0 - o2Percent - hePercent) / 100.0; }
};

/// A gas that can be added: pure oxygen is 100/0, pure helium 0/100.
struct FillSource {
    double o2Percent = 0;
    double hePercent = 0;
};

enum class FillSequence { heThenO2ThenTopoff, o2ThenHeThenTopoff, o2ThenTopoffThenHe };

struct BlendPrices {
    double o2PerLitre = 0;
    double hePerLitre = 0;
    double topoffFlatFee = 0; ///< charged once when any top-off gas is added
};

enum class BlendStepKind { addHe, addO2, addTopoff, drain };

struct BlendStep {
    BlendStepKind kind = BlendStepKind::addHe;
    double pressureAddedBar = 0; ///< negative for a drain
    double pressureAfterBar = 0; ///< gauge at the fill temperature after the step
    FillSource source; ///< the gas added; for a drain the drained mix
};

/// Litres are litres of gas at 1 bar and the fill temperature.
struct BlendCost {
    double o2Litres = 0;
    double heLitres = 0;
    double topoffLitres = 0;
    double o2Cost = 0;
    double heCost = 0;
    double topoffFee = 0;
};

enum class BlendError { impossible };

struct BlendResult {
    std::vector<BlendStep> steps; ///< in fill order, a drain first
    /// The mix the planned steps end with (the target's when the fill
    /// reaches it); the current cylinder's mix when the blend is impossible.
    double finalO2Percent = 0;
    double finalHePercent = 0;
    /// Gauge at the fill temperature after the last step (the hot fill
    /// pressure); the current pressure when the blend is impossible.
    double finalPressureBar = 0;
    BlendCost cost;
    std::optional<double> drainToBar;
    /// All three present only when the temperatures differ by more than 0.1 K;
    /// the settled pressure is the target pressure.
    std::optional<double> settledPressureBar;
    std::optional<double> settledTempK;
    std::optional<double> fillTempK;
    std::optional<BlendError> error;
    std::optional<std::string> message; ///< present with the error
};

/// Moles of a mix in a cylinder at a gauge pressure. `realGas` selects the
/// van der Waals equation (solved for the molar volume by Newton's method),
/// otherwise the ideal gas law. A pressure of 0 or less gives 0.
[[nodiscard]] double molesForGauge(bool realGas, double fHe, double fO2, double pressureBar, double tempK,
                                   double waterVolumeL);

/// Gauge pressure of an amount of a mix. No gas or no volume gives 0; with
/// real gas a molar volume at or below the mix's co-volume reads 1,000,000 bar.
[[nodiscard]] double gaugeForMoles(bool realGas, double fHe, double fO2, double moles, double tempK,
                                   double waterVolumeL);

/// Plans the fill of `current` to `target` (its O2, He and pressure; the
/// current cylinder's water volume is used for both). The target pressure is
/// meant at `settledTempK`, the fill happens at `fillTempK` (kelvin). When
/// the current content holds too much of a gas, the plan starts with a drain
/// to the largest pressure that still works. An unreachable target comes
/// back with `error` and `message`; nothing is thrown.
[[nodiscard]] BlendResult planBlend(const CylinderState& current, const BlendPrices& prices, FillSequence sequence,
                                    const CylinderState& target, const FillSource& topoff, bool realGas,
                                    double settledTempK, double fillTempK);

} // namespace kb::analysis

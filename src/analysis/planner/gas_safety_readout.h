// The one-line safety judgement of a plan gas the gas and segment editors
// show: where it may be breathed (MOD), how narcotic it is (END), its
// open-circuit ppO2 at a depth, whether it is hypoxic, and at most one warning.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "data/models/dive_plan_gas.h"

namespace kb::analysis {

/// Colours of the read-out, ARGB.
inline constexpr std::uint32_t kGasSafetyDanger = 0xFFE74C3C;
inline constexpr std::uint32_t kGasSafetyWarning = 0xFFF39C12;
inline constexpr std::uint32_t kGasSafetyFine = 0xFF4ADE80;

struct GasSafetyReadout {
    std::string text;
    std::uint32_t colour = 0; ///< ARGB
    bool danger = false;
    bool warning = false;

    bool operator==(const GasSafetyReadout&) const = default;
};

/// Whether the read-out of `gas` carries "hypoxic — not safe near surface":
/// under 18 % oxygen.
[[nodiscard]] bool isHypoxicMix(const model::DivePlanGas& gas);

/// The read-out of `gas`, judged at `depthM` when one is given. With no
/// depth and no warning the colour is `defaultColour`. None for a gas
/// without oxygen: there is nothing to judge.
[[nodiscard]] std::optional<GasSafetyReadout>
computeGasSafetyReadout(const model::DivePlanGas& gas, std::optional<double> depthM, std::uint32_t defaultColour);

} // namespace kb::analysis

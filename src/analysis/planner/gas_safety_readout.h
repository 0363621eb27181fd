// The one-line safety judgement of a plan gas the gas and segment editors
// show: where it may be breathed (MOD), how narcotic it is (END), its
// open-circuit ppO2 at a depth, whether it is hypoxic, and at most one warning.
#pragma once

#include <cstdint>
#include <optional>
#include <cstddef>
#include <string>
#include <vector>

#include "data/models/dive_plan_gas.h"
#include "data/models/dive_plan_segment.h"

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

/// Whether `gas`, breathed open circuit at the surface (1.013 bar), carries
/// less than kHypoxicPpo2Bar: the one limit the planner chooses its gases by
/// and the stop ladder paints rows red by (15 % oxygen and less). The
/// read-out's hypoxia note is a caution of its own, for any gas under 18 %
/// oxygen (Tx16/50 and Tx17/50 carry it; the planner may still fly them to
/// the surface).
[[nodiscard]] bool isHypoxicMix(const model::DivePlanGas& gas);

/// The depth (m) at which segment `index` of `segments` is first breathed:
/// its own depth, but for a segment of 0 minutes, which only switches gas,
/// the depth the diver is at when it does (the level before it, or the first
/// segment's depth, which the descent reaches whatever its minutes). The
/// segment's gas is then breathed there and on the way to the next level.
/// None for an index outside the list.
[[nodiscard]] std::optional<double> segmentBreathingDepth(const std::vector<model::DivePlanSegment>& segments,
                                                          std::size_t index);

/// The deepest depth (m) at which gas `gasIndex` is breathed in the bottom
/// phase as it is flown: the descent on the first segment's gas to its depth,
/// every level with minutes on it, every switch to it where the diver is, and
/// every transit down, which breathes the gas of the level it leaves until
/// the new level is reached. None when the gas is never breathed there.
[[nodiscard]] std::optional<double> deepestBreathingDepth(const std::vector<model::DivePlanSegment>& segments,
                                                          int gasIndex);

/// The read-out of `gas`, judged at `depthM` when one is given. With no
/// depth and no warning the colour is `defaultColour`. None for a gas
/// without oxygen: there is nothing to judge.
[[nodiscard]] std::optional<GasSafetyReadout>
computeGasSafetyReadout(const model::DivePlanGas& gas, std::optional<double> depthM, std::uint32_t defaultColour);

} // namespace kb::analysis

// A dive plan's own overrides of the planner settings. Every field is
// optional: an absent one means the planner setting of the same meaning
// applies.
#pragma once

#include <memory>
#include <optional>

#include "util/json.h"

namespace kb::model {

struct DivePlanSettings;
/// Plan settings are compared by identity, so they travel as shared handles.
using DivePlanSettingsPtr = std::shared_ptr<const DivePlanSettings>;

/// The arguments of DivePlanSettings::copyWith, for designated initialisers:
/// `settings.copyWith({.gfLow = 40})`. A field left empty keeps the current
/// override; there is no way to clear one through a copy. The ascent and
/// descent rates have no entry: a copy always carries them over.
struct DivePlanSettingsChanges {
    std::optional<int> gfLow{};
    std::optional<int> gfHigh{};
    std::optional<int> vpmbConservatism{};
    std::optional<bool> useVpmb{};
    std::optional<double> bottomSetpoint{};
    std::optional<double> ascentSetpoint{};
    std::optional<double> decoSetpoint{};
    std::optional<double> lastStopDepthMeters{};
    std::optional<int> ocSac{};
    std::optional<double> decoSwitchDepthMeters{};
};

/// Without value equality: two settings objects are the same settings only
/// when they are the same object (operator== is deleted so that a value
/// comparison cannot compile by accident).
struct DivePlanSettings {
    std::optional<int> gfLow; ///< percent
    std::optional<int> gfHigh; ///< percent
    std::optional<int> vpmbConservatism; ///< 0..4
    std::optional<bool> useVpmb;
    std::optional<int> ascentRate; ///< m/min
    std::optional<int> descentRate; ///< m/min
    std::optional<double> bottomSetpoint; ///< bar
    /// Setpoint (bar) of the descent and of the transits between segments.
    std::optional<double> ascentSetpoint;
    std::optional<double> decoSetpoint; ///< bar
    std::optional<double> lastStopDepthMeters; ///< m
    std::optional<int> ocSac; ///< L/min at the surface
    std::optional<double> decoSwitchDepthMeters; ///< m, where the deco setpoint starts

    bool operator==(const DivePlanSettings&) const = delete;

    /// Only the overrides that are set, keys in the order gfLo, gfHi, vpmb,
    /// useVpmb, asc, des, spBot, spAsc, spDec, last, ocSac, spSwM; no
    /// override at all gives an empty object. Throws std::invalid_argument
    /// for a non-finite float override.
    [[nodiscard]] util::Json toJson() const;
    /// Every key optional; a missing key or JSON null leaves the override
    /// absent. Present values must have their kind: integers for gfLo, gfHi,
    /// vpmb, asc, des and ocSac (20.0 is refused), a boolean for useVpmb, any
    /// number for the others. Throws util::JsonShapeError.
    [[nodiscard]] static DivePlanSettingsPtr fromJson(const util::Json& object);

    /// New settings with every given change applied and every other field,
    /// the ascent and descent rates always among them, copied.
    [[nodiscard]] DivePlanSettingsPtr copyWith(const DivePlanSettingsChanges& changes) const;
};

} // namespace kb::model

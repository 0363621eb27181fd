// The circuit a dive plan is made for, kept in the plan store by its name.
#pragma once

#include <optional>
#include <string_view>

namespace kb::model {

/// Closed circuit (a loop held at a setpoint, diluent gases) or open circuit.
enum class DivePlanMode { cc, oc };

/// The stored name: "cc" or "oc".
[[nodiscard]] std::string_view divePlanModeName(DivePlanMode mode);

/// The mode whose name is exactly `name`, or none: a stored text naming no
/// mode is an error the plan store reports, so there is no fallback here.
[[nodiscard]] std::optional<DivePlanMode> divePlanModeFromName(std::string_view name);

} // namespace kb::model

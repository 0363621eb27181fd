// The switchable traces of the dive profile chart. The settings keep the set
// of visible traces as a list of these names, so the names are a stored form
// and must not change.
#pragma once

#include <optional>
#include <string_view>

namespace kb::model {

enum class TraceType : int {
    ppo2,
    setpoint,
    deco,
    cells,
    tanks,
    gasChanges,
    density,
    end,
    gf99,
    ceiling,
    waterTemp,
};

/// Every trace, in declaration order (the order of the trace toggle bar).
inline constexpr TraceType kAllTraceTypes[] = {
    TraceType::ppo2,  TraceType::setpoint,   TraceType::deco,      TraceType::cells,
    TraceType::tanks, TraceType::gasChanges, TraceType::density,   TraceType::end,
    TraceType::gf99,  TraceType::ceiling,    TraceType::waterTemp,
};

/// The stored name ("ppo2", "gasChanges", "waterTemp", ...).
[[nodiscard]] std::string_view traceTypeName(TraceType trace);
/// The trace whose stored name equals `name` exactly; none for any other text.
[[nodiscard]] std::optional<TraceType> traceTypeFromName(std::string_view name);

} // namespace kb::model

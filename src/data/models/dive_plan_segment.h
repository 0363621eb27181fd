// One planned segment of a dive plan: go to a depth and stay there.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>

#include "util/json.h"

namespace kb::model {

/// Compares by value: depths and setpoints numerically (a NaN depth never
/// equals anything), two absent setpoints are equal.
struct DivePlanSegment {
    double depthMeters = 0;
    /// Whole minutes at the depth; 0 makes the segment a gas switch only.
    int durationMinutes = 0;
    /// Position of the segment's gas in the plan's gas list (not checked here).
    int gasMixIndex = 0;
    /// Closed-circuit setpoint (bar) of this segment; none means the plan's
    /// bottom setpoint.
    std::optional<double> setpoint;

    bool operator==(const DivePlanSegment&) const = default;

    /// {"d":45.0,"t":20,"g":0} plus "sp" only when a setpoint is set.
    /// Throws std::invalid_argument for a non-finite depth or setpoint.
    [[nodiscard]] util::Json toJson() const;
    /// Requires "d" (any number), "t" and "g" (JSON integers); "sp" may be
    /// missing or null, else a number. Throws util::JsonShapeError.
    [[nodiscard]] static DivePlanSegment fromJson(const util::Json& object);

    [[nodiscard]] std::size_t hash() const noexcept;
};

} // namespace kb::model

template <>
struct std::hash<kb::model::DivePlanSegment> {
    std::size_t operator()(const kb::model::DivePlanSegment& s) const noexcept { return s.hash(); }
};

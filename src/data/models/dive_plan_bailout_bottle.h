// One bailout cylinder a diver carries on a planned dive.
#pragma once

#include <cstddef>
#include <functional>

#include "util/json.h"

namespace kb::model {

/// Compares by value, the capacity numerically (NaN never equal).
struct DivePlanBailoutBottle {
    /// Position of the bottle's gas in the plan's gas list (not checked here).
    int gasMixIndex = 0;
    double capacityL = 0; ///< water capacity, litres
    int pressureBar = 0; ///< fill pressure, bar

    bool operator==(const DivePlanBailoutBottle&) const = default;

    /// {"g":..,"wc":11.1,"fp":..}. Throws std::invalid_argument for a
    /// non-finite capacity.
    [[nodiscard]] util::Json toJson() const;
    /// Requires "g" and "fp" as JSON integers and "wc" as any number.
    /// Throws util::JsonShapeError.
    [[nodiscard]] static DivePlanBailoutBottle fromJson(const util::Json& object);

    [[nodiscard]] std::size_t hash() const noexcept;
};

} // namespace kb::model

template <>
struct std::hash<kb::model::DivePlanBailoutBottle> {
    std::size_t operator()(const kb::model::DivePlanBailoutBottle& b) const noexcept { return b.hash(); }
};

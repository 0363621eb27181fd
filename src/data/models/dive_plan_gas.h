// One gas of a dive plan. The plan's segments and bailout bottles refer to
// gases by their position in the plan's gas list.
#pragma once

#include <cstddef>
#include <functional>

#include "util/json.h"

namespace kb::model {

/// Compares by value, unlike the gas of a dive (DiveGasMix).
struct DivePlanGas {
    int o2 = 0; ///< oxygen, whole percent
    int he = 0; ///< helium, whole percent
    bool dil = false; ///< a closed-circuit diluent

    bool operator==(const DivePlanGas&) const = default;

    /// {"o2":..,"he":..,"dil":..}: the same object as a dive gas mix writes.
    [[nodiscard]] util::Json toJson() const;
    /// Requires "o2" and "he" as JSON integers and "dil" as a boolean.
    /// Throws util::JsonShapeError.
    [[nodiscard]] static DivePlanGas fromJson(const util::Json& object);

    /// Combines the fields in declaration order.
    [[nodiscard]] std::size_t hash() const noexcept;
};

} // namespace kb::model

template <>
struct std::hash<kb::model::DivePlanGas> {
    std::size_t operator()(const kb::model::DivePlanGas& gas) const noexcept { return gas.hash(); }
};

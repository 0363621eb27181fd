// One weight a diver carried on a dive, an item of the annotation's weight
// list.
#pragma once

#include <string>

#include "util/json.h"

namespace kb::model {

/// Compares by value: kilograms as doubles (NaN never equal) and the
/// description case-sensitively.
struct Weight {
    double weightKg = 0;
    std::string description; ///< never absent, may be empty

    bool operator==(const Weight&) const = default;

    /// {"weight_kg":2.0,"description":"belt"} in this order. Throws
    /// std::invalid_argument for a non-finite weight (no JSON form).
    [[nodiscard]] util::Json toJson() const;
    /// Requires an object whose "weight_kg" is a number (integer or not);
    /// "description" may be missing or null (empty text) but any other
    /// non-string is refused. Throws util::JsonShapeError.
    [[nodiscard]] static Weight fromJson(const util::Json& object);
    /// Diagnostic text: Weight(2.0kg, "belt").
    [[nodiscard]] std::string toString() const;
};

} // namespace kb::model

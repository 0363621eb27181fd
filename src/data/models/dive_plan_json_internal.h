// Readers shared by the JSON forms of the dive plan records.
#pragma once

#include <cmath>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "util/json.h"

namespace kb::model::detail {

/// A required JSON integer member that fits an int.
[[nodiscard]] inline int requirePlanInt(const util::Json& object, std::string_view key)
{
    const std::int64_t v = util::requireInt(object, key);
    if (v < INT32_MIN || v > INT32_MAX)
        throw util::JsonShapeError("Key \"" + std::string(key) + "\" is out of range");
    return static_cast<int>(v);
}

/// The member `key` of a JSON object, or null when it is missing or JSON null.
[[nodiscard]] inline const util::Json* optionalMember(const util::Json& object, std::string_view key)
{
    const auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return nullptr;
    return &*it;
}

/// A JSON object, or a shape error naming what was expected.
inline void requireObject(const util::Json& value, std::string_view what)
{
    if (!value.is_object())
        throw util::JsonShapeError(std::string(what) + " must be a JSON object, got " + value.type_name());
}

/// A float field as a JSON number written with its fraction; NaN and infinity
/// have no JSON form, so they fail when the object is built rather than later
/// inside the writer.
[[nodiscard]] inline util::Json finiteJsonDouble(double value)
{
    if (!std::isfinite(value))
        throw std::invalid_argument("A non-finite number has no JSON form");
    return util::jsonDouble(value);
}

/// Combines a field hash into a running record hash, in field order.
inline void hashCombine(std::size_t& seed, std::size_t value)
{
    seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
}

} // namespace kb::model::detail

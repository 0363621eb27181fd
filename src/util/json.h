// Compact, key-ordered JSON as stored in text columns and preferences:
// doubles in their shortest round-trip form with ".0", integers as integers.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace kb::util {

using Json = nlohmann::ordered_json;

/// A JSON text or value that does not have the shape a reader requires.
class JsonShapeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// The deepest nesting of arrays and objects a stored JSON text may have.
/// Nothing the program stores comes near it; a deeper text is refused before
/// any value is built, so no reader, copy or writer can run out of stack on it.
inline constexpr int kMaxJsonDepth = 64;

/// Compact text: no spaces, keys in insertion order, UTF-8 kept as is,
/// doubles through shortestDouble. Throws std::invalid_argument for a
/// non-finite double and for a value nested deeper than kMaxJsonDepth.
[[nodiscard]] std::string toCompactJson(const Json& value);

/// Parses a JSON text: the one JSON reader of the program. Throws
/// JsonShapeError on malformed text and on a text nested deeper than
/// kMaxJsonDepth.
[[nodiscard]] Json parseJson(std::string_view text);

/// Strict typed readers of an object member; each throws JsonShapeError
/// naming the key when it is missing or of another type.
[[nodiscard]] const Json& requireMember(const Json& object, std::string_view key);
/// A JSON integer (20.0 is refused).
[[nodiscard]] std::int64_t requireInt(const Json& object, std::string_view key);
/// Any JSON number, widened to double.
[[nodiscard]] double requireDouble(const Json& object, std::string_view key);
[[nodiscard]] std::string requireString(const Json& object, std::string_view key);
[[nodiscard]] bool requireBool(const Json& object, std::string_view key);

/// A double as a JSON value that toCompactJson writes with its ".0".
[[nodiscard]] inline Json jsonDouble(double value) { return Json(value); }

} // namespace kb::util

// Measured values of the Subsurface storage files: a number glued to its unit
// (12.3m, 200.0bar, 180bar:1) and times written m:ss or h:mm:ss. Every
// malformed text reads as none; nothing here throws.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace kb::subsurface {

struct PressureLexeme {
    double bar = 0; ///< the pressure in bar
    std::optional<std::int64_t> sensor; ///< the sensor index written after a colon
};

/// "12.3m" -> 12.3 metres; none unless the text ends in "m" after a finite
/// decimal number ("12.3ft", "m" and "" give none).
[[nodiscard]] std::optional<double> parseLengthMeters(std::string_view text);

/// "m:s" or "h:m:s" in seconds, each part a signed decimal integer not held to
/// its usual range ("1:75" is 135 s). Any other shape, a unit after the
/// seconds, or a total outside 64 bits gives none.
[[nodiscard]] std::optional<std::int64_t> parseTimeSeconds(std::string_view text);

/// "200.0bar" -> 200 bar; "180bar:1" -> 180 bar on sensor 1. The number before
/// the first "bar" must be finite, and after "bar" only nothing or ":" and a
/// decimal integer may follow.
[[nodiscard]] std::optional<PressureLexeme> parsePressureBar(std::string_view text);

} // namespace kb::subsurface

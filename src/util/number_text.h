// Number <-> text conversions whose exact output is read back by other
// devices or compared byte for byte: never printf, std::to_string or a
// locale-dependent formatter for these.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kb::util {

/// Shortest text that reads back to the same double, as stored JSON wants it:
/// "0.0", "-0.0", "200.0", "1.3"; plain decimal for 1e-6 <= |x| < 1e21,
/// otherwise an unpadded exponent ("1e-7", "1e+21").
/// Throws std::invalid_argument for NaN and infinity (no JSON form).
[[nodiscard]] std::string shortestDouble(double value);

/// `value` with exactly `decimals` digits after the point (none and no point
/// when 0), rounding the exact binary value with ties away from zero:
/// 0.25 -> "0.3", 0.35 -> "0.3", 40.5 with 0 decimals -> "41".
/// Negative results that round to zero keep no sign ("-0.04" at one decimal
/// gives "0.0"). NaN gives "NaN", infinities "Infinity" / "-Infinity".
/// Throws std::invalid_argument for `decimals` outside 0..1099.
[[nodiscard]] std::string fixedDecimals(double value, int decimals);

/// fixedDecimals, but a value below `limit` never reads as the limit: 0.157
/// against 0.16 reads "0.15", not "0.16", so a figure coloured for crossing
/// a limit reads across it.
[[nodiscard]] std::string figureBelowLimit(double value, double limit, int decimals);
/// fixedDecimals, but a value above `limit` never reads as the limit: 1.603
/// against 1.6 reads "1.61", not "1.60".
[[nodiscard]] std::string figureAboveLimit(double value, double limit, int decimals);

/// Rounds halves away from zero. Throws std::invalid_argument for NaN,
/// infinity or a value outside the int64 range.
[[nodiscard]] std::int64_t roundHalfAway(double value);

/// True when `value` is finite and fits an int64 after rounding.
[[nodiscard]] bool fitsInt64(double value);

struct ParseNumberOptions {
    bool commaAsDecimal = false; ///< accept "," as the decimal separator
    bool allowPlus = false; ///< accept one leading "+" (typed by a person)
};

/// Locale-free parse of a finite decimal number after trimming ASCII
/// whitespace. Refuses empty text, trailing characters, "nan", "inf" and
/// values that overflow a double.
[[nodiscard]] std::optional<double> parseFiniteDouble(std::string_view text, ParseNumberOptions options = {});

/// Locale-free parse of a whole decimal integer after trimming whitespace.
[[nodiscard]] std::optional<std::int64_t> parseInt64(std::string_view text, bool allowPlus = false);

/// ASCII whitespace trim.
[[nodiscard]] std::string_view trimAscii(std::string_view text);

} // namespace kb::util

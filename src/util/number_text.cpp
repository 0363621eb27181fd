#include "util/number_text.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <system_error>

namespace kb::util {

std::string shortestDouble(double value)
{
    if (!std::isfinite(value))
        throw std::invalid_argument("A non-finite number has no JSON form");
    if (value == 0.0)
        return std::signbit(value) ? "-0.0" : "0.0";

    // The shortest digits that read back to the same double come from the
    // scientific form. The fixed form is no substitute: above 2^53 it writes
    // every digit of the exact binary value (99999999999999984 instead of
    // 99999999999999980), which is longer than needed and differs from what
    // other readers of the stored text write.
    std::array<char, 64> buf{};
    auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), value, std::chars_format::scientific);
    if (ec != std::errc())
        throw std::runtime_error("number formatting failed");
    const std::string_view text(buf.data(), static_cast<std::size_t>(end - buf.data()));
    const auto e = text.find('e');
    const std::string_view mantissa = text.substr(0, e);
    const char sign = text[e + 1];
    std::string_view exponentDigits = text.substr(e + 2);
    while (exponentDigits.size() > 1 && exponentDigits.front() == '0')
        exponentDigits.remove_prefix(1);

    const double magnitude = std::fabs(value);
    if (magnitude < 1e-6 || magnitude >= 1e21)
        // to_chars writes "1e-07"; the stored form has no exponent padding.
        return std::string(mantissa) + "e" + sign + std::string(exponentDigits);

    // Plain decimal: the shortest digits, then zeros up to the point.
    std::string digits;
    for (const char c : mantissa)
        if (c >= '0' && c <= '9')
            digits += c;
    int exponent = 0;
    for (const char c : exponentDigits)
        exponent = exponent * 10 + (c - '0');
    if (sign == '-')
        exponent = -exponent;

    std::string out = value < 0 ? "-" : "";
    const int integerDigits = exponent + 1;
    if (integerDigits <= 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-integerDigits), '0');
        out += digits;
    } else if (static_cast<std::size_t>(integerDigits) >= digits.size()) {
        out += digits;
        out.append(static_cast<std::size_t>(integerDigits) - digits.size(), '0');
        out += ".0";
    } else {
        out += digits.substr(0, static_cast<std::size_t>(integerDigits));
        out += '.';
        out += digits.substr(static_cast<std::size_t>(integerDigits));
    }
    return out;
}

namespace {

// Adds one unit in the last place of a digit string ("0.99" -> "1.00").
std::string incrementDigits(std::string digits)
{
    for (auto i = static_cast<std::ptrdiff_t>(digits.size()) - 1; i >= 0; --i) {
        char& c = digits[static_cast<std::size_t>(i)];
        if (c == '.')
            continue;
        if (c == '9') {
            c = '0';
            continue;
        }
        ++c;
        return digits;
    }
    return "1" + digits;
}

} // namespace

std::string fixedDecimals(double value, int decimals)
{
    // The exact decimal expansion of a double has at most 1074 fractional
    // digits, so this many digits hold the exact value and rounding the
    // digit string rounds the exact binary value.
    constexpr int exactDigits = 1100;
    if (decimals < 0)
        throw std::invalid_argument("decimals must not be negative");
    // The digit after the kept ones must lie inside the expansion.
    if (decimals >= exactDigits)
        throw std::invalid_argument("decimals must be below 1100");
    if (std::isnan(value))
        return "NaN";
    if (std::isinf(value))
        return value > 0 ? "Infinity" : "-Infinity";

    static thread_local std::array<char, 1500> buf{};
    const bool negative = std::signbit(value);
    const double magnitude = std::fabs(value);
    auto [end, ec] =
        std::to_chars(buf.data(), buf.data() + buf.size(), magnitude, std::chars_format::fixed, exactDigits);
    if (ec != std::errc())
        throw std::runtime_error("number formatting failed");
    std::string exact(buf.data(), end);
    const auto point = exact.find('.');
    std::string kept =
        decimals == 0 ? exact.substr(0, point) : exact.substr(0, point + 1 + static_cast<std::size_t>(decimals));
    const char next = exact[point + 1 + static_cast<std::size_t>(decimals)];
    if (next >= '5')
        kept = incrementDigits(kept);

    bool allZero = true;
    for (char c : kept)
        if (c != '0' && c != '.')
            allZero = false;
    return (negative && !allZero) ? "-" + kept : kept;
}

bool fitsInt64(double value)
{
    if (!std::isfinite(value))
        return false;
    const double r = std::round(value);
    // 2^63 is exactly representable; every double below it fits.
    return r >= -9223372036854775808.0 && r < 9223372036854775808.0;
}

std::string figureBelowLimit(double value, double limit, int decimals)
{
    std::string text = fixedDecimals(value, decimals);
    if (value < limit && text == fixedDecimals(limit, decimals))
        text = fixedDecimals(limit - std::pow(10.0, -decimals), decimals);
    return text;
}

std::string figureAboveLimit(double value, double limit, int decimals)
{
    std::string text = fixedDecimals(value, decimals);
    if (value > limit && text == fixedDecimals(limit, decimals))
        text = fixedDecimals(limit + std::pow(10.0, -decimals), decimals);
    return text;
}

std::int64_t roundHalfAway(double value)
{
    if (!fitsInt64(value))
        throw std::invalid_argument("Cannot round a non-finite or out-of-range number to an integer");
    return static_cast<std::int64_t>(std::round(value));
}

std::string_view trimAscii(std::string_view text)
{
    const auto isSpace = [](char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
    };
    while (!text.empty() && isSpace(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isSpace(text.back()))
        text.remove_suffix(1);
    return text;
}

namespace {

// The power of ten of the leading non-zero digit of a decimal number text
// that from_chars has read whole ("0.05e-3" gives -5), saturated far beyond
// any double's range; none when the text holds no non-zero digit.
std::optional<std::int64_t> decimalMagnitude(std::string_view text)
{
    constexpr std::int64_t kFar = 1'000'000'000;
    std::size_t i = 0;
    if (i < text.size() && (text[i] == '-' || text[i] == '+'))
        ++i;
    std::int64_t digitCount = 0;
    std::optional<std::int64_t> integerDigits;
    std::optional<std::int64_t> firstNonZero;
    for (; i < text.size() && text[i] != 'e' && text[i] != 'E'; ++i) {
        if (text[i] == '.') {
            integerDigits = digitCount;
            continue;
        }
        if (!firstNonZero && text[i] != '0')
            firstNonZero = digitCount;
        ++digitCount;
    }
    if (!firstNonZero)
        return std::nullopt;
    std::int64_t exponent = 0;
    if (i < text.size()) {
        ++i;
        bool negative = false;
        if (i < text.size() && (text[i] == '-' || text[i] == '+'))
            negative = text[i++] == '-';
        for (; i < text.size(); ++i)
            exponent = std::min(kFar, exponent * 10 + (text[i] - '0'));
        if (negative)
            exponent = -exponent;
    }
    return integerDigits.value_or(digitCount) - 1 - *firstNonZero + exponent;
}

} // namespace

std::optional<double> parseFiniteDouble(std::string_view text, ParseNumberOptions options)
{
    text = trimAscii(text);
    if (options.allowPlus && !text.empty() && text.front() == '+')
        text.remove_prefix(1);
    if (text.empty())
        return std::nullopt;
    std::string copy(text);
    if (options.commaAsDecimal) {
        for (char& c : copy)
            if (c == ',')
                c = '.';
    }
    // from_chars would accept "inf", "nan" and hex forms: allow only digits,
    // one point, a sign and an exponent.
    for (char c : copy) {
        const bool ok = (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '+' || c == 'e' || c == 'E';
        if (!ok)
            return std::nullopt;
    }
    double value = 0;
    auto [ptr, ec] = std::from_chars(copy.data(), copy.data() + copy.size(), value, std::chars_format::general);
    if (ptr != copy.data() + copy.size())
        return std::nullopt;
    if (ec == std::errc::result_out_of_range) {
        // Too small for a double is still a number: it reads as zero. Too
        // large is refused, like infinity.
        const auto magnitude = decimalMagnitude(copy);
        if (!magnitude || *magnitude >= 0)
            return std::nullopt;
        return copy.front() == '-' ? -0.0 : 0.0;
    }
    if (ec != std::errc() || !std::isfinite(value))
        return std::nullopt;
    return value;
}

std::optional<std::int64_t> parseInt64(std::string_view text, bool allowPlus)
{
    text = trimAscii(text);
    if (allowPlus && !text.empty() && text.front() == '+')
        text.remove_prefix(1);
    if (text.empty())
        return std::nullopt;
    std::int64_t value = 0;
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 10);
    if (ec != std::errc() || ptr != text.data() + text.size())
        return std::nullopt;
    return value;
}

} // namespace kb::util

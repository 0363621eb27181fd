#include "util/number_text.h"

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

    const double magnitude = std::fabs(value);
    std::array<char, 64> buf{};
    if (magnitude >= 1e-6 && magnitude < 1e21) {
        auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), value, std::chars_format::fixed);
        if (ec != std::errc())
            throw std::runtime_error("number formatting failed");
        // Shortest round-trip digits in fixed form can differ from those in
        // general form; fixed with no precision gives the shortest digits
        // that round-trip, which is what we want.
        std::string text(buf.data(), end);
        if (text.find('.') == std::string::npos)
            text += ".0";
        return text;
    }
    auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), value, std::chars_format::scientific);
    if (ec != std::errc())
        throw std::runtime_error("number formatting failed");
    std::string text(buf.data(), end);
    // to_chars writes "1e-07"; the stored form has no exponent padding.
    const auto e = text.find('e');
    std::string mantissa = text.substr(0, e);
    char sign = text[e + 1];
    std::string digits = text.substr(e + 2);
    while (digits.size() > 1 && digits.front() == '0')
        digits.erase(digits.begin());
    return mantissa + "e" + sign + digits;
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
    auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), magnitude, std::chars_format::fixed, exactDigits);
    if (ec != std::errc())
        throw std::runtime_error("number formatting failed");
    std::string exact(buf.data(), end);
    const auto point = exact.find('.');
    std::string kept = decimals == 0 ? exact.substr(0, point) : exact.substr(0, point + 1 + static_cast<std::size_t>(decimals));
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

std::int64_t roundHalfAway(double value)
{
    if (!fitsInt64(value))
        throw std::invalid_argument("Cannot round a non-finite or out-of-range number to an integer");
    return static_cast<std::int64_t>(std::round(value));
}

std::string_view trimAscii(std::string_view text)
{
    const auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    while (!text.empty() && isSpace(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isSpace(text.back()))
        text.remove_suffix(1);
    return text;
}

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
    if (ec != std::errc() || ptr != copy.data() + copy.size() || !std::isfinite(value))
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

/*
 * Converts colours with double channels into 8-bit output and measures the contrast between them.
 * Both output formats round through to8Bit, so they agree on each channel, while contrastRatio
 * works on the unrounded values.
 */
#include "platform/theme/theme_color.h"

#include <algorithm>
#include <cmath>

namespace kb {

namespace {

double clampUnit(double v)
{
    // std::clamp would hand NaN back, since its comparisons with NaN are false, and to8Bit would
    // then convert NaN to int, which is undefined.
    if (std::isnan(v))
        return 1.0;
    return std::clamp(v, 0.0, 1.0);
}

double linearise(double c)
{
    // WCAG 2 sRGB transfer function.
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

} // namespace

ThemeColor ThemeColor::withOpacity(double opacity) const { return {r, g, b, clampUnit(opacity)}; }

int ThemeColor::to8Bit(double channel)
{
    // std::round rounds halves away from zero; the clamp keeps it in 0..255.
    return static_cast<int>(std::round(clampUnit(channel) * 255.0));
}

std::uint32_t ThemeColor::toArgb32() const
{
    // The casts come before the shifts because an opaque alpha, 255 << 24, does not fit a signed
    // 32-bit int.
    return (static_cast<std::uint32_t>(to8Bit(a)) << 24) | (static_cast<std::uint32_t>(to8Bit(r)) << 16) |
        (static_cast<std::uint32_t>(to8Bit(g)) << 8) | static_cast<std::uint32_t>(to8Bit(b));
}

std::string ThemeColor::toRgbHex() const
{
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(6);
    for (double channel : {r, g, b}) {
        const int v = to8Bit(channel);
        // A value of 74 gives 74 >> 4 = 4 and 74 & 0xF = 10, hence "4A".
        out += kDigits[v >> 4];
        out += kDigits[v & 0xF];
    }
    return out;
}

ThemeColor lerp(const ThemeColor& x, const ThemeColor& y, double t)
{
    const auto mix = [t](double p, double q) { return clampUnit(p * (1 - t) + q * t); };
    return {mix(x.r, y.r), mix(x.g, y.g), mix(x.b, y.b), mix(x.a, y.a)};
}

double relativeLuminance(const ThemeColor& c)
{
    return 0.2126 * linearise(c.r) + 0.7152 * linearise(c.g) + 0.0722 * linearise(c.b);
}

double contrastRatio(const ThemeColor& a, const ThemeColor& b)
{
    const double la = relativeLuminance(a);
    const double lb = relativeLuminance(b);
    const double hi = std::max(la, lb);
    const double lo = std::min(la, lb);
    // The 0.05 keeps the divisor above zero for black: (1 + 0.05) / (0 + 0.05) = 21.
    return (hi + 0.05) / (lo + 0.05);
}

} // namespace kb

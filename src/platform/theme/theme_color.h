// An sRGB colour with alpha whose channels are doubles in 0..1, so blends and
// contrast sums see the unrounded value; 8-bit channels appear only where a
// colour is shown.
#pragma once

#include <cstdint>
#include <string>

namespace kb {

struct ThemeColor {
    double r = 0;
    double g = 0;
    double b = 0;
    double a = 1;

    /// From 0xRRGGBB, fully opaque; each 8-bit value v becomes v / 255.
    [[nodiscard]] static constexpr ThemeColor fromRgb(std::uint32_t rgb)
    {
        return {static_cast<double>((rgb >> 16) & 0xFF) / 255.0, static_cast<double>((rgb >> 8) & 0xFF) / 255.0,
                static_cast<double>(rgb & 0xFF) / 255.0, 1.0};
    }

    /// The same colour with alpha `opacity` (clamped to 0..1, NaN gives 1).
    [[nodiscard]] ThemeColor withOpacity(double opacity) const;

    /// One channel as shown: round(c * 255) with halves away from zero,
    /// after clamping c to 0..1 (NaN counts as 1).
    [[nodiscard]] static int to8Bit(double channel);

    /// 0xAARRGGBB with 8-bit channels.
    [[nodiscard]] std::uint32_t toArgb32() const;
    /// "RRGGBB" in upper case (alpha left out).
    [[nodiscard]] std::string toRgbHex() const;

    bool operator==(const ThemeColor&) const = default;
};

/// Every channel, alpha included, becomes x * (1 - t) + y * t clamped to
/// 0..1; a NaN channel becomes 1. Nothing is rounded.
[[nodiscard]] ThemeColor lerp(const ThemeColor& x, const ThemeColor& y, double t);

/// WCAG 2 relative luminance in 0..1; alpha is ignored.
[[nodiscard]] double relativeLuminance(const ThemeColor& c);

/// WCAG 2 contrast ratio (L1 + 0.05) / (L2 + 0.05) with L1 the larger
/// luminance: 1 for equal colours, 21 for black on white.
[[nodiscard]] double contrastRatio(const ThemeColor& a, const ThemeColor& b);

/// `c` when it reaches `minRatio` against every background (an exactly equal
/// ratio passes); else the first of lerp(c, fg, i * 0.05), i = 1..20, that
/// does; else `fg`.
template <typename Backgrounds>
[[nodiscard]] ThemeColor liftToContrast(const ThemeColor& c, const ThemeColor& fg, const Backgrounds& backgrounds,
                                        double minRatio)
{
    const auto reaches = [&](const ThemeColor& candidate) {
        for (const ThemeColor& bg : backgrounds)
            if (!(contrastRatio(candidate, bg) >= minRatio))
                return false;
        return true;
    };
    if (reaches(c))
        return c;
    // Twenty steps of 5 % towards the foreground; t is the product itself,
    // not an accumulated sum, so step 3 is exactly 3 * 0.05.
    constexpr int kSteps = 20;
    constexpr double kStep = 0.05;
    for (int i = 1; i <= kSteps; ++i) {
        const ThemeColor candidate = lerp(c, fg, i * kStep);
        if (reaches(candidate))
            return candidate;
    }
    return fg;
}

} // namespace kb

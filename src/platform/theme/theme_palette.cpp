/*
 * Blends whole palettes token by token, and supplies the token names and a black scrim.
 */
#include "platform/theme/theme_palette.h"

namespace kb {

// Entry i names the member at kTokens[i], so adding or moving a token means changing both lists
// alike.
const std::array<std::string_view, ThemePalette::kTokenCount> ThemePalette::kTokenNames = {
    "surfaceBg", "surfaceCard", "surfaceRaised", "border",    "textPrimary",   "textSecondary",
    "textMuted", "onAccent",    "accentPrimary", "accentDim", "cell1",         "cell2",
    "cell3",     "chartGrid",   "traceDepth",    "tracePpo2", "traceSetpoint",
};

ThemePalette ThemePalette::lerp(const ThemePalette& other, double t) const
{
    ThemePalette out;
    // A token missing from kTokens would stay at the default opaque black in the result.
    for (auto token : kTokens)
        out.*token = kb::lerp(this->*token, other.*token, t);
    return out;
}

ThemePalette ThemePalette::lerp(const ThemePalette* other, double t) const
{
    if (other == nullptr)
        return *this;
    return lerp(*other, t);
}

ThemeColor mediaScrim(double opacity) { return ThemeColor::fromRgb(0x000000).withOpacity(opacity); }

} // namespace kb

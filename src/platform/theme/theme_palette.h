// The seventeen colour tokens of a theme. Every view and chart painter takes
// its colours from the current palette, so a theme change recolours all of
// them; the fixed status colours stand beside it and never change.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

#include "platform/theme/theme_color.h"

namespace kb {

struct ThemePalette {
    ThemeColor surfaceBg; ///< pages, app bars, navigation, tab bar
    ThemeColor surfaceCard; ///< cards, chips, filled inputs
    ThemeColor surfaceRaised; ///< dialogs, sheets, snack bars
    ThemeColor border; ///< outlines and dividers
    ThemeColor textPrimary;
    ThemeColor textSecondary;
    ThemeColor textMuted;
    ThemeColor onAccent; ///< text and icons on the accent
    ThemeColor accentPrimary;
    ThemeColor accentDim;
    ThemeColor cell1;
    ThemeColor cell2;
    ThemeColor cell3;
    ThemeColor chartGrid;
    ThemeColor traceDepth;
    ThemeColor tracePpo2;
    ThemeColor traceSetpoint; ///< drawn dashed

    static constexpr std::size_t kTokenCount = 17;

    /// The tokens in declaration order, as member pointers, for code that
    /// walks every token (blending, tests, the component gallery).
    static constexpr std::array<ThemeColor ThemePalette::*, kTokenCount> kTokens = {
        &ThemePalette::surfaceBg, &ThemePalette::surfaceCard,   &ThemePalette::surfaceRaised,
        &ThemePalette::border,    &ThemePalette::textPrimary,   &ThemePalette::textSecondary,
        &ThemePalette::textMuted, &ThemePalette::onAccent,      &ThemePalette::accentPrimary,
        &ThemePalette::accentDim, &ThemePalette::cell1,         &ThemePalette::cell2,
        &ThemePalette::cell3,     &ThemePalette::chartGrid,     &ThemePalette::traceDepth,
        &ThemePalette::tracePpo2, &ThemePalette::traceSetpoint,
    };
    /// The token names in the same order ("surfaceBg", ...).
    static const std::array<std::string_view, kTokenCount> kTokenNames;

    /// Each token blended with the other palette's: lerp(this, other, t).
    [[nodiscard]] ThemePalette lerp(const ThemePalette& other, double t) const;
    /// While a theme cross-fades the other side may carry no palette: then
    /// this palette comes back unchanged.
    [[nodiscard]] ThemePalette lerp(const ThemePalette* other, double t) const;

    bool operator==(const ThemePalette&) const = default;
};

/// Status colours shared by every theme.
inline constexpr ThemeColor kStatusSuccess = ThemeColor::fromRgb(0x4ADE80);
inline constexpr ThemeColor kStatusWarning = ThemeColor::fromRgb(0xF39C12);
/// Also the error colour and the title colour of destructive setting rows.
inline constexpr ThemeColor kStatusDanger = ThemeColor::fromRgb(0xE74C3C);

/// Black at `opacity` (0..1): the backdrop of media viewers and tile overlays.
[[nodiscard]] ThemeColor mediaScrim(double opacity);

} // namespace kb

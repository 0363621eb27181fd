// A terminal-style colour scheme from which five of the built-in themes are
// derived. Colours are named by their slot, not by the hue a scheme puts
// there; the mapping reads 12 of the 25 and both flags.
#pragma once

#include "platform/theme/theme_palette.h"

namespace kb {

struct OmarchyColors {
    ThemeColor accent;
    ThemeColor black;
    ThemeColor brightBlack;
    ThemeColor background;
    ThemeColor backgroundDark;
    ThemeColor backgroundDarker;
    ThemeColor surface;
    ThemeColor foreground;
    ThemeColor muted;
    ThemeColor subtext;
    ThemeColor foregroundAlt;
    ThemeColor red;
    ThemeColor yellow;
    ThemeColor orange;
    ThemeColor green;
    ThemeColor cyan;
    ThemeColor blue;
    ThemeColor magenta;
    ThemeColor brown;
    ThemeColor brightRed;
    ThemeColor brightYellow;
    ThemeColor brightGreen;
    ThemeColor brightCyan;
    ThemeColor brightBlue;
    ThemeColor brightMagenta;
    bool hasCellColours = false; ///< cell traces take green, blue and magenta
    bool hasPpo2Colour = false; ///< the ppO2 trace takes yellow
};

/// WCAG minimum ratios the secondary texts are lifted to against the
/// scheme's background and surface: 4.5 for normal text, 3.0 for muted text.
inline constexpr double kSecondaryTextMinContrast = 4.5;
inline constexpr double kMutedTextMinContrast = 3.0;

/// The palette of a scheme (secondary and muted text lifted to contrast,
/// accentDim and chartGrid blended halfway, default cell and ppO2 colours
/// where the scheme's flags are off).
[[nodiscard]] ThemePalette paletteFromOmarchy(const OmarchyColors& scheme);

} // namespace kb

#include "platform/theme/omarchy_colors.h"

namespace kb {

namespace {

// Trace colours for schemes whose own slots were not chosen for charts.
constexpr ThemeColor kDefaultCell1 = ThemeColor::fromRgb(0x4ADE80);
constexpr ThemeColor kDefaultCell2 = ThemeColor::fromRgb(0x60A5FA);
constexpr ThemeColor kDefaultCell3 = ThemeColor::fromRgb(0xF472B6);
constexpr ThemeColor kDefaultPpo2 = ThemeColor::fromRgb(0xFFCC66);

} // namespace

ThemePalette paletteFromOmarchy(const OmarchyColors& s)
{
    const ThemeColor backgrounds[] = {s.background, s.surface};
    const ThemeColor secondary = liftToContrast(s.subtext, s.foreground, backgrounds, kSecondaryTextMinContrast);

    ThemePalette p;
    p.surfaceBg = s.background;
    p.surfaceCard = s.surface;
    p.surfaceRaised = s.black;
    p.border = s.brightBlack;
    p.textPrimary = s.foreground;
    p.textSecondary = secondary;
    p.textMuted = liftToContrast(s.muted, s.foreground, backgrounds, kMutedTextMinContrast);
    p.onAccent = s.background;
    // The accent is text too (section headers, text buttons, the selected
    // tab) and its fill carries the background as text (a lit menu line, a
    // filled button): lifted to the secondary text's ratio, it reads both
    // ways. Miasma's olive read at 3.86:1 either way. The dim accent keeps
    // the scheme's own hue.
    p.accentPrimary = liftToContrast(s.accent, s.foreground, backgrounds, kSecondaryTextMinContrast);
    p.accentDim = lerp(s.accent, s.background, 0.5);
    p.cell1 = s.hasCellColours ? s.green : kDefaultCell1;
    p.cell2 = s.hasCellColours ? s.blue : kDefaultCell2;
    p.cell3 = s.hasCellColours ? s.magenta : kDefaultCell3;
    p.chartGrid = lerp(s.surface, s.black, 0.5);
    p.traceDepth = s.foreground;
    p.tracePpo2 = s.hasPpo2Colour ? s.yellow : kDefaultPpo2;
    p.traceSetpoint = secondary;
    return p;
}

} // namespace kb

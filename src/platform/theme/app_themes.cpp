#include "platform/theme/app_themes.h"

#include <vector>

namespace kb::AppThemes {

namespace {

constexpr ThemeColor c(std::uint32_t rgb) { return ThemeColor::fromRgb(rgb); }

} // namespace

const ThemePalette& wreckPalette()
{
    static const ThemePalette palette{
        c(0x0A1518), // surfaceBg
        c(0x142028), // surfaceCard
        c(0x1F2E38), // surfaceRaised
        c(0x2A3A45), // border
        c(0xE0E8EC), // textPrimary
        c(0xA0AEB6), // textSecondary
        c(0x6B7D88), // textMuted
        c(0x0A1518), // onAccent
        c(0xC97B3A), // accentPrimary
        c(0x806633), // accentDim
        c(0x4ADE80), // cell1
        c(0x60A5FA), // cell2
        c(0xF472B6), // cell3
        c(0x1A2832), // chartGrid
        c(0xE0E8EC), // traceDepth
        c(0xFFCC66), // tracePpo2
        c(0xA0AEB6), // traceSetpoint
    };
    return palette;
}

const OmarchyColors& etherealScheme()
{
    static const OmarchyColors scheme{
        c(0x7D82D9), // accent
        c(0x252E56), // black
        c(0x6D7DB6), // brightBlack
        c(0x060B1E), // background
        c(0x040816), // backgroundDark
        c(0x030610), // backgroundDarker
        c(0x131A3A), // surface
        c(0xFFCEAD), // foreground
        c(0x6D7DB6), // muted
        c(0xC9B8A6), // subtext
        c(0xFFCEAD), // foregroundAlt
        c(0xED5B5A), // red
        c(0xE9BB4F), // yellow
        c(0xEB8B54), // orange
        c(0x92A593), // green
        c(0xA3BFD1), // cyan
        c(0x7D82D9), // blue
        c(0xC89DC1), // magenta
        c(0x75452A), // brown
        c(0xFAAAA9), // brightRed
        c(0xF7DC9C), // brightYellow
        c(0xC4CFC4), // brightGreen
        c(0xDFEAF0), // brightCyan
        c(0xC2C4F0), // brightBlue
        c(0xEAD7E7), // brightMagenta
        true, // hasCellColours
        true, // hasPpo2Colour
    };
    return scheme;
}

const OmarchyColors& retro82Scheme()
{
    static const OmarchyColors scheme{
        c(0xFAA968), // accent
        c(0x134E5A), // black
        c(0x2A6B78), // brightBlack
        c(0x05182E), // background
        c(0x031222), // backgroundDark
        c(0x020C17), // backgroundDarker
        c(0x0A2540), // surface
        c(0xF6DCAC), // foreground
        c(0x3F8F8A), // muted
        c(0xA7C9C6), // subtext
        c(0xF6DCAC), // foregroundAlt
        c(0xF85525), // red
        c(0xE97B3C), // yellow
        c(0xFAA968), // orange
        c(0x028391), // green
        c(0x8CBFB8), // cyan
        c(0x3F8F8A), // blue
        c(0x3F8F8A), // magenta
        c(0x743D1E), // brown
        c(0xF85525), // brightRed
        c(0xE97B3C), // brightYellow
        c(0x028391), // brightGreen
        c(0x8CBFB8), // brightCyan
        c(0xFAA968), // brightBlue
        c(0x3F8F8A), // brightMagenta
        false, // hasCellColours
        true, // hasPpo2Colour
    };
    return scheme;
}

const OmarchyColors& catppuccinScheme()
{
    static const OmarchyColors scheme{
        c(0x89B4FA), // accent
        c(0x45475A), // black
        c(0x585B70), // brightBlack
        c(0x1E1E2E), // background
        c(0x161622), // backgroundDark
        c(0x101019), // backgroundDarker
        c(0x313244), // surface
        c(0xCDD6F4), // foreground
        c(0x6C7086), // muted
        c(0xBAC2DE), // subtext
        c(0xCDD6F4), // foregroundAlt
        c(0xF38BA8), // red
        c(0xF9E2AF), // yellow
        c(0xF6B6AB), // orange
        c(0xA6E3A1), // green
        c(0x94E2D5), // cyan
        c(0x89B4FA), // blue
        c(0xF5C2E7), // magenta
        c(0x7B5B55), // brown
        c(0xF38BA8), // brightRed
        c(0xF9E2AF), // brightYellow
        c(0xA6E3A1), // brightGreen
        c(0x94E2D5), // brightCyan
        c(0x89B4FA), // brightBlue
        c(0xF5C2E7), // brightMagenta
        true, // hasCellColours
        true, // hasPpo2Colour
    };
    return scheme;
}

const OmarchyColors& hackermanScheme()
{
    static const OmarchyColors scheme{
        c(0x82FB9C), // accent
        c(0x1F253A), // black
        c(0x2D3450), // brightBlack
        c(0x0B0C16), // background
        c(0x080910), // backgroundDark
        c(0x06060C), // backgroundDarker
        c(0x151828), // surface
        c(0xDDF7FF), // foreground
        c(0x6A6E95), // muted
        c(0xB5C5DB), // subtext
        c(0xDDF7FF), // foregroundAlt
        c(0x50F872), // red
        c(0x50F7D4), // yellow
        c(0x50F7A3), // orange
        c(0x4FE88F), // green
        c(0x7CF8F7), // cyan
        c(0x829DD4), // blue
        c(0x86A7DF), // magenta
        c(0x287B51), // brown
        c(0x85FF9D), // brightRed
        c(0xA4FFEC), // brightYellow
        c(0x9CF7C2), // brightGreen
        c(0xD1FFFE), // brightCyan
        c(0xC4D2ED), // brightBlue
        c(0xCDDBF4), // brightMagenta
        false, // hasCellColours
        false, // hasPpo2Colour
    };
    return scheme;
}

const OmarchyColors& miasmaScheme()
{
    static const OmarchyColors scheme{
        c(0x78824B), // accent
        c(0x383838), // black
        c(0x666666), // brightBlack
        c(0x222222), // background
        c(0x191919), // backgroundDark
        c(0x121212), // backgroundDarker
        c(0x2C2C2C), // surface
        c(0xC2C2B0), // foreground
        c(0x555555), // muted
        c(0x8A8A7E), // subtext
        c(0xC2C2B0), // foregroundAlt
        c(0x685742), // red
        c(0xB36D43), // yellow
        c(0x8D6242), // orange
        c(0x5F875F), // green
        c(0xC9A554), // cyan
        c(0x78824B), // blue
        c(0xBB7744), // magenta
        c(0x463121), // brown
        c(0x685742), // brightRed
        c(0xB36D43), // brightYellow
        c(0x5F875F), // brightGreen
        c(0xC9A554), // brightCyan
        c(0x78824B), // brightBlue
        c(0xBB7744), // brightMagenta
        false, // hasCellColours
        true, // hasPpo2Colour
    };
    return scheme;
}
std::span<const AppThemeDef> all()
{
    static const std::vector<AppThemeDef> themes{
        {"wreck", "Wreck", wreckPalette()},
        {"ethereal", "Ethereal", paletteFromOmarchy(etherealScheme())},
        {"retro82", "Retro 82", paletteFromOmarchy(retro82Scheme())},
        {"catppuccin", "Catppuccin", paletteFromOmarchy(catppuccinScheme())},
        {"hackerman", "Hackerman", paletteFromOmarchy(hackermanScheme())},
        {"miasma", "Miasma", paletteFromOmarchy(miasmaScheme())},
    };
    return themes;
}

const AppThemeDef& byId(std::string_view id)
{
    const auto themes = all();
    for (const AppThemeDef& theme : themes)
        if (theme.id == id)
            return theme;
    return themes.front();
}

} // namespace kb::AppThemes

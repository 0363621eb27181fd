/*
 * Checks the built-in themes and the colour arithmetic behind them. The theme tests compare what
 * AppThemes hands out with tables written out by hand, matched by position, so the order of themes
 * and tokens counts as much as the values. The colour tests give contrast, blending, lifting and
 * 8-bit conversion inputs whose results can be worked out on paper. The tests share nothing but
 * the constant table and the hex helper, so they can run in any order.
 */
#include "platform/theme/app_themes.h"

#include <array>
#include <cmath>
#include <string>

#include <gtest/gtest.h>

using namespace kb;

namespace {

// One expected theme. The strings are six upper-case digits without a leading #, the form toRgbHex
// returns. Too few strings in a row would still compile and leave null pointers at its end, so a
// new token needs a value in each row.
struct PaletteRow {
    const char* id;
    std::array<const char*, ThemePalette::kTokenCount> hex; // token order
};

// The published palettes: wreck as written, the others as their schemes map
// (Miasma's accent 78824B lifted to 4.5:1 against its backgrounds, 92986E).
const PaletteRow kPalettes[] = {
    {"wreck",
     {"0A1518", "142028", "1F2E38", "2A3A45", "E0E8EC", "A0AEB6", "6B7D88", "0A1518", "C97B3A", "806633", "4ADE80",
      "60A5FA", "F472B6", "1A2832", "E0E8EC", "FFCC66", "A0AEB6"}},
    {"ethereal",
     {"060B1E", "131A3A", "252E56", "6D7DB6", "FFCEAD", "C9B8A6", "6D7DB6", "060B1E", "7D82D9", "42467C", "92A593",
      "7D82D9", "C89DC1", "1C2448", "FFCEAD", "E9BB4F", "C9B8A6"}},
    {"retro82",
     {"05182E", "0A2540", "134E5A", "2A6B78", "F6DCAC", "A7C9C6", "3F8F8A", "05182E", "FAA968", "80614B", "4ADE80",
      "60A5FA", "F472B6", "0F3A4D", "F6DCAC", "E97B3C", "A7C9C6"}},
    {"catppuccin",
     {"1E1E2E", "313244", "45475A", "585B70", "CDD6F4", "BAC2DE", "7B7F97", "1E1E2E", "89B4FA", "546994", "A6E3A1",
      "89B4FA", "F5C2E7", "3B3D4F", "CDD6F4", "F9E2AF", "BAC2DE"}},
    {"hackerman",
     {"0B0C16", "151828", "1F253A", "2D3450", "DDF7FF", "B5C5DB", "6A6E95", "0B0C16", "82FB9C", "468459", "4ADE80",
      "60A5FA", "F472B6", "1A1F31", "DDF7FF", "FFCC66", "B5C5DB"}},
    {"miasma",
     {"222222", "2C2C2C", "383838", "666666", "C2C2B0", "959588", "767670", "222222", "92986E", "4D5237", "4ADE80",
      "60A5FA", "F472B6", "323232", "C2C2B0", "B36D43", "959588"}},
};

ThemeColor hex(std::uint32_t rgb) { return ThemeColor::fromRgb(rgb); }

} // namespace

TEST(AppThemesTest, SixThemesInTileOrderWithNames)
{
    const auto themes = AppThemes::all();
    // This has to be an ASSERT: the loop indexes the six expected pairs by theme position, and a
    // seventh theme would read past them.
    ASSERT_EQ(themes.size(), 6U);
    const std::pair<const char*, const char*> expected[] = {{"wreck", "Wreck"},         {"ethereal", "Ethereal"},
                                                            {"retro82", "Retro 82"},    {"catppuccin", "Catppuccin"},
                                                            {"hackerman", "Hackerman"}, {"miasma", "Miasma"}};
    for (std::size_t i = 0; i < themes.size(); ++i) {
        EXPECT_EQ(themes[i].id, expected[i].first);
        EXPECT_EQ(themes[i].name, expected[i].second);
    }
}

TEST(AppThemesTest, EveryPaletteTokenMatchesThePublishedTable)
{
    const auto themes = AppThemes::all();
    ASSERT_EQ(std::size(kPalettes), themes.size());
    for (std::size_t t = 0; t < themes.size(); ++t) {
        // Stops at a wrong id, because the rows are paired by index and the colours would
        // otherwise be compared with those of another theme.
        ASSERT_EQ(themes[t].id, kPalettes[t].id);
        for (std::size_t k = 0; k < ThemePalette::kTokenCount; ++k) {
            SCOPED_TRACE(std::string(kPalettes[t].id) + "." + std::string(ThemePalette::kTokenNames[k]));
            // kTokens holds pointers to members, so token k is read without naming it. The names,
            // the pointers and the hex strings must share one order.
            const ThemeColor& colour = themes[t].palette.*ThemePalette::kTokens[k];
            EXPECT_EQ(colour.toRgbHex(), kPalettes[t].hex[k]);
            // toRgbHex leaves alpha out, so opacity needs its own check.
            EXPECT_EQ(colour.a, 1.0);
        }
    }
}

TEST(AppThemesTest, ByIdIsExactWithWreckFallback)
{
    EXPECT_EQ(AppThemes::byId("wreck").id, "wreck");
    EXPECT_EQ(AppThemes::byId("miasma").id, "miasma");
    EXPECT_EQ(AppThemes::byId("retro82").name, "Retro 82");
    // None of these match: the lookup neither folds case nor trims spaces, and an empty or unknown
    // id gets Wreck as well.
    for (const char* other : {"", "Wreck", "MIASMA", "solarized", " miasma"}) {
        SCOPED_TRACE(other);
        EXPECT_EQ(AppThemes::byId(other).id, "wreck");
    }
    // Compares addresses, not values: the fallback must be the first element of the list itself,
    // and all() must give out the same storage on each call.
    EXPECT_EQ(&AppThemes::byId("nope"), &AppThemes::all().front());
}

TEST(ThemeColorTest, LuminanceAndContrast)
{
    const ThemeColor black = hex(0x000000);
    const ThemeColor white = hex(0xFFFFFF);
    EXPECT_DOUBLE_EQ(relativeLuminance(black), 0.0);
    EXPECT_DOUBLE_EQ(relativeLuminance(white), 1.0);
    // The ratio is (1.0 + 0.05) / (0.0 + 0.05) = 21, with the lighter colour on top whichever
    // argument it came in.
    EXPECT_DOUBLE_EQ(contrastRatio(black, white), 21.0);
    EXPECT_DOUBLE_EQ(contrastRatio(white, black), 21.0);
    const ThemeColor a = hex(0x6C7086);
    const ThemeColor b = hex(0x313244);
    EXPECT_EQ(contrastRatio(a, a), 1.0);
    EXPECT_EQ(contrastRatio(a, b), contrastRatio(b, a));
    // Mid grey 0x808080: 128/255 linearised by the WCAG formula, by hand.
    const double c = 128.0 / 255.0;
    const double lin = std::pow((c + 0.055) / 1.055, 2.4);
    // The three weights add up to 1, so a grey's luminance is its linearised channel, here about
    // 0.216.
    EXPECT_DOUBLE_EQ(relativeLuminance(hex(0x808080)), (0.2126 + 0.7152 + 0.0722) * lin);
    // Alpha plays no part.
    EXPECT_EQ(relativeLuminance(a.withOpacity(0.2)), relativeLuminance(a));
}

TEST(ThemeColorTest, LerpBlendsEveryChannelAndClamps)
{
    const ThemeColor x{0.2, 0.4, 0.6, 1.0};
    const ThemeColor y{1.0, 0.0, 0.5, 0.0};
    EXPECT_EQ(lerp(x, y, 0.0), x);
    EXPECT_EQ(lerp(x, y, 1.0), y);
    const ThemeColor half = lerp(x, y, 0.5);
    // Red goes from 0.2 to 1.0, so halfway is 0.2 + 0.8 * 0.5 = 0.6. Alpha is blended in the same
    // way as the colours.
    EXPECT_DOUBLE_EQ(half.r, 0.6);
    EXPECT_DOUBLE_EQ(half.g, 0.2);
    EXPECT_DOUBLE_EQ(half.b, 0.55);
    EXPECT_DOUBLE_EQ(half.a, 0.5);
    // Outside 0..1 the result is clamped; a NaN factor gives 1 in every channel.
    const ThemeColor over = lerp(x, y, 2.0);
    // Unclamped, a factor of 2 would give red 0.2 + 0.8 * 2 = 1.8 and green 0.4 - 0.4 * 2 = -0.4.
    EXPECT_EQ(over.r, 1.0);
    EXPECT_EQ(over.g, 0.0);
    EXPECT_EQ(lerp(x, y, std::nan("")), (ThemeColor{1, 1, 1, 1}));
}

TEST(ThemeColorTest, ShownChannelsRoundHalvesAwayFromZero)
{
    // 0.5 / 255 * 255 lands on a half and goes up.
    EXPECT_EQ(ThemeColor::to8Bit(127.5 / 255.0), 128);
    EXPECT_EQ(ThemeColor::to8Bit(-0.2), 0);
    EXPECT_EQ(ThemeColor::to8Bit(1.7), 255);
    // NaN becomes full intensity, in line with the blend above that turns a NaN factor into 1.
    EXPECT_EQ(ThemeColor::to8Bit(std::nan("")), 255);
    // Alpha 0.5 is 127.5 of 255 and rounds up to 128, which is 0x80 in the top byte.
    EXPECT_EQ(hex(0x0A1B2C).withOpacity(0.5).toArgb32(), 0x800A1B2CU);
    EXPECT_EQ(hex(0x0A1B2C).toRgbHex(), "0A1B2C");
    // 0.6 * 255 = 153, which is 0x99, over black.
    EXPECT_EQ(mediaScrim(0.6).toArgb32(), 0x99000000U);
}

TEST(ThemeColorTest, LiftToContrastExamples)
{
    const ThemeColor catBackgrounds[] = {hex(0x1E1E2E), hex(0x313244)};
    // The colour moves towards the foreground in steps of 0.05 until it has the ratio against both
    // backgrounds. Three steps suffice here: red is 108 + 0.15 * (205 - 108) = 122.55, shown as
    // 7B.
    const ThemeColor lifted = liftToContrast(hex(0x6C7086), hex(0xCDD6F4), catBackgrounds, 3.0);
    EXPECT_EQ(lifted.toRgbHex(), "7B7F97");
    // Third step exactly: t = 3 * 0.05, unrounded.
    EXPECT_EQ(lifted, lerp(hex(0x6C7086), hex(0xCDD6F4), 3 * 0.05));

    const ThemeColor miasmaBackgrounds[] = {hex(0x222222), hex(0x2C2C2C)};
    // This result and the next are the sixth and seventh entries of Miasma's row in the table
    // above.
    EXPECT_EQ(liftToContrast(hex(0x8A8A7E), hex(0xC2C2B0), miasmaBackgrounds, 4.5).toRgbHex(), "959588");
    EXPECT_EQ(liftToContrast(hex(0x555555), hex(0xC2C2B0), miasmaBackgrounds, 3.0).toRgbHex(), "767670");

    // Already enough: unchanged, although a blend would raise the contrast.
    const ThemeColor enough = hex(0xBAC2DE);
    EXPECT_EQ(liftToContrast(enough, hex(0xFFFFFF), catBackgrounds, 4.5), enough);

    // A ratio exactly equal to the minimum passes.
    const ThemeColor bg[] = {hex(0x000000)};
    const ThemeColor grey = hex(0x777777);
    // The minimum comes from the same function, so both sides are the identical double and a
    // strict comparison inside the lift would fail here.
    EXPECT_EQ(liftToContrast(grey, hex(0xFFFFFF), bg, contrastRatio(grey, bg[0])), grey);

    // Unreachable: the foreground itself.
    EXPECT_EQ(liftToContrast(grey, hex(0x888888), bg, 21.0), hex(0x888888));
}

TEST(ThemePaletteTest, LerpOfPalettes)
{
    const ThemePalette& wreck = AppThemes::wreckPalette();
    const ThemePalette& miasma = AppThemes::byId("miasma").palette;
    EXPECT_EQ(wreck.lerp(miasma, 0.0), wreck);
    EXPECT_EQ(wreck.lerp(miasma, 1.0), miasma);
    // A null target leaves the palette as it is, whatever the factor.
    EXPECT_EQ(wreck.lerp(nullptr, 0.7), wreck);
    const ThemePalette mid = wreck.lerp(&miasma, 0.5);
    for (std::size_t k = 0; k < ThemePalette::kTokenCount; ++k) {
        SCOPED_TRACE(std::string(ThemePalette::kTokenNames[k]));
        // Goes through kTokens, so a listed token that the palette blend passed over would fail
        // under its own name.
        const auto token = ThemePalette::kTokens[k];
        EXPECT_EQ(mid.*token, lerp(wreck.*token, miasma.*token, 0.5));
    }
}

TEST(OmarchyColorsTest, FlagsChooseDefaultTraceColours)
{
    // A local copy, so clearing the flags does not touch the scheme other tests see.
    OmarchyColors scheme = AppThemes::catppuccinScheme();
    scheme.hasCellColours = false;
    scheme.hasPpo2Colour = false;
    const ThemePalette p = paletteFromOmarchy(scheme);
    // With the flags off, the scheme's own trace colours give way to fixed defaults, which also
    // appear in Wreck's row.
    EXPECT_EQ(p.cell1.toRgbHex(), "4ADE80");
    EXPECT_EQ(p.cell2.toRgbHex(), "60A5FA");
    EXPECT_EQ(p.cell3.toRgbHex(), "F472B6");
    EXPECT_EQ(p.tracePpo2.toRgbHex(), "FFCC66");
    // The setpoint trace is the lifted subtext, the same colour as secondary text.
    EXPECT_EQ(p.traceSetpoint, p.textSecondary);
}

TEST(ThemePaletteTest, FixedStatusColours)
{
    EXPECT_EQ(kStatusSuccess.toRgbHex(), "4ADE80");
    EXPECT_EQ(kStatusWarning.toRgbHex(), "F39C12");
    EXPECT_EQ(kStatusDanger.toRgbHex(), "E74C3C");
}

// Every theme's accent reads as text on its page and its cards, and the
// text it carries (a lit menu line, a filled button, a chosen segment)
// reads on it: at least 4.5:1 each (Miasma's olive gave 3.86:1).
TEST(AppThemesTest, TheAccentAndTheTextOnItReadInEveryTheme)
{
    for (const AppThemeDef& theme : AppThemes::all()) {
        SCOPED_TRACE(theme.id);
        const ThemePalette& p = theme.palette;
        EXPECT_GE(contrastRatio(p.onAccent, p.accentPrimary), 4.5);
        EXPECT_GE(contrastRatio(p.accentPrimary, p.surfaceBg), 4.5);
        EXPECT_GE(contrastRatio(p.accentPrimary, p.surfaceCard), 4.5);
        EXPECT_GE(contrastRatio(p.textPrimary, p.surfaceRaised), 4.5); // a menu's other lines
    }
}

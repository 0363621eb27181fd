// The planning grid's figures for the mixes a diver analyses, and its
// footnote, on the pure tile function and on the widget.
#include "ui/analyzer/planning_grid.h"

#include <gtest/gtest.h>

#include <QTest>
#include <QToolButton>

#include <cmath>
#include <limits>
#include <map>

#include "data/preferences_store.h"
#include "platform/settings/settings_notifier.h"
#include "support/qt/screenshot.h"
#include "support/temp_dir.h"
#include "ui/components/hero_stat.h"
#include "ui/themed_host.h"

namespace kb::ui {
namespace {

using analyzer::AnalyzerReading;

// Three limits give three MOD tiles, which with the five fixed tiles makes eight. Tests read the
// MOD tiles by keys such as "analyzer-mod-1.4".
const std::vector<double> kDefaultPpo2s{1.1, 1.4, 1.6};
// A percentage that is present but not a number. NaN compares false with every bound, so code that
// rejects only values below or above a limit would let it through.
constexpr double kStars = std::numeric_limits<double>::quiet_NaN();

// Builds a reading from percentages, with temperature in °C and pressure in hPa. The two optional
// values stay empty unless given, as for a line that lacks them.
AnalyzerReading gridReading(double o2, double he, std::optional<double> temp = std::nullopt,
                        std::optional<double> baro = std::nullopt)
{
    AnalyzerReading r;
    r.o2 = o2;
    r.he = he;
    r.gasTemperature = temp;
    r.ambientPressure = baro;
    return r;
}

/// key -> "value unit" ("–" without a value).
std::map<QString, QString> shown(const std::vector<PlanningTile>& tiles)
{
    // The map sorts by key and so loses the order of the tiles; a test of the order has to walk
    // the vector. Looking up an absent key with at() throws and fails the test.
    std::map<QString, QString> out;
    for (const PlanningTile& t : tiles)
        out[t.key] = t.value.value_or(QStringLiteral("–")) + (t.unit ? QStringLiteral(" ") + *t.unit : QString());
    return out;
}

// The result refers into the vector passed in, so that vector must outlive its use; a temporary
// one would leave it dangling after the statement.
const PlanningTile& tile(const std::vector<PlanningTile>& tiles, const QString& key)
{
    for (const PlanningTile& t : tiles)
        if (t.key == key)
            return t;
    // Fails the test with the missing key as its message instead of returning a reference to
    // nothing.
    throw std::out_of_range(key.toStdString());
}

// A mix in percent and the texts expected for it. The two END columns belong to the two values of
// the flag that says whether oxygen counts as narcotic.
struct MixCase {
    const char* name;
    double o2;
    double he;
    const char* mod11;
    const char* mod14;
    const char* mod16;
    const char* endWithO2;
    const char* endN2Only;
    const char* density;
    QColor densityColour;
    const char* minDepth;
};

TEST(PlanningTiles, FiguresOfTheMixesDiversAnalyse)
{
    const QColor red(0xDC, 0x26, 0x26);
    const QColor orange(0xF5, 0x9E, 0x0B);
    // MODs come in 3 m steps but are not simply cut down. Air at 1.4 bar gives (1.4 / 0.21 − 1) ×
    // 10 = 56.7 m and shows 57 m, and trimix 18/45 gives 67.8 m and shows 69 m. In the 1.6 column
    // no figure lies above its exact limit: nitrox 32 gives 40 m and shows 39 m.
    const MixCase cases[] = {
        {"air", 21, 0, "42 m", "57 m", "66 m", "57 m", "57 m", "8.2 g/L", red, "surface"},
        {"trimix 18/45", 18, 45, "51 m", "69 m", "78 m", "33 m", "26 m", "5.9 g/L", red, "surface"},
        {"nitrox 32", 32, 0, "24 m", "33 m", "39 m", "34 m", "28 m", "5.4 g/L", orange, "surface"},
        {"trimix 10/70", 10, 70, "99 m", "129 m", "150 m", "32 m", "25 m", "6.8 g/L", red, "6 m"},
        // MOD 1.1 of oxygen is exactly 1 m: the 3 m steps give 0.
        {"oxygen", 100, 0, "0 m", "3 m", "6 m", "4 m", "0 m", "1.9 g/L", QColor(0x4A, 0xDE, 0x80), "surface"},
    };
    for (const MixCase& c : cases) {
        SCOPED_TRACE(c.name);
        const auto tiles = planningTiles(gridReading(c.o2, c.he), kDefaultPpo2s, true, std::nullopt);
        const auto values = shown(tiles);
        EXPECT_EQ(values.at("analyzer-mod-1.1"), c.mod11);
        EXPECT_EQ(values.at("analyzer-mod-1.4"), c.mod14);
        EXPECT_EQ(values.at("analyzer-mod-1.6"), c.mod16);
        // END fits the exact 1.4 MOD, not the rounded one. For trimix 18/45 the pressure is 1.4 /
        // 0.18 = 7.78 bar. With oxygen counted, 7.78 × 0.55 = 4.28 bar, or 33 m; with nitrogen
        // only, 7.78 × 0.37 / 0.79 = 3.64 bar, or 26 m. Starting from the displayed 69 m would
        // give 27 m.
        EXPECT_EQ(values.at("analyzer-end"), c.endWithO2);
        EXPECT_EQ(values.at("analyzer-density"), c.density);
        // The rows pin the colour on both sides of a limit: 5.4 g/L is still orange and 5.9 g/L is
        // red, while oxygen's 1.9 g/L is green.
        EXPECT_EQ(tile(tiles, "analyzer-density").valueColor, c.densityColour);
        // With 10 % oxygen the partial pressure at 6 m is 1.6 × 0.10 = 0.16 bar. The 18 % mix
        // already has 0.18 bar at the surface, so it needs no minimum depth.
        EXPECT_EQ(values.at("analyzer-min-depth"), c.minDepth);
        EXPECT_EQ(shown(planningTiles(gridReading(c.o2, c.he), kDefaultPpo2s, false, std::nullopt)).at("analyzer-end"),
                  c.endN2Only);
    }
}

TEST(PlanningTiles, OrderLabelsAndTheDiluentTag)
{
    // The limits differ from the defaults on purpose of the checks below: 1.1 is no longer first,
    // and 1.25 needs two decimals in its key and label.
    const auto tiles = planningTiles(gridReading(21, 0, 21.4, 1013.2), {1.0, 1.1, 1.25}, true, std::nullopt);
    QStringList keys;
    for (const PlanningTile& t : tiles)
        keys << t.key;
    // MOD tiles come first, in the order of the limits passed in, then the five fixed tiles.
    EXPECT_EQ(keys, (QStringList{"analyzer-mod-1.0", "analyzer-mod-1.1", "analyzer-mod-1.25", "analyzer-end",
                                 "analyzer-density", "analyzer-min-depth", "analyzer-temp", "analyzer-baro"}));
    EXPECT_EQ(tiles[0].label, "MOD 1.0");
    EXPECT_EQ(tiles[2].label, "MOD 1.25");
    // The tag belongs to the value 1.1 and not to a position: here it sits on the second tile,
    // with the default limits on the first.
    EXPECT_EQ(tiles[1].tag, QStringLiteral("DIL"));
    EXPECT_FALSE(tiles[0].tag);
    EXPECT_FALSE(tiles[2].tag);
    const auto values = shown(tiles);
    EXPECT_EQ(values.at("analyzer-temp"), "21.4 °C");
    // Pressure is shown in whole hPa, so 1013.2 loses its decimal, while the temperature keeps
    // one.
    EXPECT_EQ(values.at("analyzer-baro"), "1013 hPa");
}

TEST(PlanningTiles, ADesiredMixRoundsARichFillDownAndAHardMismatchIsIgnored)
{
    const model::DesiredMix ean32{32, 0};
    // Gives the three MOD texts for a nitrox mix, so each check can compare a whole row at once.
    auto mods = [&](double o2, std::optional<model::DesiredMix> desired) {
        const auto values = shown(planningTiles(gridReading(o2, 0), kDefaultPpo2s, true, desired));
        return QStringList{values.at("analyzer-mod-1.1"), values.at("analyzer-mod-1.4"),
                           values.at("analyzer-mod-1.6")};
    };
    // Richer than wanted: the exact limit rounded down.
    EXPECT_EQ(mods(32.4, ean32), (QStringList{"23 m", "33 m", "39 m"}));
    // Leaner than wanted: the exact limits are 24.8, 34.3 and 40.6 m, and the figures stay in 3 m
    // steps. The richer 32.4 % above gets whole metres instead, its 23.95 m becoming 23 m.
    EXPECT_EQ(mods(31.6, ean32), (QStringList{"24 m", "33 m", "39 m"}));
    // 38 % grades hard against EAN32: as without a desired mix (which
    // would otherwise round down: 18, 26, 32).
    EXPECT_EQ(mods(38, ean32), mods(38, std::nullopt));
    // The exact limits are 18.9, 26.8 and 32.1 m. The last two figures tell the roundings apart:
    // 27 and 30 m here, against 26 and 32 m had the desired mix been applied.
    EXPECT_EQ(mods(38, ean32), (QStringList{"18 m", "27 m", "30 m"}));
}

TEST(PlanningTiles, WithoutUsableGas)
{
    // No reading at all, then readings whose oxygen or helium is NaN, then zero oxygen, for which
    // a MOD would mean dividing by zero.
    for (const std::optional<AnalyzerReading>& r :
         {std::optional<AnalyzerReading>(), std::optional<AnalyzerReading>(gridReading(kStars, 10, 22.0, 1010.0)),
          std::optional<AnalyzerReading>(gridReading(21, kStars, 22.0, 1010.0)),
          std::optional<AnalyzerReading>(gridReading(0, 0, 22.0, 1010.0))}) {
        const auto tiles = planningTiles(r, kDefaultPpo2s, true, std::nullopt);
        for (const PlanningTile& t : tiles) {
            // Temperature and pressure do not depend on the gas, so they keep their values with an
            // unusable mix. Without any reading they are empty like the rest, hence the test of r
            // first.
            if (r && (t.key == "analyzer-temp" || t.key == "analyzer-baro")) {
                EXPECT_TRUE(t.value) << t.key.toStdString(); // the line still carries them
                continue;
            }
            EXPECT_FALSE(t.value) << t.key.toStdString();
            EXPECT_FALSE(t.valueColor);
        }
        // Label and tag come from the limits alone, so the tiles keep their captions while they
        // have no value.
        EXPECT_EQ(tiles[0].label, "MOD 1.1");
        EXPECT_EQ(tiles[0].tag, QStringLiteral("DIL"));
    }
    // A line without temperature or pressure.
    const auto values = shown(planningTiles(gridReading(21, 0), kDefaultPpo2s, true, std::nullopt));
    EXPECT_EQ(values.at("analyzer-temp"), "–");
    EXPECT_EQ(values.at("analyzer-baro"), "–");
}

TEST(PlanningTiles, EdgesOfTheFractions)
{
    // 0.2 bar is below oxygen's fraction: no depth.
    EXPECT_EQ(shown(planningTiles(gridReading(100, 0), {0.2, 1.6}, true, std::nullopt)).at("analyzer-mod-0.2"), "n/a");
    // A negative helium reading counts as none.
    EXPECT_EQ(shown(planningTiles(gridReading(21, -0.4), kDefaultPpo2s, true, std::nullopt)),
              shown(planningTiles(gridReading(21, 0), kDefaultPpo2s, true, std::nullopt)));
    // Percent becomes a fraction, and helium below zero is raised to 0. Oxygen is treated more
    // strictly: a negative or infinite value makes the whole reading unusable.
    const auto fractions = usableFractions(gridReading(21, -0.4));
    ASSERT_TRUE(fractions);
    EXPECT_EQ(fractions->he, 0);
    EXPECT_DOUBLE_EQ(fractions->o2, 0.21);
    EXPECT_FALSE(usableFractions(gridReading(-1, 0)));
    EXPECT_FALSE(usableFractions(gridReading(std::numeric_limits<double>::infinity(), 0)));
}

TEST(PlanningTiles, Ppo2Texts)
{
    // At least one decimal and a second only when needed. Tile keys and labels carry the same
    // form, so a change here also changes the names by which tiles are found.
    EXPECT_EQ(ppo2Text(1.1), "1.1");
    EXPECT_EQ(ppo2Text(1.25), "1.25");
    EXPECT_EQ(ppo2Text(1.0), "1.0");
    EXPECT_EQ(ppo2Text(0.2), "0.2");
    EXPECT_EQ(ppo2Text(2.0), "2.0");
}

TEST(PlanningTiles, FootnoteFollowsTheEndSetting)
{
    // The argument has the same meaning as the END flag of planningTiles; the two must agree, or
    // the note would describe a different calculation from the figure shown.
    EXPECT_EQ(planningFootnote(true), "END and density at the 1.4 MOD. Seawater, 10 m/bar. END counts O₂ and N₂ as "
                                      "narcotic. Orientation only — plan with your own tools.");
    EXPECT_EQ(planningFootnote(false), "END and density at the 1.4 MOD. Seawater, 10 m/bar. END counts only N₂ as "
                                       "narcotic. Orientation only — plan with your own tools.");
}

// Gives each test its own preferences file in a temporary directory, so settings changed by one
// test do not reach the next.
class PlanningGridWidgetTest : public testing::Test {
protected:
    PlanningGridWidgetTest() { (void)settings.load(); }

    // The order of these members matters: the preferences take their path from the directory, and
    // the notifier is built on the preferences. The host comes last and is therefore destroyed
    // first.
    test::TempDir dir;
    PreferencesStore preferences{QString::fromStdString(dir.file("prefs.json").string())};
    SettingsNotifier settings{preferences};
    test::ThemedHost host;
};

TEST_F(PlanningGridWidgetTest, NarrowInfoButtonTogglesTheFootnoteWideAlwaysShowsIt)
{
    auto* grid = host.hold(new PlanningGrid);
    // The last argument selects the layout: false for narrow with the info button, true for wide
    // with the footnote always open.
    grid->setInputs(gridReading(21, 0, 21.4, 1013.2), settings, std::nullopt, false);
    host.showAt(QSize(420, 320));
    auto* info = grid->findChild<QToolButton*>("analyzer-planning-info");
    ASSERT_TRUE(info);
    EXPECT_TRUE(info->isVisible());
    EXPECT_GE(info->width(), 44);
    EXPECT_GE(info->height(), 44);
    EXPECT_EQ(info->toolTip(), "About these numbers");
    EXPECT_FALSE(grid->footnoteShown());
    test::saveScreenshot(host, "analyzer_planning_narrow_air");
    QTest::mouseClick(info, Qt::LeftButton);
    EXPECT_TRUE(grid->footnoteShown());
    test::saveScreenshot(host, "analyzer_planning_narrow_footnote");
    QTest::mouseClick(info, Qt::LeftButton);
    EXPECT_FALSE(grid->footnoteShown());

    (void)settings.setEndCountsOxygen(false);
    // The last click closed the footnote, so its being open now comes from the wide layout and not
    // from the button's earlier state.
    grid->setInputs(gridReading(18, 45), settings, std::nullopt, true);
    EXPECT_FALSE(info->isVisible());
    EXPECT_TRUE(grid->footnoteShown());
    EXPECT_TRUE(grid->findChild<QWidget*>("analyzer-planning-footnote")->isVisible());
    test::saveScreenshot(host, "analyzer_planning_wide_trimix");
}

TEST_F(PlanningGridWidgetTest, TilesUpdateInPlaceAndFollowTheSettings)
{
    auto* grid = host.hold(new PlanningGrid);
    grid->setInputs(std::nullopt, settings, std::nullopt, false);
    host.showAt(QSize(420, 320));
    ASSERT_EQ(grid->tiles().size(), 8U);
    // Kept to prove that the next input changes this widget instead of replacing it.
    PlanningTileView* first = grid->tiles().front();
    EXPECT_EQ(first->valueText(), "–");
    test::saveScreenshot(host, "analyzer_planning_no_reading");

    grid->setInputs(gridReading(21, 0), settings, std::nullopt, false);
    EXPECT_EQ(grid->tiles().front(), first); // the same tile, new value
    EXPECT_EQ(first->valueView()->text(), "42");
    EXPECT_EQ(first->valueView()->unit(), "m");
    auto* density = grid->findChild<PlanningTileView*>("analyzer-density");
    ASSERT_TRUE(density);
    EXPECT_EQ(density->valueView()->currentColor(), QColor(0xDC, 0x26, 0x26));
    // Four to a row: the fifth tile starts the second row.
    EXPECT_EQ(grid->tiles()[4]->x(), grid->tiles()[0]->x());
    EXPECT_GT(grid->tiles()[4]->y(), grid->tiles()[0]->y());
    // The left edge of the second tile less the right edge of the first: the gap between
    // neighbours is 8 pixels.
    EXPECT_EQ(grid->tiles()[1]->x() - grid->tiles()[0]->width() - grid->tiles()[0]->x(), 8);

    const double ppo2s[] = {1.0, 1.2, 1.4, 1.6};
    (void)settings.setAnalyzerModPpo2s(ppo2s);
    // Four limits and the five fixed tiles make nine. The tile for 1.1 must leave the widget tree,
    // so the pointer held in first may dangle from here on and is not used again.
    grid->setInputs(gridReading(21, 0), settings, std::nullopt, false);
    ASSERT_EQ(grid->tiles().size(), 9U);
    EXPECT_TRUE(grid->findChild<PlanningTileView*>("analyzer-mod-1.2"));
    EXPECT_FALSE(grid->findChild<PlanningTileView*>("analyzer-mod-1.1"));
    test::saveScreenshot(host, "analyzer_planning_four_ppo2s");
}

} // namespace
} // namespace kb::ui

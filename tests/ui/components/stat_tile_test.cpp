/*
 * Builds stat tiles from a label, a value and options, then reads the painted labels inside them
 * by object name. The caption texts are compared before the window is shown, while the sub line is
 * checked after layout because its lines depend on the width it was given.
 */
#include "ui/components/stat_tile.h"

#include <gtest/gtest.h>

#include "support/qt/screenshot.h"
#include "ui/themed_host.h"

using namespace kb::ui;
using kb::test::ThemedHost;

TEST(StatTileTest, CaptionIsLabelTwoSpacesAndUnitInUpperCase)
{
    const struct {
        const char* name;
        const char* label;
        std::optional<QString> unit;
        const char* caption;
    } cases[] = {
        {"temp", "Temp", QString::fromUtf8("°C"), "TEMP  °C"},
        {"ppo2", "PPO2", QStringLiteral("bar"), "PPO2  BAR"},
        {"no_unit", "Max depth", std::nullopt, "MAX DEPTH"},
    };
    ThemedHost host;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StatTileOptions options;
        options.unit = c.unit;
        auto* tile = host.hold(new StatTile(QString::fromUtf8(c.label), QStringLiteral("1.30"), options));
        // Stops here if the caption is missing, as the next line reads through the same pointer.
        ASSERT_NE(tile->findChild<PaintedLabel*>("stat-tile-caption"), nullptr);
        // "Temp" with "°C" becomes "TEMP  °C"; without a unit the two spaces go as well, leaving
        // "MAX DEPTH".
        EXPECT_EQ(tile->findChild<PaintedLabel*>("stat-tile-caption")->text(), QString::fromUtf8(c.caption));
    }
    host.showAt();
    kb::test::saveScreenshot(host, QStringLiteral("stat_tile_captions"));
}

TEST(StatTileTest, SubLineIsCutAfterTwoLines)
{
    ThemedHost host;
    StatTileOptions options;
    options.sub = QStringLiteral("lowest 0.70, highest 1.30, mean 1.18 across the bottom phase of the dive and "
                                 "the ascent, with one spike at the switch");
    options.valueColor = QColor(0x4ADE80);
    auto* tile = host.hold(new StatTile(QStringLiteral("PPO2"), QStringLiteral("1.30"), options));
    host.showAt(QSize(200, 160));
    auto* sub = tile->findChild<PaintedLabel*>("stat-tile-sub");
    ASSERT_NE(sub, nullptr);
    // Asks at the width the tile gave its sub line, so this must come after showAt.
    const QStringList lines = sub->linesFor(sub->width());
    EXPECT_EQ(lines.size(), 2);
    // U+2026 is the single ellipsis character, the sign that text was cut.
    EXPECT_TRUE(lines.last().endsWith(QChar(0x2026))) << lines.last().toStdString();
    EXPECT_EQ(tile->valueView()->currentColor(), QColor(0x4ADE80));
    kb::test::saveScreenshot(host, QStringLiteral("stat_tile_long_sub"));
}

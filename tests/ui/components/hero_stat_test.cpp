/*
 * Checks how hero stats lay out and label themselves by building real widgets in a themed host.
 * The first test puts a short and a very long value side by side in a narrow row, shows it, then
 * compares the two value lines' font size, width and height. The second checks the label text
 * alone.
 */
#include "ui/components/hero_stat.h"

#include <gtest/gtest.h>

#include "support/qt/screenshot.h"
#include "ui/components/painted_label.h"
#include "ui/themed_host.h"

using namespace kb::ui;
using kb::test::ThemedHost;

TEST(HeroStatTest, LongValueShrinksWithItsUnitOnOneLine)
{
    ThemedHost host(std::string("wreck"), 8);
    HeroStatOptions shortOptions;
    shortOptions.unit = QStringLiteral("m");
    shortOptions.valueSize = 28;
    shortOptions.valueKey = QStringLiteral("hero-short");
    // Copying keeps valueSize at 28 for both, so any difference in fitted size comes from the text
    // and the width it gets.
    HeroStatOptions longOptions = shortOptions;
    longOptions.unit = QStringLiteral("min");
    longOptions.valueKey = QStringLiteral("hero-long");
    longOptions.centered = true;
    auto* row = host.hold(new HeroStatRow({
        new HeroStat(QStringLiteral("18.0"), QStringLiteral("MAX DEPTH"), shortOptions),
        new HeroStat(QStringLiteral("1234567890:12"), QStringLiteral("RUNTIME"), longOptions),
    }));
    host.showAt(QSize(360, 120));

    // The valueKey given in the options is the object name the value line is found by.
    auto* shortValue = row->findChild<HeroValueLine*>("hero-short");
    auto* longValue = row->findChild<HeroValueLine*>("hero-long");
    ASSERT_NE(shortValue, nullptr);
    ASSERT_NE(longValue, nullptr);
    // Room enough: full size, never grown.
    EXPECT_EQ(shortValue->fittedValueSize(), 28);
    EXPECT_EQ(shortValue->fittedValueSize(2000), 28);
    // Too long: smaller than valueSize, still one line that fits its width.
    EXPECT_GT(longValue->naturalWidth(), longValue->width());
    EXPECT_LT(longValue->fittedValueSize(), 28);
    EXPECT_EQ(longValue->height(), shortValue->height());
    // Two stats give one divider: it stands between neighbours, not at the outer edges.
    EXPECT_EQ(row->findChildren<QWidget*>("hero-stat-row-divider").size(), 1);
    // Equal shares of the width.
    EXPECT_NEAR(shortValue->width(), longValue->width(), 1);
    kb::test::saveScreenshot(host, QStringLiteral("hero_stat_row_long_value"));
}

TEST(HeroStatTest, LabelIsShownAsGiven)
{
    ThemedHost host;
    auto* stat = host.hold(new HeroStat(QStringLiteral("2.4.1"), QStringLiteral("Version"), {}));
    host.showAt();
    // Mixed case must survive, so a label that upper-cased its text would fail here.
    EXPECT_EQ(stat->labelView()->text(), "Version");
}

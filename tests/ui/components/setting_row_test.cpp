/*
 * Shows setting rows and settings groups in a themed window and checks how their options shape
 * them. A row's tap callback and trailing widget decide between them whether it is tappable and
 * whether a chevron is drawn: the chevron stands only where there is a tap and no trailing widget.
 * Clicks go through QTest to the widget under test, so each test shows its host first and then
 * counts callbacks or signals. The group tests find header and dividers by object name, so
 * renaming those objects breaks them.
 */
#include "ui/components/setting_row.h"

#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include "support/qt/screenshot.h"
#include "ui/components/painted_label.h"
#include "ui/components/settings_group.h"
#include "ui/themed_host.h"

using namespace kb::ui;
using kb::test::ThemedHost;

TEST(SettingRowTest, WithoutTrailingOrTapShowsNoChevronAndIgnoresClicks)
{
    ThemedHost host;
    SettingRowOptions options;
    options.subtitle = QStringLiteral("Metric");
    auto* row = host.hold(new SettingRow(QStringLiteral("Units"), options));
    host.showAt(QSize(360, 100));
    // The spy has to exist before the click, since it records only what is emitted after it is
    // connected.
    QSignalSpy tapped(row, &SettingRow::tapped);

    EXPECT_EQ(row->findChild<QWidget*>("setting-row-chevron"), nullptr);
    EXPECT_FALSE(row->isTappable());
    EXPECT_GE(row->height(), 48);
    QTest::mouseClick(row, Qt::LeftButton, {}, row->rect().center());
    EXPECT_EQ(tapped.count(), 0);
    kb::test::saveScreenshot(host, QStringLiteral("setting_row_plain"));
}

TEST(SettingRowTest, TapWithoutTrailingShowsTheChevronAndReactsToClicksAndKeys)
{
    ThemedHost host;
    int taps = 0;
    SettingRowOptions options;
    options.onTap = [&] { ++taps; };
    auto* row = host.hold(new SettingRow(QStringLiteral("Export logs"), options));
    host.showAt(QSize(360, 100));

    QWidget* chevron = row->findChild<QWidget*>("setting-row-chevron");
    ASSERT_NE(chevron, nullptr);
    EXPECT_TRUE(chevron->isVisible());
    // Clicks near the left edge, at half height, so the tap is seen to come from the row itself
    // and not from the chevron.
    QTest::mouseClick(row, Qt::LeftButton, {}, QPoint(20, row->height() / 2));
    row->setFocus();
    QTest::keyClick(row, Qt::Key_Space);
    // One tap from the mouse and one from the space bar, which needs the focus set just before it.
    EXPECT_EQ(taps, 2);
    kb::test::saveScreenshot(host, QStringLiteral("setting_row_tap_chevron"));
}

TEST(SettingRowTest, TrailingViewReplacesTheChevronAndTheWholeRowIsTappable)
{
    ThemedHost host;
    int taps = 0;
    int trailingClicks = 0;
    auto* trailing = new QPushButton(QStringLiteral("On"));
    QObject::connect(trailing, &QPushButton::clicked, [&] { ++trailingClicks; });
    SettingRowOptions options;
    options.subtitle = QStringLiteral("Shown at the top of the dive list");
    options.trailing = trailing;
    options.onTap = [&] { ++taps; };
    auto* row = host.hold(new SettingRow(QStringLiteral("Show summary"), options));
    host.showAt(QSize(360, 100));

    EXPECT_EQ(row->findChild<QWidget*>("setting-row-chevron"), nullptr);
    EXPECT_TRUE(trailing->isVisible());
    EXPECT_TRUE(row->isTappable());
    // At x = 20 the click lands at the row's left end, clear of the trailing button, so it must
    // count as a tap of the row.
    QTest::mouseClick(row, Qt::LeftButton, {}, QPoint(20, row->height() / 2));
    EXPECT_EQ(taps, 1);
    // The trailing control still takes its own clicks.
    QTest::mouseClick(trailing, Qt::LeftButton);
    EXPECT_EQ(trailingClicks, 1);
    kb::test::saveScreenshot(host, QStringLiteral("setting_row_trailing_tap"));
}

TEST(SettingRowTest, DestructiveTitleTakesTheDangerColour)
{
    ThemedHost host;
    SettingRowOptions options;
    options.destructive = true;
    options.onTap = [] {};
    auto* row = host.hold(new SettingRow(QStringLiteral("Reset local data"), options));
    host.showAt(QSize(360, 100));
    // The colour is written out here, not read from the palette: a new danger colour in the host's
    // default theme must be entered here too.
    EXPECT_EQ(row->titleLabel()->currentColor(), QColor(0xE7, 0x4C, 0x3C));
    kb::test::saveScreenshot(host, QStringLiteral("setting_row_destructive"));
}

TEST(SettingsGroupTest, EmptyGroupKeepsHeaderSpaceAndClosingDivider)
{
    ThemedHost host(std::string("wreck"), 0);
    auto* group = host.hold(new SettingsGroup(QStringLiteral("Display")));
    host.showAt(QSize(360, 120));
    EXPECT_NE(group->findChild<QWidget*>("settings-group-header"), nullptr);
    EXPECT_NE(group->findChild<QWidget*>("settings-group-closing-divider"), nullptr);
    // The closing divider has an object name of its own, so it is not counted among the dividers
    // between rows.
    EXPECT_TRUE(group->findChildren<QWidget*>("settings-group-divider").isEmpty());
    kb::test::saveScreenshot(host, QStringLiteral("settings_group_empty"));
}

TEST(SettingsGroupTest, DividersStandOnlyBetweenNeighbouringRows)
{
    for (int rows : {1, 3}) {
        SCOPED_TRACE(rows);
        ThemedHost host(std::string("wreck"), 0);
        QList<QWidget*> children;
        for (int i = 0; i < rows; ++i) {
            SettingRowOptions options;
            options.onTap = [] {};
            children << new SettingRow(QStringLiteral("Row %1").arg(i + 1), options);
        }
        auto* group = host.hold(new SettingsGroup(QStringLiteral("General"), children));
        host.showAt(QSize(360, 260));
        EXPECT_EQ(group->rowCount(), rows);
        const auto dividers = group->findChildren<QWidget*>("settings-group-divider");
        // One row gives no divider and three rows give two; the closing divider is again left out
        // by its name.
        EXPECT_EQ(dividers.size(), rows - 1);
        // The first row sits right under the header: no divider above it.
        const QWidget* header = group->findChild<QWidget*>("settings-group-header");
        for (const QWidget* d : dividers)
            EXPECT_GT(d->y(), children.first()->y());
        // QRect::bottom() is the last row of pixels inside, so a strict comparison still allows
        // touching: a header at y 0 and 40 high ends at 39, and a row at 40 passes.
        EXPECT_LT(header->geometry().bottom(), children.first()->y());
        kb::test::saveScreenshot(host, QStringLiteral("settings_group_%1_rows").arg(rows));
    }
}

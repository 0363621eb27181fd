/*
 * Checks a bar that holds a home button and a row of tabs, and that repaints itself when the theme
 * changes. A click on home reaches its owner by two ways, the callback given at construction and
 * the homeClicked signal, and both are counted.
 */
#include "ui/components/tab_top_bar.h"

#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include "support/qt/screenshot.h"
#include "ui/themed_host.h"

using namespace kb::ui;
using kb::test::ThemedHost;

TEST(TabTopBarTest, HomeButtonIsNamedAndCallsOnHome)
{
    ThemedHost host(std::string("wreck"), 0);
    int homes = 0;
    auto* bar = host.hold(new TabTopBar({QStringLiteral("General"), QStringLiteral("Planning"), QStringLiteral("Gas"),
                                         QStringLiteral("Sync"), QStringLiteral("About")},
                                        [&] { ++homes; }));
    host.showAt(QSize(480, 56));

    auto* home = host.findChild<QAbstractButton*>("tab-top-bar-home");
    ASSERT_NE(home, nullptr);
    EXPECT_EQ(home->toolTip(), "Home");
    EXPECT_EQ(home->accessibleName(), "Home");
    EXPECT_EQ(home->size(), QSize(44, 44));
    EXPECT_EQ(bar->height(), 56);
    // The logo is painted by the button: no child adds accessible text.
    EXPECT_TRUE(home->findChildren<QWidget*>().isEmpty());
    QSignalSpy spy(bar, &TabTopBar::homeClicked);
    QTest::mouseClick(home, Qt::LeftButton);
    EXPECT_EQ(homes, 1);
    EXPECT_EQ(spy.count(), 1);

    // Tabs share the rest of the width.
    QTabBar* tabs = bar->tabBar();
    EXPECT_EQ(tabs->count(), 5);
    // A pixel of difference is allowed, since a width need not divide by five: 436 would give four
    // tabs of 87 and one of 88.
    EXPECT_NEAR(tabs->tabRect(0).width(), tabs->tabRect(4).width(), 1);
    tabs->setCurrentIndex(2);
    kb::test::saveScreenshot(host, QStringLiteral("tab_top_bar_wreck"));
}

TEST(TabTopBarTest, BackgroundFadesToTheNewTheme)
{
    ThemedHost host(std::string("wreck"), 0);
    auto* bar = host.hold(new TabTopBar({QStringLiteral("Analyze"), QStringLiteral("Log")}, [] {}));
    host.showAt(QSize(360, 56));
    EXPECT_EQ(bar->backgroundColor(), QColor(0x0A1518));
    host.setTheme("catppuccin");
    // The colour arrives by a fade, so it is polled for up to a second; a single comparison right
    // after setTheme could catch a shade in between.
    QTRY_COMPARE_WITH_TIMEOUT(bar->backgroundColor(), QColor(0x1E1E2E), 1000);
    const QImage image = kb::test::saveScreenshot(host, QStringLiteral("tab_top_bar_catppuccin"));
    // Reads a pixel near the top right corner, to see that the new colour is painted and not only
    // reported.
    EXPECT_EQ(image.pixelColor(image.width() - 2, 2), QColor(0x1E1E2E));
}

// The Gas section: its three tabs kept alive, the Analyse header's dot and
// the bottom navigation item's dot.
#include "ui/gas/gas_screen.h"

#include <gtest/gtest.h>

#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include "../analyzer/analyzer_page_test_support.h"
#include "support/qt/screenshot.h"
#include "ui/analyzer/analyzer_screen.h"
#include "ui/components/status_dot.h"
#include "ui/components/tab_top_bar.h"
#include "ui/gas/blend_screen.h"

namespace kb::ui {
namespace {

// Runs a table over connection, OK state and section: a lost link or the selected Gas section
// gives no dot. With the link up and another section shown, the dot is green while not OK and
// takes the accent colour once OK.
TEST(GasNavItem, DotOnlyWhileConnectedAndAnotherSectionIsShown)
{
    const ThemePalette palette = PaletteContext::palette(nullptr);
    const QColor accent = toQColor(palette.accentPrimary);
    const QColor green(0x4A, 0xDE, 0x80);
    struct Case {
        bool connected;
        bool ok;
        bool selected;
        std::optional<QColor> dot;
    } cases[] = {
        {false, false, false, std::nullopt}, {false, true, false, std::nullopt}, {true, false, false, green},
        {true, true, false, accent},         {true, true, true, std::nullopt},   {true, false, true, std::nullopt},
    };
    for (const Case& c : cases) {
        const GasNavItem item = gasNavItem(c.connected, c.ok, c.selected);
        EXPECT_EQ(item.label, "Gas");
        EXPECT_EQ(item.icon, AppIcon::flask);
        EXPECT_EQ(item.activeIcon, AppIcon::flask);
        // Stops here on a mismatch, so the dereference below cannot meet an empty optional. The
        // three flags are streamed together, so "100" names the row that is connected, not OK and
        // not selected.
        ASSERT_EQ(item.dot.has_value(), c.dot.has_value()) << c.connected << c.ok << c.selected;
        if (c.dot) {
            // The item's colour is resolved against a palette only here, so the accent row follows
            // the theme while the green row is a fixed value.
            EXPECT_EQ(item.dot->resolve(palette), *c.dot);
        }
    }
}

class GasScreenTest : public test::AnalyzerPageTestBase {
protected:
    GasScreenTest()
    {
        // The home callback only counts its calls, and the last callback is a coroutine that
        // finishes at once.
        screen = window.hold(new GasScreen(blend, settings, *session, [this] { ++homes; }, dao, *printService,
                                           [](QString, QString, std::optional<QRect>) -> QCoro::Task<void> { co_return; }));
        window.showAt(QSize(700, 900));
    }

    // Clicks the tab header with a real mouse event at its centre. A failed assertion leaves only
    // this helper, and the calling test goes on.
    void clickTab(const char* key)
    {
        auto* header = screen->findChild<GasTab*>(key);
        ASSERT_TRUE(header);
        QTest::mouseClick(header, Qt::LeftButton, {}, header->rect().center());
    }
    // Returns null both for a hidden dot and for a missing one, so one check covers either form of
    // "no dot".
    [[nodiscard]] StatusDot* analyseDot() const
    {
        auto* dot = screen->findChild<StatusDot*>("gas-tab-analyse-dot");
        return dot && dot->isVisible() ? dot : nullptr;
    }

    test::ThemedHost window{"wreck", 0};
    GasScreen* screen = nullptr;
    int homes = 0;
};

TEST_F(GasScreenTest, ThreeTabsKeptAlive)
{
    EXPECT_EQ(screen->currentTab(), GasScreen::Blend);
    EXPECT_TRUE(screen->blendPage()->isVisible());
    for (const char* key : {"gas-tab-blend", "gas-tab-analyse", "gas-tab-log"})
        EXPECT_TRUE(screen->findChild<GasTab*>(key)) << key;
    test::saveScreenshot(window, "gas_section_blend");

    clickTab("gas-tab-analyse");
    EXPECT_EQ(screen->currentTab(), GasScreen::Analyse);
    AnalyzerScreen* analyzer = screen->analyzerPage();
    EXPECT_TRUE(analyzer->isVisible());
    auto* scroll = analyzer->findChild<QScrollArea*>("analyzer-scroll");
    // Makes the window short so that the page overflows. Events must run before the scroll bar is
    // moved, because setValue clamps to the range the layout has set by then.
    window.resize(700, 420);
    QCoreApplication::processEvents();
    scroll->verticalScrollBar()->setValue(120);
    // Read back because the bar may have clamped 120 to a smaller maximum. At zero the later
    // comparison would prove nothing, since a freshly built page also starts at the top.
    const int scrolled = scroll->verticalScrollBar()->value();
    ASSERT_GT(scrolled, 0);
    test::saveScreenshot(window, "gas_section_analyse");

    clickTab("gas-tab-log");
    EXPECT_TRUE(screen->logPage()->isVisible());
    test::saveScreenshot(window, "gas_section_log");
    clickTab("gas-tab-analyse");
    // The same pointer and the same scroll position together show that leaving the tab neither
    // rebuilt nor reset the page.
    EXPECT_EQ(screen->analyzerPage(), analyzer);
    EXPECT_EQ(scroll->verticalScrollBar()->value(), scrolled);

    QTest::mouseClick(screen->topBar()->homeButton(), Qt::LeftButton);
    EXPECT_EQ(homes, 1);
}

TEST_F(GasScreenTest, AnalyseDotWhileConnected)
{
    EXPECT_FALSE(analyseDot());
    connect(usb);
    ASSERT_TRUE(analyseDot());
    EXPECT_EQ(analyseDot()->color(), QColor(0x4A, 0xDE, 0x80));
    test::saveScreenshot(window, "gas_section_dot_connected");

    (void)settings.setAnalyzerLogOnOk(true); // the session starts its OK logger
    ASSERT_TRUE(session->okRunning());
    ASSERT_TRUE(analyseDot());
    EXPECT_EQ(analyseDot()->color(), ColorRef(&ThemePalette::accentPrimary).resolve(screen));
    test::saveScreenshot(window, "gas_section_dot_logging");

    // Disconnecting is a task, so it is run here before the dot is checked again.
    test::runTask(session->disconnect());
    EXPECT_FALSE(analyseDot());
}

} // namespace
} // namespace kb::ui

#include "ui/components/row_menu.h"

#include <QAction>
#include <QApplication>
#include <QListWidget>
#include <QMenu>
#include <QPointer>
#include <QTest>

#include <gtest/gtest.h>

#include <string>

#include "platform/theme/app_themes.h"
#include "support/qt/screenshot.h"
#include "ui/components/focus_ring.h"
#include "ui/theme/app_theme.h"
#include "ui/themed_host.h"

namespace kb::ui {
namespace {

// The mean colour of a line of the menu, beside its text (left padding).
QColor lineGround(const QImage& image, const QRect& line)
{
    const QPoint at(line.left() + 3, line.center().y());
    return image.pixelColor(at);
}

double luminance(const QColor& c)
{
    const auto channel = [](double v) {
        v /= 255.0;
        return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(c.red()) + 0.7152 * channel(c.green()) + 0.0722 * channel(c.blue());
}

double contrast(const QColor& a, const QColor& b)
{
    const double la = luminance(a);
    const double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

TEST(PlaceInsideTest, APopUpIsMovedIntoTheWindowByWhatStandsOut)
{
    const QRect window(100, 50, 1024, 700); // right edge 1123, bottom 749
    const QSize menu(160, 80);
    struct Case {
        QPoint wanted;
        QPoint placed;
    } const cases[] = {
        {{200, 100}, {200, 100}}, // wholly inside: as asked
        {{1100, 100}, {1124 - 160, 100}}, // past the right edge
        {{200, 720}, {200, 750 - 80}}, // past the bottom
        {{1100, 720}, {1124 - 160, 750 - 80}}, // both
        {{40, 10}, {100, 50}}, // before the left and top edges
    };
    for (const Case& c : cases)
        EXPECT_EQ(placeInside(window, c.wanted, menu), c.placed) << c.wanted.x() << "," << c.wanted.y();
    // A pop-up wider than the window starts at its left edge.
    EXPECT_EQ(placeInside(window, {500, 100}, QSize(2000, 80)).x(), 100);
}

// In every theme, a row's menu opened by a key lights its first line at
// once, Down lights the next with the same clear mark, and Escape gives the
// keys back to the list, ringed.
TEST(RowMenuTest, TheKeyboardsLineIsLitInEveryThemeAndEscapeGivesTheRingBack)
{
    for (const AppThemeDef& theme : AppThemes::all()) {
        SCOPED_TRACE(theme.id);
        FocusRing rule;
        test::ThemedHost host(theme.id);
        auto* list = host.hold(new QListWidget);
        list->addItems({QStringLiteral("Blue Hole"), QStringLiteral("Long Caye Wall")});
        host.showAt(QSize(420, 240));
        host.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&host));
        list->setCurrentRow(0);
        list->clearFocus(); // the window may have handed it its first focus
        list->setFocus(Qt::TabFocusReason);
        ASSERT_EQ(rule.ringed(), list);

        auto* menu = new QMenu(list);
        menu->setAttribute(Qt::WA_DeleteOnClose);
        QAction* rename = menu->addAction(QStringLiteral("Rename"));
        QAction* remove = menu->addAction(QStringLiteral("Delete"));
        QPointer<QMenu> guarded(menu);
        popupRowMenu(*menu, *list, list->mapToGlobal(QPoint(40, 30)), true);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(menu));
        EXPECT_EQ(menu->activeAction(), rename) << "the first line is lit at once";

        const auto lit = [&](QAction* on, QAction* off, const QString& shot) {
            const QImage image = test::saveScreenshot(*menu, shot);
            const QColor litGround = lineGround(image, menu->actionGeometry(on));
            const QColor plainGround = lineGround(image, menu->actionGeometry(off));
            // A mark the eye finds at once, not a shade off the menu's ground.
            EXPECT_GE(contrast(litGround, plainGround), 1.5)
                << litGround.name().toStdString() << " on " << plainGround.name().toStdString();
        };
        lit(rename, remove, QStringLiteral("row_menu_first_line_") + QString::fromStdString(theme.id));
        QTest::keyClick(menu, Qt::Key_Down);
        EXPECT_EQ(menu->activeAction(), remove);
        lit(remove, rename, QStringLiteral("row_menu_second_line_") + QString::fromStdString(theme.id));

        QTest::keyClick(menu, Qt::Key_Escape);
        EXPECT_TRUE(QTest::qWaitFor([&] { return !guarded || !guarded->isVisible(); }));
        EXPECT_TRUE(QTest::qWaitFor([&] { return QApplication::focusWidget() == list && rule.ringed() == list; }))
            << "the keys are not back on the list, ringed";
    }
}

// Opened by a click the menu lights nothing until the pointer or a key
// moves, and leaves no ring behind.
TEST(RowMenuTest, AClickedMenuLightsNothingAndLeavesNoRing)
{
    FocusRing rule;
    test::ThemedHost host;
    auto* list = host.hold(new QListWidget);
    list->addItems({QStringLiteral("Blue Hole")});
    host.showAt(QSize(420, 240));
    host.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&host));
    list->setFocus(Qt::MouseFocusReason);

    auto* menu = new QMenu(list);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->addAction(QStringLiteral("Rename"));
    QPointer<QMenu> guarded(menu);
    popupRowMenu(*menu, *list, list->mapToGlobal(QPoint(40, 30)), false);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(menu));
    EXPECT_EQ(menu->activeAction(), nullptr);
    QTest::keyClick(menu, Qt::Key_Escape);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !guarded || !guarded->isVisible(); }));
    QApplication::processEvents();
    EXPECT_EQ(QApplication::focusWidget(), list);
    EXPECT_EQ(rule.ringed(), nullptr);
}

// A menu kept for the next time (a button's) hands the keys back for the
// showing at hand only: opened by a key, then by a click, the click's
// closing leaves no ring.
TEST(RowMenuTest, AKeptMenuHandsBackForTheShowingAtHandOnly)
{
    FocusRing rule;
    test::ThemedHost host;
    auto* list = host.hold(new QListWidget);
    list->addItems({QStringLiteral("Blue Hole")});
    host.showAt(QSize(420, 240));
    host.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&host));
    QMenu menu(list);
    menu.addAction(QStringLiteral("Rename"));
    const auto showAndEscape = [&](bool byKeyboard) {
        popupRowMenu(menu, *list, list->mapToGlobal(QPoint(40, 30)), byKeyboard);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&menu));
        QTest::keyClick(&menu, Qt::Key_Escape);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !menu.isVisible(); }));
        // The window is active again, as a desktop keeps it when its pop-up
        // goes (the offscreen platform may leave the hidden menu active).
        QApplication::processEvents();
        if (QApplication::activeWindow() != &host) {
            host.activateWindow();
            ASSERT_TRUE(QTest::qWaitForWindowActive(&host));
        }
    };
    list->setFocus(Qt::TabFocusReason);
    showAndEscape(true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return rule.ringed() == list; }));
    // A click on the list: the ring goes.
    list->clearFocus();
    list->setFocus(Qt::MouseFocusReason);
    ASSERT_TRUE(QTest::qWaitFor([&] { return rule.ringed() == nullptr; }));
    showAndEscape(false);
    QApplication::processEvents();
    EXPECT_EQ(rule.ringed(), nullptr) << "the first showing's hand-back ran again";
}

} // namespace
} // namespace kb::ui

// The composed window driven by the keyboard alone: Tab reaches every bottom
// tab and every control on the way, Enter or Space on a focused tab switches
// to it, and the control the keyboard is on wears a ring the diver can see.
// Each test runs in its own process, as the once-per-process data folder
// needs.
#include "ui/app/app_composition.h"

#include <QAbstractButton>
#include <QApplication>
#include <QTest>

#include <gtest/gtest.h>

#include "composed_app_fixture.h"
#include "support/qt/imported_dives_fixture.h"
#include "support/qt/screenshot.h"
#include "support/qt/shown_widgets.h"
#include "ui/app/app_stores.h"
#include "ui/dives/dive_list_notifier.h"
#include "ui/components/focus_ring.h"
#include "ui/shell/app_shell.h"
#include "ui/theme/app_theme.h"

namespace kb::ui {
namespace {

constexpr std::array<const char*, AppShell::TabCount> kNavButtons{
    "shell-nav-dives", "shell-nav-plan", "shell-nav-gas", "shell-nav-import", "shell-nav-equipment",
    "shell-nav-settings"};

class ComposedKeyboardTest : public test::ComposedAppFixture {
protected:
    /// The window, active as on a desktop: the keyboard reaches it.
    AppComposition& startActive()
    {
        AppComposition& composition = start();
        QWidget* window = composition.window();
        window->activateWindow();
        (void)QTest::qWaitForWindowActive(window);
        return composition;
    }

    /// Presses Tab as the diver does, on whatever holds the focus.
    static QWidget* tab()
    {
        QWidget* focus = QApplication::focusWidget();
        QTest::keyClick(focus ? focus : QApplication::activeWindow(), Qt::Key_Tab);
        QApplication::processEvents();
        return QApplication::focusWidget();
    }

    /// Tabs on until `name` holds the focus; false when a whole round of the
    /// window passes without it.
    static bool tabTo(const QString& name, QStringList* passed = nullptr)
    {
        for (int i = 0; i < 400; ++i) {
            QWidget* focus = tab();
            if (!focus)
                return false;
            if (passed)
                *passed << focus->objectName() + QStringLiteral("(") + focus->metaObject()->className() +
                        QStringLiteral(")");
            if (focus->objectName() == name)
                return true;
        }
        return false;
    }

    /// Whether `image` (the window) shows the ring in the primary text colour
    /// beside each side of `control` that is inside the window.
    static bool ringDrawnAround(const QImage& image, QWidget& control)
    {
        const QColor ring = toQColor(PaletteContext::palette(&control).textPrimary);
        const QRect box(control.mapTo(control.window(), QPoint(0, 0)), control.size());
        // The middle of the ring's stroke, beside the middle of each side.
        constexpr int out = FocusRingOverlay::kGap + FocusRingOverlay::kWidth / 2;
        const QPoint sides[] = {{box.left() - out, box.center().y()},
                                {box.right() + out, box.center().y()},
                                {box.center().x(), box.top() - out},
                                {box.center().x(), box.bottom() + out}};
        int inside = 0;
        for (const QPoint& at : sides) {
            if (!image.rect().contains(at))
                continue;
            ++inside;
            const QColor seen = image.pixelColor(at);
            if (std::abs(seen.red() - ring.red()) + std::abs(seen.green() - ring.green()) +
                    std::abs(seen.blue() - ring.blue()) > 60)
                return false;
        }
        return inside >= 2;
    }
};

TEST_F(ComposedKeyboardTest, TabReachesEveryBottomTabAndEnterOrSpaceSwitchesToIt)
{
    AppComposition& composition = startActive();
    AppShell* shell = composition.shell();
    auto* ring = shell->findChild<FocusRing*>();
    ASSERT_TRUE(ring);
    ASSERT_EQ(test::ImportedDivesFixture::importSimulatedDives(*composition.stores().importFlow), 8);
    shell->onViewDives();
    ASSERT_TRUE(test::spinUntil([&] { return shell->diveList()->dives().size() == 8; }));

    for (int i = AppShell::TabCount - 1; i >= 0; --i) {
        const QString name = QString::fromLatin1(kNavButtons[static_cast<std::size_t>(i)]);
        SCOPED_TRACE(name.toStdString());
        QStringList passed;
        ASSERT_TRUE(tabTo(name, &passed)) << passed.join(QStringLiteral(" ")).toStdString();
        EXPECT_EQ(ring->ringed(), QApplication::focusWidget());
        QTest::keyClick(QApplication::focusWidget(), i % 2 ? Qt::Key_Return : Qt::Key_Space);
        QApplication::processEvents();
        EXPECT_EQ(shell->tabIndex(), i);
    }
}

// Filters and a bottom tab show where the keyboard is; Enter presses the
// focused Filters, which opens its sheet, and Escape cancels the sheet. A
// click leaves no ring behind.
TEST_F(ComposedKeyboardTest, TheFocusedControlWearsARingAndEnterPressesIt)
{
    AppComposition& composition = startActive();
    AppShell* shell = composition.shell();
    QWidget& window = *composition.window();
    auto* ring = shell->findChild<FocusRing*>();
    ASSERT_TRUE(ring);
    ASSERT_EQ(test::ImportedDivesFixture::importSimulatedDives(*composition.stores().importFlow), 8);
    shell->onViewDives();
    ASSERT_TRUE(test::spinUntil([&] { return shell->diveList()->dives().size() == 8; }));

    ASSERT_TRUE(tabTo(QStringLiteral("dive-list-filters")));
    QWidget* filters = QApplication::focusWidget();
    EXPECT_EQ(ring->ringed(), filters);
    EXPECT_TRUE(ringDrawnAround(test::saveScreenshot(window, QStringLiteral("keyboard_focus_ring_filters")), *filters));

    QTest::keyClick(filters, Qt::Key_Return);
    QWidget* sheet = nullptr;
    ASSERT_TRUE(test::spinUntil([&] { return (sheet = test::shownTopLevel(QStringLiteral("dive-filter-sheet"))); }));
    // The sheet takes the keyboard once its window is active, as on a desktop.
    ASSERT_TRUE(test::spinUntil([&] { return QApplication::activeWindow() == sheet->window(); }));
    QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : sheet->window(), Qt::Key_Escape);
    ASSERT_TRUE(test::spinUntil([&] { return !test::shownTopLevel(QStringLiteral("dive-filter-sheet")); }));
    // The window is active again, as a desktop makes it when its sheet goes.
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));

    ASSERT_TRUE(tabTo(QStringLiteral("shell-nav-plan")));
    QWidget* plan = QApplication::focusWidget();
    EXPECT_EQ(ring->ringed(), plan);
    EXPECT_TRUE(ringDrawnAround(test::saveScreenshot(window, QStringLiteral("keyboard_focus_ring_tab")), *plan));

    auto* search = test::shownChild<QWidget>(*shell, QStringLiteral("dive-list-search"));
    ASSERT_TRUE(search);
    QTest::mouseClick(search, Qt::LeftButton, {}, search->rect().center());
    QApplication::processEvents();
    EXPECT_EQ(QApplication::focusWidget(), search);
    EXPECT_EQ(ring->ringed(), nullptr);
    EXPECT_FALSE(ringDrawnAround(window.grab().toImage(), *plan));
}

} // namespace
} // namespace kb::ui


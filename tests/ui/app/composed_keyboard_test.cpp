// The composed window driven by the keyboard alone: Tab reaches every bottom
// tab and every control on the way, in reading order, Enter or Space on a
// focused tab switches to it, the control the keyboard is on wears a ring
// the diver can see, and the keyboard keeps its place when the content
// under it changes or a dialog closes.
// Each test runs in its own process, as the once-per-process data folder
// needs.
#include "ui/app/app_composition.h"

#include <QAbstractButton>
#include <QLineEdit>
#include <QPointer>
#include <QSet>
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
#include "ui/gas/blend_notifier.h"
#include "ui/shell/keyboard_order.h"
#include "ui/shell/app_shell.h"
#include "ui/theme/app_theme.h"

namespace kb::ui {
namespace {

constexpr std::array<const char*, AppShell::TabCount> kNavButtons{
    "shell-nav-dives", "shell-nav-plan", "shell-nav-gas", "shell-nav-import", "shell-nav-equipment",
    "shell-nav-settings"};

class ComposedKeyboardTest : public test::ComposedAppFixture {
protected:
    static QString focusName()
    {
        return QApplication::focusWidget() ? QApplication::focusWidget()->objectName() : QString();
    }

    /// Switches to `tab` as the diver does: Tab to its bottom button, Enter.
    static void openByKeyboard(AppShell& shell, AppShell::Tab tab)
    {
        ASSERT_TRUE(tabTo(QString::fromLatin1(kNavButtons[static_cast<std::size_t>(tab)])));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        QApplication::processEvents();
        ASSERT_EQ(shell.tabIndex(), tab);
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

// The Blend tab, built on first use, is read in order before the bottom bar:
// its chips, its fields, the top-off chips and "Other…", then "Fill options"
// and, once Enter opened them, every control under it; Tab from the last one
// goes on to the bottom bar, Shift+Tab comes back.
TEST_F(ComposedKeyboardTest, TabReadsEveryControlOfTheBlendTabInOrderBeforeTheBottomBar)
{
    AppComposition& composition = startActive();
    AppShell* shell = composition.shell();
    QWidget& window = *composition.window();
    auto* ring = shell->findChild<FocusRing*>();
    ASSERT_TRUE(ring);
    openByKeyboard(*shell, AppShell::Gas);
    auto* blend = test::shownChild<QWidget>(*shell, QStringLiteral("blend-screen"));
    ASSERT_TRUE(blend);

    QStringList passed;
    ASSERT_TRUE(tabTo(QStringLiteral("blend-fill-options"), &passed)) << passed.join(QStringLiteral(" ")).toStdString();
    QWidget* options = QApplication::focusWidget();
    EXPECT_EQ(ring->ringed(), options);
    EXPECT_TRUE(ringDrawnAround(test::saveScreenshot(window, QStringLiteral("keyboard_blend_fill_options")), *options));
    QTest::keyClick(options, Qt::Key_Return);
    QApplication::processEvents();
    ASSERT_TRUE(test::shownChild<QWidget>(*blend, QStringLiteral("blend-fill-order")));

    // One whole round of the window from the Gas tab's button.
    ASSERT_TRUE(tabTo(QStringLiteral("shell-nav-gas")));
    QStringList round;
    QSet<QWidget*> reached;
    for (QWidget* focus = tab(); focus && focus->objectName() != QLatin1String("shell-nav-gas"); focus = tab()) {
        round << focus->objectName();
        if (blend->isAncestorOf(focus))
            reached.insert(focus);
        ASSERT_LT(round.size(), 200);
    }
    QStringList blendOrder;
    if (test::shownChild<QWidget>(*blend, QStringLiteral("blend-cost")))
        blendOrder << QStringLiteral("blend-cost");
    blendOrder << QStringLiteral("blend-target-chip-21-35") << QStringLiteral("blend-target-chip-18-45")
               << QStringLiteral("blend-target-chip-15-55") << QStringLiteral("blend-target-chip-32-0")
               << QStringLiteral("blend-target-chip-50-0") << QStringLiteral("tgt-o2") << QStringLiteral("tgt-he")
               << QStringLiteral("tgt-pressure") << QStringLiteral("cur-o2") << QStringLiteral("cur-he")
               << QStringLiteral("cur-pressure") << QStringLiteral("cur-capacity")
               << QStringLiteral("blend-topoff-chip-21-0") << QStringLiteral("blend-topoff-chip-32-0")
               << QStringLiteral("blend-topoff-chip-50-0") << QStringLiteral("blend-topoff-other")
               << QStringLiteral("blend-fill-options") << QStringLiteral("blend-fill-order")
               << QStringLiteral("use-real-gas") << QStringLiteral("fill-temp") << QStringLiteral("settled-temp")
               << QStringLiteral("shell-nav-dives");
    const qsizetype first = round.indexOf(blendOrder.front());
    ASSERT_GE(first, 0) << round.join(QStringLiteral(" ")).toStdString();
    EXPECT_EQ(round.mid(first, blendOrder.size()).join(' ').toStdString(), blendOrder.join(' ').toStdString());
    // Nothing of the tab is left out of the round.
    const QList<QWidget*> stops = tabStops(*blend);
    EXPECT_EQ(reached, QSet<QWidget*>(stops.begin(), stops.end()));

    ASSERT_TRUE(tabTo(QStringLiteral("shell-nav-dives")));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
    QApplication::processEvents();
    EXPECT_EQ(focusName().toStdString(), "settled-temp");
}

// Start Scan replaces the Import tab's content under the focus: the ring
// lands on the new content's first control, not on the logo. On the way the
// "Re-import all" box and its words are one stop.
TEST_F(ComposedKeyboardTest, AfterStartScanTheFocusIsOnTheNewContent)
{
    AppComposition& composition = startActive();
    AppShell* shell = composition.shell();
    QWidget& window = *composition.window();
    auto* ring = shell->findChild<FocusRing*>();
    ASSERT_TRUE(ring);
    openByKeyboard(*shell, AppShell::Import);

    QStringList passed;
    ASSERT_TRUE(tabTo(QStringLiteral("import-start-scan"), &passed));
    EXPECT_EQ(passed.filter(QStringLiteral("import-reimport-all")).size(), 1) << passed.join(' ').toStdString();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);

    auto* screen = test::shownChild<QWidget>(*shell, QStringLiteral("import-screen"));
    ASSERT_TRUE(screen);
    const auto onNewContent = [&] {
        QWidget* focus = QApplication::focusWidget();
        if (!focus || !focus->isVisible() || !screen->isAncestorOf(focus) ||
            test::shownChild<QWidget>(*screen, QStringLiteral("import-idle")))
            return false;
        const QList<QWidget*> stops = tabStops(*screen);
        return !stops.isEmpty() && stops.front() == focus;
    };
    ASSERT_TRUE(test::spinUntil(onNewContent)) << focusName().toStdString();
    EXPECT_EQ(ring->ringed(), QApplication::focusWidget());
    EXPECT_TRUE(ringDrawnAround(test::saveScreenshot(window, QStringLiteral("keyboard_after_start_scan")),
                                *QApplication::focusWidget()));
}

// A dialog opened from the keyboard gives the ring back to the control that
// opened it when it closes: "Other…" after Escape, and the "Other…" the chips
// were rebuilt with after OK chose a new top-off gas.
TEST_F(ComposedKeyboardTest, AClosedDialogGivesTheRingBackToTheControlThatOpenedIt)
{
    AppComposition& composition = startActive();
    AppShell* shell = composition.shell();
    QWidget& window = *composition.window();
    auto* ring = shell->findChild<FocusRing*>();
    ASSERT_TRUE(ring);
    openByKeyboard(*shell, AppShell::Gas);
    ASSERT_TRUE(tabTo(QStringLiteral("blend-topoff-other")));
    QPointer<QWidget> opener = QApplication::focusWidget();

    const auto openDialog = [&]() -> QWidget* {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        QWidget* dialog = nullptr;
        if (!test::spinUntil([&] {
                dialog = test::shownTopLevel(QStringLiteral("desired-mix-other-dialog"));
                return dialog && QApplication::activeWindow() == dialog->window();
            }))
            return nullptr;
        return dialog;
    };
    const auto closedAndBack = [&] {
        if (!test::spinUntil([] { return !test::shownTopLevel(QStringLiteral("desired-mix-other-dialog")); }))
            return false;
        // The window is active again, as a desktop makes it when its dialog goes.
        window.activateWindow();
        return QTest::qWaitForWindowActive(&window) && test::spinUntil([&] {
                   return focusName() == QLatin1String("blend-topoff-other") &&
                       ring->ringed() == QApplication::focusWidget();
               });
    };

    QWidget* dialog = openDialog();
    ASSERT_TRUE(dialog);
    QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : dialog->window(), Qt::Key_Escape);
    ASSERT_TRUE(closedAndBack()) << focusName().toStdString();
    EXPECT_EQ(QApplication::focusWidget(), opener.data());
    EXPECT_TRUE(ringDrawnAround(test::saveScreenshot(window, QStringLiteral("keyboard_ring_back_after_dialog")),
                                *QApplication::focusWidget()));

    dialog = openDialog();
    ASSERT_TRUE(dialog);
    auto* o2 = test::shownChild<QLineEdit>(*dialog->window(), QStringLiteral("desired-mix-other-o2"));
    auto* he = test::shownChild<QLineEdit>(*dialog->window(), QStringLiteral("desired-mix-other-he"));
    ASSERT_TRUE(o2 && he);
    QTest::keyClicks(o2, QStringLiteral("30"));
    QTest::keyClicks(he, QStringLiteral("30"));
    QTest::keyClick(he, Qt::Key_Return);
    ASSERT_TRUE(closedAndBack()) << focusName().toStdString();
    EXPECT_EQ(shell->blend()->topoffHe(), 30);
    EXPECT_NE(QApplication::focusWidget(), opener.data()) << "the chips were rebuilt with the new gas";
    test::saveScreenshot(window, QStringLiteral("keyboard_ring_back_after_dialog_rebuilt"));
}

// A click on a bottom tab takes the focus and leaves no ring: no second tab
// looks chosen.
TEST_F(ComposedKeyboardTest, AClickOnABottomTabLeavesNoRingOnAnother)
{
    AppComposition& composition = startActive();
    AppShell* shell = composition.shell();
    QWidget& window = *composition.window();
    auto* ring = shell->findChild<FocusRing*>();
    ASSERT_TRUE(ring);
    ASSERT_TRUE(tabTo(QStringLiteral("shell-nav-plan")));
    QWidget* plan = QApplication::focusWidget();
    ASSERT_EQ(ring->ringed(), plan);

    auto* equipment = test::shownChild<QWidget>(*shell, QStringLiteral("shell-nav-equipment"));
    ASSERT_TRUE(equipment);
    QTest::mouseClick(equipment, Qt::LeftButton, {}, equipment->rect().center());
    QApplication::processEvents();
    EXPECT_EQ(shell->tabIndex(), AppShell::Equipment);
    EXPECT_EQ(QApplication::focusWidget(), equipment);
    EXPECT_EQ(ring->ringed(), nullptr);
    const QImage shot = test::saveScreenshot(window, QStringLiteral("keyboard_click_on_a_bottom_tab"));
    EXPECT_FALSE(ringDrawnAround(shot, *plan));
    EXPECT_FALSE(ringDrawnAround(shot, *equipment));
    // The keyboard goes on from the tab chosen.
    EXPECT_EQ(tab()->objectName(), QStringLiteral("shell-nav-settings"));
}

} // namespace
} // namespace kb::ui

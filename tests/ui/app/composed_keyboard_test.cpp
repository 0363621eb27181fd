// The composed window driven by the keyboard alone: Tab reaches every bottom
// tab and every control on the way, in reading order, Enter or Space on a
// focused tab switches to it, the control the keyboard is on wears a ring
// the diver can see, and the keyboard keeps its place when the content
// under it changes or a dialog closes.
// Each test runs in its own process, as the once-per-process data folder
// needs.
#include "ui/app/app_composition.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QMenu>
#include <QLineEdit>
#include <QTabBar>
#include <QTabWidget>
#include <QPointer>
#include <QSet>
#include <QApplication>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

#include "composed_app_fixture.h"
#include "support/qt/imported_dives_fixture.h"
#include "support/qt/screenshot.h"
#include "support/qt/shown_widgets.h"
#include "ui/app/app_stores.h"
#include "ui/charts/fullscreen_chart_screen.h"
#include "ui/charts/profile_chart_view.h"
#include "ui/dive_detail/dive_detail_chrome.h"
#include "ui/dive_detail/dive_detail_notifier.h"
#include "ui/dive_detail/dive_detail_pager.h"
#include "ui/dive_detail/dive_detail_screen.h"
#include "ui/dive_detail/dive_detail_tab.h"
#include "ui/dive_detail/gas_mix_row.h"
#include "ui/dives/dive_list_model.h"
#include "ui/dives/dive_list_notifier.h"
#include "ui/dives/dive_list_screen.h"
#include "ui/equipment/cylinder_screens.h"
#include "ui/planner/saved_plans_sheet.h"
#include "ui/settings/settings_screen.h"
#include "ui/settings/theme_picker.h"
#include "platform/theme/app_themes.h"
#include "ui/maps/tile_map_view.h"
#include "ui/planner/dive_plan_notifier.h"
#include "ui/shell/nav_stack.h"
#include "ui/sites/map_picker_screen.h"
#include "ui/sites/sites_map_screen.h"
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

    /// The window, active, with the simulated computer's eight dives stored;
    /// `shell` and `ring` are set. Call listDives() to show them.
    AppComposition& startWithDives()
    {
        AppComposition& composition = startActiveWithDives();
        shell = composition.shell();
        ring = shell->findChild<FocusRing*>();
        if (!ring)
            throw std::runtime_error("no focus ring");
        return composition;
    }

    void listDives() const
    {
        shell->onViewDives();
        ASSERT_TRUE(test::spinUntil([&] { return shell->diveList()->dives().size() == 8; }));
    }

    /// Opens the list's second row by Enter from the keyboard and waits for
    /// its page to hold the keys on its profile; the page's site Form | Map
    /// tabs, or none when the page never shows so.
    QTabWidget* openSecondDiveSiteTabs()
    {
        if (!tabTo(QStringLiteral("dive-list-view")))
            return nullptr;
        auto* list = qobject_cast<QAbstractItemView*>(QApplication::focusWidget());
        if (!list)
            return nullptr;
        list->setCurrentIndex(list->model()->index(1, 0));
        QTest::keyClick(list, Qt::Key_Return);
        QTabWidget* siteTabs = nullptr;
        const bool shown = test::spinUntil([&] {
            auto* pager = test::shownChild<DiveDetailPager>(*shell, QStringLiteral("dive-detail-pager"));
            if (!pager || !pager->currentPage())
                return false;
            siteTabs = test::shownChild<QTabWidget>(*pager->currentPage(), QStringLiteral("annotations-site-tabs"));
            return siteTabs && QApplication::focusWidget() &&
                QApplication::focusWidget()->objectName() == QLatin1String("crosshairOverlay");
        });
        return shown ? siteTabs : nullptr;
    }

    /// The page of type `Page` once it shows; none when it never does.
    template <typename Page>
    Page* shownPage() const
    {
        Page* page = nullptr;
        (void)test::spinUntil([&] {
            page = shell->findChild<Page*>();
            return page && page->isVisible();
        });
        return page && page->isVisible() ? page : nullptr;
    }

    AppShell* shell = nullptr;
    FocusRing* ring = nullptr;

    static QString describe(const QWidget* w)
    {
        return w ? QString::fromLatin1(w->metaObject()->className()) + QLatin1Char('#') + w->objectName()
                 : QStringLiteral("(none)");
    }

    /// The control `opened` (a page or a sheet just opened from the keyboard)
    /// has the keys on once it settles: a shown Tab stop inside it, not its
    /// way back unless that is all it has, wearing the ring (a field wears
    /// its own frame instead).
    static QWidget* openedOn(QWidget& opened, FocusRing& ring)
    {
        QWidget* focus = nullptr;
        const bool settled = test::spinUntil([&] {
            focus = QApplication::focusWidget();
            return focus && focus->isVisible() && opened.isAncestorOf(focus) && isTabStop(*focus) &&
                (focus->toolTip() != QLatin1String("Back") || tabStops(opened).size() == 1) &&
                (!wearsFocusRing(*focus) || ring.ringed() == focus);
        });
        EXPECT_TRUE(settled) << "the keys are on " << describe(focus).toStdString() << ", ringed "
                             << describe(ring.ringed()).toStdString();
        return settled ? focus : nullptr;
    }

    /// Leaves the page on top by its way back, from the keyboard.
    static void backByKeyboard()
    {
        for (int i = 0; i < 30; ++i) {
            QWidget* focus = QApplication::focusWidget();
            if (focus && focus->toolTip() == QLatin1String("Back"))
                break;
            QTest::keyClick(focus, Qt::Key_Backtab);
            QApplication::processEvents();
        }
        ASSERT_TRUE(QApplication::focusWidget());
        ASSERT_EQ(QApplication::focusWidget()->toolTip(), QStringLiteral("Back"));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        QApplication::processEvents();
    }

    /// Waits until `name`, the control that opened what just closed, has
    /// the keys again, ringed.
    static bool keysBackOn(const QString& name, FocusRing& ring)
    {
        return test::spinUntil([&] {
            QWidget* focus = QApplication::focusWidget();
            return focus && focus->objectName() == name && ring.ringed() == focus;
        });
    }

    /// Opens the sheet `sheetName` by Enter on `opener`, and checks that it
    /// takes the keys on a ringed control, that Tab stays in it, and that
    /// Escape closes it and gives the keys back to `opener`.
    static void checkSheet(QWidget& window, FocusRing& ring, const QString& opener, const QString& sheetName)
    {
        SCOPED_TRACE(sheetName.toStdString());
        ASSERT_TRUE(tabTo(opener));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        QWidget* sheet = nullptr;
        ASSERT_TRUE(test::spinUntil([&] {
            sheet = test::shownTopLevel(sheetName);
            return sheet && QApplication::activeWindow() == sheet->window();
        })) << "the sheet does not take the keyboard";
        QWidget* first = openedOn(*sheet->window(), ring);
        ASSERT_TRUE(first);
        test::saveScreenshot(*sheet->window(), QStringLiteral("keyboard_opened_") + sheetName);
        // Tab never leaves for what lies under the sheet.
        for (int i = 0; i < 12; ++i) {
            QWidget* to = tab();
            ASSERT_TRUE(to);
            EXPECT_EQ(to->window(), sheet->window()) << describe(to).toStdString() << " is under the sheet";
        }
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        ASSERT_TRUE(test::spinUntil([&] { return !test::shownTopLevel(sheetName); })) << "Escape left it open";
        // The window is active again, as a desktop makes it when its sheet goes.
        window.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
        EXPECT_TRUE(keysBackOn(opener, ring)) << describe(QApplication::focusWidget()).toStdString();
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

// The named way to a site by keys alone: Enter on a dive opens it on its
// profile, where the arrows move the crosshair at once; Enter on its
// full-screen button opens the full-screen profile with + and 0 acting at
// once; Enter on the site line opens the map on the map, Page Down and Enter
// open the site sheet with its close ringed, Tab stays in the sheet and
// Escape closes it, handing the keys back to the map. Each page gives the
// keys back to its opener when left.
TEST_F(ComposedKeyboardTest, ADiveItsProfileTheMapAndTheSiteSheetOpenWithTheKeysOnWhatTheyMove)
{
    AppComposition& composition = startWithDives();
    QWidget& window = *composition.window();
    site(composition, test::ImportedDivesFixture::kLastDive, "Blue Hole", 17.31560, -87.53470);
    site(composition, test::ImportedDivesFixture::kLastDive - 2, "Long Caye Wall", 17.22100, -87.59000);
    listDives();

    ASSERT_TRUE(tabTo(QStringLiteral("dive-list-view")));
    auto* list = qobject_cast<QAbstractItemView*>(QApplication::focusWidget());
    ASSERT_TRUE(list);
    list->setCurrentIndex(list->model()->index(1, 0)); // the newest dive, under its month
    QTest::keyClick(list, Qt::Key_Return);
    DiveDetailPager* pager = nullptr;
    ASSERT_TRUE(test::spinUntil(
        [&] { return (pager = test::shownChild<DiveDetailPager>(*shell, QStringLiteral("dive-detail-pager"))); }));
    QWidget* profile = openedOn(*pager, *ring);
    ASSERT_TRUE(profile);
    EXPECT_EQ(profile->objectName(), QStringLiteral("crosshairOverlay"));
    test::saveScreenshot(window, QStringLiteral("keyboard_dive_opened_by_enter"));
    QTest::keyClick(profile, Qt::Key_Right);
    EXPECT_EQ(pager->currentPage()->detail().crosshairIndex(), 0);
    QTest::keyClick(profile, Qt::Key_Escape);

    // The full-screen profile.
    ASSERT_TRUE(tabTo(QStringLiteral("detail-fullscreen")));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    auto* full = shownPage<FullscreenChartScreen>();
    ASSERT_TRUE(full);
    QWidget* chart = openedOn(*full, *ring);
    ASSERT_TRUE(chart);
    EXPECT_EQ(chart, full->chartView()->overlay());
    test::saveScreenshot(window, QStringLiteral("keyboard_fullscreen_profile_opened_by_enter"));
    QTest::keyClick(chart, Qt::Key_Plus);
    EXPECT_TRUE(full->zoom().zoomed()) << "+ did not zoom at once";
    QTest::keyClick(chart, Qt::Key_Minus);
    QTest::keyClick(chart, Qt::Key_Plus);
    QTest::keyClick(chart, Qt::Key_0);
    EXPECT_FALSE(full->zoom().zoomed()) << "0 did not reset";
    backByKeyboard();
    EXPECT_TRUE(keysBackOn(QStringLiteral("detail-fullscreen"), *ring))
        << describe(QApplication::focusWidget()).toStdString();

    // The map, from the dive's site line.
    ASSERT_TRUE(tabTo(QStringLiteral("detail-site")));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    SitesMapScreen* sites = nullptr;
    ASSERT_TRUE(test::spinUntil([&] {
        sites = shell->findChild<SitesMapScreen*>();
        return sites && sites->isVisible() && sites->coords() && sites->map()->markers().size() == 2;
    }));
    TileMapView* map = sites->map();
    EXPECT_EQ(openedOn(*sites, *ring), map);
    const double zoom = map->camera().zoom;
    QTest::keyClick(map, Qt::Key_Plus);
    EXPECT_GT(map->camera().zoom, zoom) << "+ did not zoom at once";
    QTest::keyClick(map, Qt::Key_Minus);
    QTest::keyClick(map, Qt::Key_PageDown);
    QTest::keyClick(map, Qt::Key_Return);
    QWidget* sheet = nullptr;
    ASSERT_TRUE(test::spinUntil([&] {
        sheet = test::shownTopLevel(QStringLiteral("sites-card-sheet"));
        return sheet && QApplication::activeWindow() == sheet;
    })) << "the site sheet does not take the keyboard";
    QWidget* close = openedOn(*sheet, *ring);
    ASSERT_TRUE(close);
    EXPECT_EQ(close->objectName(), QStringLiteral("sites-card-close"));
    test::saveScreenshot(*sheet, QStringLiteral("keyboard_site_sheet_opened_by_enter"));
    test::saveScreenshot(window, QStringLiteral("keyboard_site_sheet_opened_by_enter_window"));
    for (int i = 0; i < 6; ++i) {
        QWidget* to = tab();
        ASSERT_TRUE(to);
        EXPECT_EQ(to->window(), sheet) << describe(to).toStdString() << " is under the sheet";
    }
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    ASSERT_TRUE(test::spinUntil([] { return !test::shownTopLevel(QStringLiteral("sites-card-sheet")); }))
        << "Escape left the sheet open";
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    EXPECT_TRUE(keysBackOn(QStringLiteral("sites-map-tiles"), *ring))
        << describe(QApplication::focusWidget()).toStdString();
    backByKeyboard();
    EXPECT_TRUE(keysBackOn(QStringLiteral("detail-site"), *ring)) << describe(QApplication::focusWidget()).toStdString();
}

// Statistics, the sites map of the app bar, the location picker, Cylinders
// and the cylinder form: each opens from the keyboard with the keys on a
// ringed control of its own (the picker's map, the form's first field, where
// typing goes at once), and gives them back to its opener when left.
TEST_F(ComposedKeyboardTest, StatisticsTheSitesMapThePickerCylindersAndTheFormOpenWithTheKeysOnThem)
{
    AppComposition& composition = startWithDives();
    QWidget& window = *composition.window();
    // A place of its own for the newest dive: the picker opens on it at once.
    site(composition, test::ImportedDivesFixture::kLastDive, "Blue Hole", 17.31560, -87.53470);
    listDives();
    NavStack* root = shell->rootNavigator();

    for (const char* opener : {"shell-statistics", "shell-sites-map", "shell-buddies"}) {
        SCOPED_TRACE(opener);
        ASSERT_TRUE(tabTo(QString::fromLatin1(opener)));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        ASSERT_TRUE(test::spinUntil([&] { return root->depth() == 2; }));
        QWidget* first = openedOn(*root->top(), *ring);
        ASSERT_TRUE(first);
        // Statistics reads the dives first: the keys wait on the way back,
        // ringed, and go to the page's first control once it is in.
        if (QString::fromLatin1(opener) == QLatin1String("shell-statistics")) {
            EXPECT_TRUE(test::spinUntil(
                [&] {
                    first = QApplication::focusWidget();
                    return first && first->toolTip() != QLatin1String("Back") && root->top()->isAncestorOf(first) &&
                        ring->ringed() == first;
                },
                15000))
                << describe(QApplication::focusWidget()).toStdString();
        }
        test::saveScreenshot(window, QStringLiteral("keyboard_opened_") + QString::fromLatin1(opener));
        if (auto* map = qobject_cast<TileMapView*>(first)) {
            const double zoom = map->camera().zoom;
            QTest::keyClick(map, Qt::Key_Plus);
            EXPECT_GT(map->camera().zoom, zoom) << "+ did not zoom at once";
        }
        backByKeyboard();
        EXPECT_TRUE(keysBackOn(QString::fromLatin1(opener), *ring)) << describe(QApplication::focusWidget()).toStdString();
    }

    // The location picker, from the site form of the newest dive.
    QTabWidget* siteTabs = openSecondDiveSiteTabs();
    ASSERT_TRUE(siteTabs);
    siteTabs->setCurrentIndex(0); // the form, beside the map
    ASSERT_TRUE(tabTo(QStringLiteral("site-pick-on-map")));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    auto* picker = shownPage<MapPickerScreen>();
    ASSERT_TRUE(picker);
    QWidget* pickerFirst = openedOn(*picker, *ring);
    ASSERT_TRUE(pickerFirst);
    EXPECT_EQ(pickerFirst->objectName(), QStringLiteral("map-picker-map"));
    test::saveScreenshot(window, QStringLiteral("keyboard_location_picker_opened_by_enter"));
    if (auto* map = qobject_cast<TileMapView*>(pickerFirst)) {
        const double zoom = map->camera().zoom;
        QTest::keyClick(map, Qt::Key_Plus);
        EXPECT_GT(map->camera().zoom, zoom) << "+ did not zoom at once";
    }
    backByKeyboard();
    EXPECT_TRUE(keysBackOn(QStringLiteral("site-pick-on-map"), *ring)) << describe(QApplication::focusWidget()).toStdString();
    ASSERT_TRUE(shell->divesNavigator()->popToRoot());
    QApplication::processEvents();

    // Cylinders and the cylinder form.
    openByKeyboard(*shell, AppShell::Equipment);
    ASSERT_TRUE(tabTo(QStringLiteral("equipment-card-cylinders")));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    auto* cylinders = shownPage<CylindersListScreen>();
    ASSERT_TRUE(cylinders);
    ASSERT_TRUE(openedOn(*cylinders, *ring));
    test::saveScreenshot(window, QStringLiteral("keyboard_cylinders_opened_by_enter"));
    ASSERT_TRUE(tabTo(QStringLiteral("cylinders-add")));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    auto* form = shownPage<CylinderDetailScreen>();
    ASSERT_TRUE(form);
    QWidget* field = openedOn(*form, *ring);
    ASSERT_TRUE(field);
    EXPECT_EQ(field->objectName(), QStringLiteral("cylinder-label"));
    QTest::keyClicks(field, QStringLiteral("Deco 50"));
    if (auto* label = qobject_cast<QLineEdit*>(field)) {
        EXPECT_EQ(label->text(), QStringLiteral("Deco 50")) << "typing did not go to the form at once";
    }
    test::saveScreenshot(window, QStringLiteral("keyboard_cylinder_form_opened_by_enter"));
}

// The sheets the keyboard opens (saved plans, the dive filters) take the
// keys on a ringed control, keep Tab inside, and close on Escape, handing
// the keys back to the control that opened them. The password's eye is
// reached by Tab from the password and Space shows and hides it.
TEST_F(ComposedKeyboardTest, SheetsKeepTheKeysUntilEscapeAndThePasswordsEyeAnswersTabAndSpace)
{
    AppComposition& composition = startWithDives();
    QWidget& window = *composition.window();
    listDives();
    checkSheet(window, *ring, QStringLiteral("dive-list-filters"), QStringLiteral("dive-filter-sheet"));

    DivePlanNotifier& planner = *shell->planner();
    planner.setPlanName(std::string("Keyboard reef"));
    ASSERT_NO_THROW(planner.save());
    planner.newPlan();
    openByKeyboard(*shell, AppShell::Plan);
    checkSheet(window, *ring, QStringLiteral("saved-plans"), QStringLiteral("saved-plans-bottom-sheet"));

    openByKeyboard(*shell, AppShell::Settings);
    showTabPage(*shell, QStringLiteral("Sync"));
    auto* password = test::shownChild<QLineEdit>(*shell, QStringLiteral("subsurface-password"));
    if (!password)
        GTEST_SKIP() << "no Subsurface block in this build";
    ASSERT_TRUE(typeSubsurfaceCredentials());
    QWidget* eye = tab();
    ASSERT_TRUE(eye);
    EXPECT_EQ(eye->parentWidget(), password) << describe(eye).toStdString() << " follows the password";
    EXPECT_EQ(ring->ringed(), eye);
    QTest::keyClick(eye, Qt::Key_Space);
    EXPECT_EQ(password->echoMode(), QLineEdit::Normal);
    test::saveScreenshot(window, QStringLiteral("keyboard_password_eye_shows"));
    QTest::keyClick(eye, Qt::Key_Space);
    EXPECT_EQ(password->echoMode(), QLineEdit::Password);
    EXPECT_EQ(tab()->objectName(), QStringLiteral("subsurface-save"));
}

// The shown pop-up menu named `name`, once it is there.
QMenu* shownMenu(const QString& name)
{
    QMenu* menu = nullptr;
    (void)test::spinUntil([&] {
        menu = qobject_cast<QMenu*>(test::shownTopLevel(name));
        return menu != nullptr;
    });
    return menu;
}

QString nameOf(const QWidget* w)
{
    return w ? QString::fromLatin1(w->metaObject()->className()) + QLatin1Char('#') + w->objectName()
             : QStringLiteral("(none)");
}

// Checks the open pop-up menu `name` as the diver meets it: its first line
// lit, a line the eye finds at once, and Down lights the next; wholly
// inside `window`; Escape closes it and the keys are back on `opener`,
// ringed.
void checkMenu(QWidget& window, FocusRing& ring, const QString& name, QWidget& opener)
{
    SCOPED_TRACE(name.toStdString());
    QMenu* menu = shownMenu(name);
    ASSERT_TRUE(menu) << "no menu";
    ASSERT_GE(menu->actions().size(), 1);
    EXPECT_EQ(menu->activeAction(), menu->actions().front()) << "the keyboard's line is not lit";
    const QRect inside(window.mapToGlobal(QPoint(0, 0)), window.size());
    EXPECT_TRUE(inside.contains(menu->geometry())) << "the menu stands out of the window";
    const QRect openerRect(opener.mapToGlobal(QPoint(0, 0)), opener.size());
    EXPECT_TRUE(menu->geometry().adjusted(-8, -8, 8, 8).intersects(openerRect))
        << "the menu stands away from its opener";
    const QImage shot = test::saveScreenshot(*menu, QStringLiteral("keyboard_menu_") + name);
    if (menu->actions().size() > 1) {
        const QRect lit = menu->actionGeometry(menu->actions()[0]);
        const QRect plain = menu->actionGeometry(menu->actions()[1]);
        EXPECT_NE(shot.pixelColor(lit.left() + 3, lit.center().y()),
                  shot.pixelColor(plain.left() + 3, plain.center().y()))
            << "the lit line looks like the others";
        QTest::keyClick(menu, Qt::Key_Down);
        EXPECT_EQ(menu->activeAction(), menu->actions()[1]);
        test::saveScreenshot(*menu, QStringLiteral("keyboard_menu_") + name + QStringLiteral("_down"));
    }
    test::saveScreenshot(test::composeOver(window, *menu),
                         QStringLiteral("keyboard_menu_") + name + QStringLiteral("_window"));
    QPointer<QMenu> guarded(menu);
    QTest::keyClick(menu, Qt::Key_Escape);
    ASSERT_TRUE(test::spinUntil([&] { return !guarded || !guarded->isVisible(); })) << "Escape left it open";
    // The window is active again, as a desktop keeps it when its pop-up goes
    // (the offscreen platform may leave none active once the menu is deleted,
    // or the hidden menu itself when it is kept).
    QApplication::processEvents();
    if (QApplication::activeWindow() != &window) {
        window.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    }
    EXPECT_TRUE(test::spinUntil([&] { return QApplication::focusWidget() == &opener && ring.ringed() == &opener; }))
        << "the keys are on " << nameOf(QApplication::focusWidget()).toStdString() << ", ringed "
        << nameOf(ring.ringed()).toStdString();
}

// Opens the menu of the focused `opener` again by `open`, picks its second
// line by Down and Enter, and checks the keys are back on `opener`, ringed.
void checkChoiceGivesTheKeysBack(FocusRing& ring, const QString& name, QWidget& opener,
                                 const std::function<void()>& open)
{
    SCOPED_TRACE(name.toStdString() + " chosen");
    open();
    QMenu* menu = shownMenu(name);
    ASSERT_TRUE(menu) << "no menu";
    QPointer<QMenu> guarded(menu);
    QTest::keyClick(menu, Qt::Key_Down);
    QTest::keyClick(menu, Qt::Key_Return);
    ASSERT_TRUE(test::spinUntil([&] { return !guarded || !guarded->isVisible(); })) << "Enter left it open";
    QApplication::processEvents();
    if (QApplication::activeWindow() != opener.window()) {
        opener.window()->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(opener.window()));
    }
    EXPECT_TRUE(test::spinUntil([&] { return QApplication::focusWidget() == &opener && ring.ringed() == &opener; }))
        << "the keys are on " << nameOf(QApplication::focusWidget()).toStdString() << ", ringed "
        << nameOf(ring.ringed()).toStdString();
}

// Checks the planner's menu `name` opened by the keyboard: its current line
// is a line the diver can choose, shown whole, every line shown whole, the
// list wholly inside `window`; Escape and a choice give the keys back to
// the menu (ringed where it wears the ring, its own frame otherwise).
void checkPlanMenu(QWidget& window, FocusRing& ring, const QString& name, const QString& shot)
{
    SCOPED_TRACE(name.toStdString());
    auto* combo = test::shownChild<QComboBox>(window, name);
    ASSERT_TRUE(combo) << "no menu";
    // The window is active again, as a desktop keeps it when a pop-up goes
    // (the offscreen platform may leave none active).
    const auto activate = [&] {
        QApplication::processEvents();
        if (QApplication::activeWindow() != &window) {
            window.activateWindow();
            (void)QTest::qWaitForWindowActive(&window);
        }
    };
    activate();
    // Reached by Tab, as the diver reaches it: the page brings it into sight.
    for (int i = 0; i < 400 && QApplication::focusWidget() != combo; ++i) {
        QWidget* focus = QApplication::focusWidget();
        QTest::keyClick(focus ? focus : &window, Qt::Key_Tab);
        QApplication::processEvents();
    }
    ASSERT_EQ(QApplication::focusWidget(), combo) << "Tab never reaches it";
    const auto keysBack = [&] {
        activate();
        return test::spinUntil([&] {
            return QApplication::focusWidget() == combo && !combo->view()->isVisible() &&
                (!wearsFocusRing(*combo) || ring.ringed() == combo);
        });
    };
    const auto open = [&] {
        QTest::keyClick(combo, Qt::Key_Space);
        return test::spinUntil([&] { return combo->view()->isVisible(); });
    };
    ASSERT_TRUE(open()) << "Space opened nothing";
    QAbstractItemView* list = combo->view();
    QWidget* popup = list->window();
    const QModelIndex current = list->currentIndex();
    ASSERT_TRUE(current.isValid()) << "no line is lit";
    EXPECT_TRUE(current.flags() & Qt::ItemIsEnabled) << "the lit line cannot be chosen";
    const QRect shown = list->viewport()->rect();
    for (int row = 0; row < combo->count(); ++row) {
        const QRect line = list->visualRect(combo->model()->index(row, combo->modelColumn()));
        EXPECT_TRUE(line.top() >= shown.top() && line.bottom() <= shown.bottom())
            << "line " << row << " (" << combo->itemText(row).toStdString() << ") is not shown whole: " << line.y()
            << "+" << line.height() << " in " << shown.height() << ", popup " << popup->geometry().y() << "+"
            << popup->height() << " list " << list->geometry().y() << "+" << list->height();
    }
    const QRect inside(window.mapToGlobal(QPoint(0, 0)), window.size());
    EXPECT_TRUE(inside.contains(popup->geometry())) << "the list stands out of the window";
    test::saveScreenshot(test::composeOver(window, *popup), QStringLiteral("keyboard_plan_menu_") + shot);
    QTest::keyClick(list, Qt::Key_Escape);
    EXPECT_TRUE(keysBack()) << "after Escape the keys are on " << nameOf(QApplication::focusWidget()).toStdString();

    ASSERT_TRUE(open());
    QTest::keyClick(combo->view(), Qt::Key_Return);
    EXPECT_TRUE(keysBack()) << "after a choice the keys are on " << nameOf(QApplication::focusWidget()).toStdString();
}

// A dive's menu by the Menu key, at the narrowest window: lit, inside the
// window, and the list ringed again after Escape; after Delete's question
// is answered "Cancel" the list has the keys again too.
TEST_F(ComposedKeyboardTest, ADivesMenuByTheMenuKeyShowsTheKeyboardsLineInsideTheWindowAndGivesTheKeysBack)
{
    AppComposition& composition = startWithDives();
    QWidget& window = *composition.window();
    window.resize(1024, 700);
    listDives();
    ASSERT_TRUE(tabTo(QStringLiteral("dive-list-view")));
    auto* list = qobject_cast<QAbstractItemView*>(QApplication::focusWidget());
    ASSERT_TRUE(list);
    // The last row: a menu under it would stand below the window.
    const int last = list->model()->rowCount() - 1;
    list->setCurrentIndex(list->model()->index(last, 0));
    list->scrollTo(list->currentIndex());
    ASSERT_EQ(ring->ringed(), list);
    const auto menuKey = [&] {
        // What the platform sends for the Menu key: a context menu asked by
        // the keyboard, over the focused list.
        QContextMenuEvent event(QContextMenuEvent::Keyboard, list->viewport()->rect().center(),
                                list->viewport()->mapToGlobal(list->viewport()->rect().center()));
        QApplication::sendEvent(list->viewport(), &event);
    };
    menuKey();
    checkMenu(window, *ring, QStringLiteral("dive-row-menu"), *list);

    // Delete, then "Cancel" in its question: the list has the keys again.
    menuKey();
    QMenu* menu = shownMenu(QStringLiteral("dive-row-menu"));
    ASSERT_TRUE(menu);
    QTest::keyClick(menu, Qt::Key_Return);
    QWidget* dialog = nullptr;
    ASSERT_TRUE(test::spinUntil([&] {
        dialog = QApplication::activeModalWidget();
        return dialog && QApplication::activeWindow() == dialog;
    })) << "Delete asked nothing";
    QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : dialog, Qt::Key_Escape);
    ASSERT_TRUE(test::spinUntil([] { return !QApplication::activeModalWidget(); }));
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    EXPECT_TRUE(keysBackOn(QStringLiteral("dive-list-view"), *ring))
        << describe(QApplication::focusWidget()).toStdString();
    EXPECT_EQ(list->currentIndex().row(), last);
}

// The sites page's list/map switch keeps the keys on the switch both ways
// (never on Back, where a second Enter would leave the page); a site's and
// a buddy's Rename / Delete, opened by Enter, light the keyboard's line and
// give the keys back to their list.
TEST_F(ComposedKeyboardTest, TheSitesSwitchKeepsTheKeysAndSiteAndBuddyMenusShowTheKeyboardsLine)
{
    AppComposition& composition = startWithDives();
    QWidget& window = *composition.window();
    window.resize(1024, 700);
    site(composition, test::ImportedDivesFixture::kLastDive, "Blue Hole", 17.31560, -87.53470);
    site(composition, test::ImportedDivesFixture::kLastDive - 2, "Long Caye Wall", 17.22100, -87.59000);
    {
        const std::string id = test::ImportedDivesFixture::diveIdOf(test::ImportedDivesFixture::kLastDive - 1);
        model::DiveAnnotation annotation(id, model::EpochMillis{}, model::EpochMillis{});
        annotation.buddies = {"Ana", "Ben"};
        composition.stores().annotations.upsert(annotation);
    }
    listDives();
    NavStack* root = shell->rootNavigator();

    ASSERT_TRUE(tabTo(QStringLiteral("shell-sites-map")));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    auto* sites = shownPage<SitesMapScreen>();
    ASSERT_TRUE(sites);
    ASSERT_TRUE(openedOn(*sites, *ring));
    ASSERT_TRUE(tabTo(QStringLiteral("sites-map-list-mode")));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    EXPECT_TRUE(keysBackOn(QStringLiteral("sites-map-map-mode"), *ring))
        << "to the list: the keys are on " << describe(QApplication::focusWidget()).toStdString();
    test::saveScreenshot(window, QStringLiteral("keyboard_sites_switched_to_list"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    EXPECT_TRUE(keysBackOn(QStringLiteral("sites-map-list-mode"), *ring))
        << "to the map: the keys are on " << describe(QApplication::focusWidget()).toStdString();
    EXPECT_EQ(root->top(), sites) << "the page was left";
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    ASSERT_TRUE(keysBackOn(QStringLiteral("sites-map-map-mode"), *ring));

    ASSERT_TRUE(tabTo(QStringLiteral("sites-list")));
    auto* siteList = QApplication::focusWidget();
    QTest::keyClick(siteList, Qt::Key_Return);
    checkMenu(window, *ring, QStringLiteral("sites-row-menu"), *siteList);
    backByKeyboard();
    ASSERT_TRUE(test::spinUntil([&] { return root->depth() == 1; }));

    ASSERT_TRUE(tabTo(QStringLiteral("shell-buddies")));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    ASSERT_TRUE(test::spinUntil([&] { return root->depth() == 2; }));
    ASSERT_TRUE(tabTo(QStringLiteral("buddies-list")));
    auto* buddyList = QApplication::focusWidget();
    QTest::keyClick(buddyList, Qt::Key_Space);
    checkMenu(window, *ring, QStringLiteral("buddies-row-menu"), *buddyList);
}

// The search field's magnifier is no stop; × clears the field and leaves
// the keys in it, where typing goes on.
TEST_F(ComposedKeyboardTest, TheSearchFieldsMagnifierIsNoStopAndClearingKeepsTheKeysInTheField)
{
    startWithDives();
    listDives();
    ASSERT_TRUE(tabTo(QStringLiteral("dive-list-search")));
    auto* search = qobject_cast<QLineEdit*>(QApplication::focusWidget());
    ASSERT_TRUE(search);
    QTest::keyClicks(search, QStringLiteral("zzz"));
    QWidget* next = tab();
    ASSERT_TRUE(next);
    EXPECT_EQ(next->parentWidget(), search) << describe(next).toStdString() << " is not the field's ×";
    EXPECT_EQ(next->toolTip(), QStringLiteral("Clear search"));
    for (QWidget* stop : tabStops(*search))
        EXPECT_TRUE(stop == search || stop->toolTip() == QLatin1String("Clear search"))
            << describe(stop).toStdString() << " is a stop that does nothing";
    QTest::keyClick(next, Qt::Key_Return);
    QApplication::processEvents();
    EXPECT_EQ(search->text(), QString());
    EXPECT_EQ(QApplication::focusWidget(), search);
    EXPECT_EQ(ring->ringed(), nullptr) << "the field's frame is its mark";
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("a"));
    EXPECT_EQ(search->text(), QStringLiteral("a"));
}

// Paged on with Alt+Left, back on the list the ring is on the dive last
// shown, not on the one first opened.
TEST_F(ComposedKeyboardTest, BackFromADivePagedOnTheListRingsTheDiveLastShown)
{
    startWithDives();
    listDives();
    ASSERT_TRUE(tabTo(QStringLiteral("dive-list-view")));
    auto* list = qobject_cast<QAbstractItemView*>(QApplication::focusWidget());
    ASSERT_TRUE(list);
    list->setCurrentIndex(list->model()->index(2, 0));
    QTest::keyClick(list, Qt::Key_Return);
    DiveDetailPager* pager = nullptr;
    ASSERT_TRUE(test::spinUntil(
        [&] { return (pager = test::shownChild<DiveDetailPager>(*shell, QStringLiteral("dive-detail-pager"))); }));
    ASSERT_TRUE(openedOn(*pager, *ring));
    const int opened = pager->currentIndex();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Left, Qt::AltModifier);
    ASSERT_TRUE(test::spinUntil([&] { return pager->currentIndex() != opened && !pager->animating(); }));
    const std::string shown = pager->dives()[static_cast<std::size_t>(pager->currentIndex())].id;
    backByKeyboard();
    ASSERT_TRUE(keysBackOn(QStringLiteral("dive-list-view"), *ring))
        << describe(QApplication::focusWidget()).toStdString();
    auto* screen = shell->findChild<DiveListScreen*>();
    ASSERT_TRUE(screen);
    const auto row = screen->model().rowOfDive(shown);
    ASSERT_TRUE(row);
    EXPECT_EQ(list->currentIndex().row(), *row) << "the list rings the dive first opened";
    // The ring goes round that row.
    test::saveScreenshot(*shell->window(), QStringLiteral("keyboard_back_from_paged_dive"));
    ASSERT_TRUE(ring->overlay());
    const QRect rowBox(list->viewport()->mapTo(list->window(), list->visualRect(list->currentIndex()).topLeft()),
                       list->visualRect(list->currentIndex()).size());
    EXPECT_TRUE(ring->overlay()->geometry().contains(rowBox.center()));
}

// Statistics opens on Yearly, and the keys arrive on Yearly, the segment
// selected, not on Total; the segments are one stop moved by the arrows,
// and the ring goes with the choice.
TEST_F(ComposedKeyboardTest, ASegmentChosenByTheKeyboardIsTheOneRinged)
{
    startWithDives();
    listDives();
    ASSERT_TRUE(tabTo(QStringLiteral("shell-statistics")));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    // Statistics reads the dives first: the keys wait on its way back until
    // its content is in.
    ASSERT_TRUE(test::spinUntil(
        [&] {
            QWidget* focus = QApplication::focusWidget();
            return test::shownChild<QAbstractButton>(*shell, QStringLiteral("statistics-segment-yearly")) && focus &&
                focus->toolTip() != QLatin1String("Back") && ring->ringed() == focus;
        },
        15000));
    EXPECT_EQ(QApplication::focusWidget()->objectName(), QStringLiteral("statistics-segment-yearly"));
    // One stop, the selected segment; the arrows move the choice, and the
    // ring goes with it.
    QStringList passed;
    ASSERT_TRUE(tabTo(QStringLiteral("statistics-segment-yearly"), &passed)) << passed.join(' ').toStdString();
    EXPECT_FALSE(passed.join(' ').contains(QStringLiteral("statistics-segment-total")))
        << "Total, not selected, was a stop: " << passed.join(' ').toStdString();
    EXPECT_TRUE(qobject_cast<QAbstractButton*>(QApplication::focusWidget())->isChecked());
    EXPECT_EQ(ring->ringed(), QApplication::focusWidget());
    test::saveScreenshot(*shell->window(), QStringLiteral("keyboard_statistics_opens_on_yearly"));
    QWidget* page = shell->rootNavigator()->top();
    const QList<QWidget*> stops = tabStops(*page);
    EXPECT_EQ(
        std::count_if(stops.begin(), stops.end(),
                      [](QWidget* w) { return w->objectName().startsWith(QLatin1String("statistics-segment-")); }),
        1);
    for (const auto& [key, name] :
         {std::pair{Qt::Key_Right, "statistics-segment-monthly"}, std::pair{Qt::Key_Left, "statistics-segment-yearly"},
          std::pair{Qt::Key_Left, "statistics-segment-total"}}) {
        SCOPED_TRACE(name);
        QTest::keyClick(QApplication::focusWidget(), key);
        EXPECT_TRUE(test::spinUntil([&] {
            auto* chosen = qobject_cast<QAbstractButton*>(QApplication::focusWidget());
            return chosen && chosen->objectName() == QLatin1String(name) && chosen->isChecked() &&
                ring->ringed() == chosen;
        })) << "the keys are on "
            << describe(QApplication::focusWidget()).toStdString() << ", ringed "
            << describe(ring->ringed()).toStdString();
    }
    test::saveScreenshot(*shell->window(), QStringLiteral("keyboard_statistics_segment_chosen"));
}

// A dive's site bar "Form | Map" is read before the page it switches; with
// Form chosen, Tab goes on to the site's name, position and their buttons
// before Divemaster.
TEST_F(ComposedKeyboardTest, TheSiteFormMapBarIsReadBeforeWhatItSwitches)
{
    AppComposition& composition = startWithDives();
    site(composition, test::ImportedDivesFixture::kLastDive, "Blue Hole", 17.31560, -87.53470);
    listDives();
    QTabWidget* siteTabs = openSecondDiveSiteTabs();
    ASSERT_TRUE(siteTabs);
    QWidget* bar = siteTabs->tabBar();
    // Tab to the bar: nothing of the page it switches comes before it.
    QStringList passed;
    for (int i = 0; i < 200 && QApplication::focusWidget() != bar; ++i) {
        QWidget* to = tab();
        ASSERT_TRUE(to);
        passed << describe(to);
        EXPECT_FALSE(siteTabs->isAncestorOf(to) && to != bar) << describe(to).toStdString() << " before the bar";
    }
    ASSERT_EQ(QApplication::focusWidget(), bar) << passed.join(' ').toStdString();
    QTest::keyClick(bar, Qt::Key_Left); // Form
    ASSERT_EQ(siteTabs->currentIndex(), 0);
    QStringList order;
    for (QWidget* to = tab(); to && to->objectName() != QLatin1String("annotations-divemaster"); to = tab()) {
        order << to->objectName();
        ASSERT_LT(order.size(), 30) << order.join(' ').toStdString();
    }
    for (const char* name : {"site-name", "site-latitude", "site-longitude", "site-pick-on-map"})
        EXPECT_TRUE(order.contains(QString::fromLatin1(name))) << name << " skipped: " << order.join(' ').toStdString();
    test::saveScreenshot(*shell->window(), QStringLiteral("keyboard_site_form_fields_reached"));
}

// The planner's menus opened by the keyboard: a segment's gas and setpoint
// and a bailout bottle's gas on a loop plan, and on an open-circuit plan
// a segment's gas whose left-out gases say why on lines of their own.
TEST_F(ComposedKeyboardTest, ThePlannersMenusShowTheirLinesWholeAndGiveTheKeysBack)
{
    AppComposition& composition = startWithDives();
    QWidget& window = *composition.window();
    window.resize(1024, 700);
    DivePlanNotifier& planner = *shell->planner();
    planner.newPlan();
    planner.setMode(model::DivePlanMode::cc);
    planner.addGas({21, 0, true});
    planner.addGas({50, 0, false});
    planner.addSegment({30, 20, 0, 1.3});
    planner.addBailoutBottle({1, 11.1, 200});
    openByKeyboard(*shell, AppShell::Plan);
    QApplication::processEvents();
    checkPlanMenu(window, *ring, QStringLiteral("seg-0-gas"), QStringLiteral("segment_gas"));
    checkPlanMenu(window, *ring, QStringLiteral("seg-0-sp"), QStringLiteral("segment_setpoint"));
    ASSERT_TRUE(tabTo(QStringLiteral("plan-tabs")));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Right); // Bailout
    QApplication::processEvents();
    checkPlanMenu(window, *ring, QStringLiteral("bottle-0-gas"), QStringLiteral("bailout_gas"));

    QTest::keyClick(test::shownChild<QWidget>(window, QStringLiteral("plan-tabs")), Qt::Key_Left); // Plan
    planner.newPlan();
    planner.setMode(model::DivePlanMode::oc);
    planner.addGas({10, 70, false});
    planner.addGas({50, 0, false});
    planner.addGas({100, 0, false});
    planner.addSegment({60, 15, 0, std::nullopt});
    planner.addSegment({21, 0, 0, std::nullopt});
    QApplication::processEvents();
    checkPlanMenu(window, *ring, QStringLiteral("seg-1-gas"), QStringLiteral("segment_gas_with_reasons"));

    // A plain list of the same kind elsewhere: the blend's fill order, under
    // its fill options.
    openByKeyboard(*shell, AppShell::Gas);
    ASSERT_TRUE(tabTo(QStringLiteral("blend-fill-options")));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    QApplication::processEvents();
    checkPlanMenu(window, *ring, QStringLiteral("blend-fill-order"), QStringLiteral("blend_fill_order"));
}

// The saved plans' row menu, a dive's gas menu and a picture's menu opened
// by the keyboard: first line lit, inside the window, the keys back on what
// opened them after Escape and after a choice.
TEST_F(ComposedKeyboardTest, TheSavedPlanGasAndPictureMenusShowTheKeyboardsLineAndGiveTheKeysBack)
{
    AppComposition& composition = startWithDives();
    QWidget& window = *composition.window();
    window.resize(1024, 700);

    // A saved plan's row, by the Menu key.
    DivePlanNotifier& planner = *shell->planner();
    planner.setPlanName(std::string("Keyboard reef"));
    ASSERT_NO_THROW(planner.save());
    planner.newPlan();
    openByKeyboard(*shell, AppShell::Plan);
    ASSERT_TRUE(tabTo(QStringLiteral("saved-plans")));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    QWidget* sheet = nullptr;
    ASSERT_TRUE(test::spinUntil([&] {
        sheet = test::shownTopLevel(QStringLiteral("saved-plans-bottom-sheet"));
        return sheet && QApplication::activeWindow() == sheet->window();
    }));
    QWidget* entry = nullptr;
    for (int i = 0; i < 10 && !entry; ++i) {
        QWidget* focus = QApplication::focusWidget();
        if (focus && focus->metaObject()->className() == QByteArray("kb::ui::SavedPlanEntry"))
            entry = focus;
        else
            QTest::keyClick(focus ? focus : sheet->window(), Qt::Key_Tab);
    }
    ASSERT_TRUE(entry) << describe(QApplication::focusWidget()).toStdString();
    const auto menuKey = [entry] {
        QContextMenuEvent event(QContextMenuEvent::Keyboard, entry->rect().center(),
                                entry->mapToGlobal(entry->rect().center()));
        QApplication::sendEvent(entry, &event);
    };
    menuKey();
    checkMenu(*sheet->window(), *ring, QStringLiteral("saved-plan-menu"), *entry);
    QTest::keyClick(entry, Qt::Key_Escape);
    ASSERT_TRUE(test::spinUntil([] { return !test::shownTopLevel(QStringLiteral("saved-plans-bottom-sheet")); }));
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));

    // A dive's gas menu on its Equipment tab, and a picture's menu.
    // A cylinder for the gas menu to offer beside "—".
    (void)composition.stores().equipment.addCylinder("Diluent", "diluent", 3, 232);
    // (On every dive: the page is the list's second row.)
    for (int n = test::ImportedDivesFixture::kFirstDive; n <= test::ImportedDivesFixture::kLastDive; ++n) {
        model::FileAttachment picture;
        picture.id = "photo-" + std::to_string(n);
        picture.parentId = test::ImportedDivesFixture::diveIdOf(n);
        picture.storageKey = "objects/not-fetched-" + std::to_string(n);
        picture.mimeType = "image/png";
        picture.originalFilename = "reef.png";
        picture.uploadState = model::UploadState::uploaded;
        composition.stores().attachments.insertFile(picture);
    }
    listDives();
    ASSERT_TRUE(tabTo(QStringLiteral("dive-list-view")));
    auto* list = qobject_cast<QAbstractItemView*>(QApplication::focusWidget());
    ASSERT_TRUE(list);
    list->setCurrentIndex(list->model()->index(1, 0));
    QTest::keyClick(list, Qt::Key_Return);
    DiveDetailPager* pager = nullptr;
    ASSERT_TRUE(test::spinUntil([&] {
        pager = test::shownChild<DiveDetailPager>(*shell, QStringLiteral("dive-detail-pager"));
        return pager && pager->currentPage();
    }));
    DiveDetailScreen* page = pager->currentPage();

    // The pager's own tab bar, by keys, as the diver switches tabs.
    auto* tabs = pager->findChild<DiveDetailTabBar*>(QStringLiteral("detail-tab-bar"), Qt::FindDirectChildrenOnly);
    ASSERT_TRUE(tabs);
    const auto pressTab = [&](DetailTab tab) {
        QToolButton* b = tabs->button(tab);
        b->setFocus(Qt::TabFocusReason);
        QTest::keyClick(b, Qt::Key_Space);
        ASSERT_TRUE(test::spinUntil([&] { return tabs->current() == tab; }));
    };
    pressTab(DetailTab::equipment);
    QWidget* pick = nullptr;
    ASSERT_TRUE(test::spinUntil([&] {
        return (pick = test::shownChild<QWidget>(*page, QStringLiteral("gas-mix-pick")));
    })) << "the dive shows no gas mix";
    // The cylinders reach the row after the tab shows: the menu is checked
    // with its lines, not with "—" alone.
    auto* row = qobject_cast<GasMixRow*>(pick->parentWidget());
    ASSERT_TRUE(row);
    ASSERT_TRUE(test::spinUntil([&] { return row->menu()->actions().size() > 1; })) << "no cylinder reached the row";
    pick->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(test::spinUntil([&] { return ring->ringed() == pick; }));
    QTest::keyClick(pick, Qt::Key_Space);
    checkMenu(window, *ring, QStringLiteral("gas-mix-menu"), *pick);
    checkChoiceGivesTheKeysBack(*ring, QStringLiteral("gas-mix-menu"), *pick,
                                [pick] { QTest::keyClick(pick, Qt::Key_Space); });
    EXPECT_EQ(qobject_cast<QAbstractButton*>(pick)->text(), QStringLiteral("Diluent (diluent)  ▾"));

    pressTab(DetailTab::media);
    QWidget* tile = nullptr;
    ASSERT_TRUE(test::spinUntil([&] {
        for (QWidget* w : page->findChildren<QWidget*>())
            if (w->isVisible() && w->objectName().startsWith(QLatin1String("media-tile-photo-")))
                tile = w;
        return tile != nullptr;
    })) << "the dive shows no picture";
    tile->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(test::spinUntil([&] { return ring->ringed() == tile; }));
    // The Menu key, as on a dive's row (Enter opens a picture that can be
    // fetched).
    QContextMenuEvent menuKeyOnTile(QContextMenuEvent::Keyboard, tile->rect().center(),
                                    tile->mapToGlobal(tile->rect().center()));
    QApplication::sendEvent(tile, &menuKeyOnTile);
    checkMenu(window, *ring, QStringLiteral("media-tile-menu"), *tile);
}

// The window starts with the keys on its first control, wearing the ring,
// not on a header icon Qt's creation order chose, unmarked.
TEST_F(ComposedKeyboardTest, TheWindowStartsWithARingOnItsFirstControl)
{
    AppComposition& composition = startWithDives();
    QWidget& window = *composition.window();
    QWidget* first = nextTabStop(*shell, nullptr, true);
    ASSERT_TRUE(first);
    ASSERT_TRUE(test::spinUntil([&] { return QApplication::focusWidget() == first && ring->ringed() == first; }))
        << "the keys start on " << describe(QApplication::focusWidget()).toStdString() << ", ringed "
        << describe(ring->ringed()).toStdString() << ", not on " << describe(first).toStdString();
    EXPECT_TRUE(ringDrawnAround(test::saveScreenshot(window, QStringLiteral("keyboard_start_ring")), *first));
    // The next Tab goes on from there, as from any control.
    EXPECT_EQ(tab(), nextTabStop(*shell, first, true));
}

// The saved-plans sheet is a list: Down and Up move between its plans, Home
// and End to its ends, and Enter opens the plan the ring is on.
TEST_F(ComposedKeyboardTest, TheSavedPlansSheetMovesByItsArrowsAndEnterOpensThePlanRinged)
{
    AppComposition& composition = startWithDives();
    QWidget& window = *composition.window();
    DivePlanNotifier& planner = *shell->planner();
    // Saved oldest first: the sheet shows the newest change first.
    for (const char* name : {"Charlie", "Bravo", "Alpha"}) {
        planner.newPlan();
        planner.setPlanName(std::string(name));
        ASSERT_NO_THROW(planner.save());
        QTest::qWait(5); // a later update time for the next plan
    }
    planner.newPlan();
    openByKeyboard(*shell, AppShell::Plan);
    ASSERT_TRUE(tabTo(QStringLiteral("saved-plans")));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    QWidget* sheet = nullptr;
    ASSERT_TRUE(test::spinUntil([&] {
        sheet = test::shownTopLevel(QStringLiteral("saved-plans-bottom-sheet"));
        return sheet && QApplication::activeWindow() == sheet->window() &&
            qobject_cast<SavedPlanEntry*>(QApplication::focusWidget());
    }));
    const auto ringedPlan = [&] {
        auto* entry = qobject_cast<SavedPlanEntry*>(QApplication::focusWidget());
        return entry && ring->ringed() == entry ? QString::fromStdString(entry->plan().name) : QString();
    };
    EXPECT_EQ(ringedPlan(), QStringLiteral("Alpha"));
    const struct {
        Qt::Key key;
        const char* ringed;
    } walk[] = {{Qt::Key_Down, "Bravo"}, {Qt::Key_Down, "Charlie"}, {Qt::Key_Down, "Charlie"}, {Qt::Key_Up, "Bravo"},
                {Qt::Key_Home, "Alpha"}, {Qt::Key_Up, "Alpha"},     {Qt::Key_End, "Charlie"},  {Qt::Key_Up, "Bravo"}};
    for (const auto& step : walk) {
        QTest::keyClick(QApplication::focusWidget(), step.key);
        QApplication::processEvents();
        EXPECT_EQ(ringedPlan(), QString::fromLatin1(step.ringed)) << "after key " << step.key;
    }
    test::saveScreenshot(*sheet->window(), QStringLiteral("keyboard_saved_plans_down_to_bravo"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    ASSERT_TRUE(test::spinUntil([] { return !test::shownTopLevel(QStringLiteral("saved-plans-bottom-sheet")); }));
    EXPECT_EQ(planner.savedPlanName().value_or(""), "Bravo");
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    test::saveScreenshot(window, QStringLiteral("keyboard_saved_plan_bravo_opened"));
}

// The theme cards are one exclusive group: one Tab stop, on the selected
// theme (Miasma, the last card, not Wreck, the first), and the arrows move
// the selection the way they point across the three-by-two grid.
TEST_F(ComposedKeyboardTest, TheThemeCardsAreOneStopOnTheSelectedThemeAndTheArrowsMoveItTheirWay)
{
    AppComposition& composition = startWithDives();
    QWidget& window = *composition.window();
    openByKeyboard(*shell, AppShell::Settings);
    shell->findChild<SettingsScreen*>()->setCurrentTab(SettingsScreen::General);
    QApplication::processEvents();
    test::shownChild<QAbstractButton>(window, QStringLiteral("theme-miasma"))->click();
    ASSERT_TRUE(test::spinUntil(
        [&] { return PaletteContext::palette(&window).surfaceBg == AppThemes::byId("miasma").palette.surfaceBg; }));

    QStringList passed;
    ASSERT_TRUE(tabTo(QStringLiteral("theme-miasma"), &passed)) << passed.join(' ').toStdString();
    EXPECT_EQ(ring->ringed(), QApplication::focusWidget());
    const auto faded = [&] {
        return test::spinUntil([&] { return !test::shownChild<QWidget>(window, QStringLiteral("theme-cross-fade")); });
    };
    ASSERT_TRUE(faded());
    test::saveScreenshot(window, QStringLiteral("keyboard_theme_cards_on_selected"));
    // A whole round of the window passes no other card.
    passed.clear();
    ASSERT_TRUE(tabTo(QStringLiteral("theme-miasma"), &passed));
    EXPECT_EQ(passed.filter(QStringLiteral("theme-")).size(), 1) << passed.join(' ').toStdString();

    // Wreck Ethereal Retro82 / Catppuccin Hackerman Miasma.
    const struct {
        Qt::Key key;
        const char* theme;
    } walk[] = {{Qt::Key_Left, "hackerman"}, {Qt::Key_Up, "ethereal"},  {Qt::Key_Down, "hackerman"},
                {Qt::Key_Down, "hackerman"}, {Qt::Key_Right, "miasma"}, {Qt::Key_Up, "retro82"},
                {Qt::Key_Left, "ethereal"},  {Qt::Key_Left, "wreck"}};
    for (const auto& step : walk) {
        QTest::keyClick(QApplication::focusWidget(), step.key);
        const QString name = QStringLiteral("theme-") + QLatin1String(step.theme);
        EXPECT_TRUE(test::spinUntil([&] {
            auto* tile = qobject_cast<ThemeTile*>(QApplication::focusWidget());
            return tile && tile->objectName() == name && tile->isSelected() && ring->ringed() == tile &&
                PaletteContext::palette(&window).surfaceBg == AppThemes::byId(step.theme).palette.surfaceBg;
        })) << "after key "
            << step.key << " the keys are on " << describe(QApplication::focusWidget()).toStdString();
    }
    ASSERT_TRUE(faded());
    test::saveScreenshot(window, QStringLiteral("keyboard_theme_cards_moved_to_wreck"));
}

// A dive page's sub-tab bar is one stop, on the tab shown, as the Settings
// bar is; Left and Right switch tabs.
TEST_F(ComposedKeyboardTest, TheDivePagesSubTabBarIsOneStopAndTheArrowsSwitchTabs)
{
    AppComposition& composition = startWithDives();
    QWidget& window = *composition.window();
    listDives();
    ASSERT_TRUE(tabTo(QStringLiteral("dive-list-view")));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    DiveDetailPager* pager = nullptr;
    ASSERT_TRUE(test::spinUntil([&] {
        pager = test::shownChild<DiveDetailPager>(*shell, QStringLiteral("dive-detail-pager"));
        return pager && pager->currentPage();
    }, 15000));
    DiveDetailTabBar* bar = pager->tabBar();
    QStringList passed;
    ASSERT_TRUE(tabTo(QStringLiteral("detail-tab-details"), &passed));
    passed.clear();
    ASSERT_TRUE(tabTo(QStringLiteral("detail-tab-details"), &passed));
    EXPECT_EQ(passed.filter(QStringLiteral("detail-tab-")).size(), 1) << passed.join(' ').toStdString();
    for (const auto& [key, tab] :
         {std::pair{Qt::Key_Right, DetailTab::information}, std::pair{Qt::Key_Right, DetailTab::media},
          std::pair{Qt::Key_Left, DetailTab::information}}) {
        QTest::keyClick(QApplication::focusWidget(), key);
        EXPECT_TRUE(test::spinUntil([&, tab = tab] {
            return bar->current() == tab && QApplication::focusWidget() == bar->button(tab) &&
                ring->ringed() == bar->button(tab);
        })) << describe(QApplication::focusWidget()).toStdString();
    }
    test::saveScreenshot(window, QStringLiteral("keyboard_dive_tabs_arrowed_to_information"));
}

// Every Equipment form saves by Ctrl+S, as a dive and a plan do: a new
// cylinder and a new cell, a scrubber pack's media and a computer's
// nickname.
TEST_F(ComposedKeyboardTest, EveryEquipmentFormSavesByCtrlS)
{
    AppComposition& composition = startWithDives();
    QWidget& window = *composition.window();
    db::EquipmentDao& equipment = composition.stores().equipment;
    const auto ctrlS = [] { QTest::keyClick(QApplication::focusWidget(), Qt::Key_S, Qt::ControlModifier); };
    const auto openCard = [&](const char* card) {
        // From the landing page, whatever pages the last form left.
        for (NavStack* stack : shell->findChildren<NavStack*>())
            stack->popToRoot();
        QApplication::processEvents();
        openByKeyboard(*shell, AppShell::Equipment);
        ASSERT_TRUE(tabTo(QStringLiteral("equipment-card-") + QLatin1String(card)));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        QApplication::processEvents();
    };
    const auto typeInto = [](const QString& field, const QString& text) {
        ASSERT_TRUE(tabTo(field));
        QTest::keyClicks(QApplication::focusWidget(), text);
    };

    openCard("cylinders");
    ASSERT_TRUE(tabTo(QStringLiteral("cylinders-add")));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    typeInto(QStringLiteral("cylinder-label"), QStringLiteral("Deco 50"));
    test::saveScreenshot(window, QStringLiteral("keyboard_ctrl_s_cylinder_typed"));
    ctrlS();
    EXPECT_TRUE(test::spinUntil([&] {
        const auto all = equipment.listCylinders();
        return all.size() == 1 && all.front().label == "Deco 50";
    }));
    EXPECT_TRUE(test::spinUntil([&] { return !test::shownChild<QWidget>(window, QStringLiteral("cylinder-label")); }))
        << "the new cylinder's form stayed open";

    openCard("cells");
    ASSERT_TRUE(tabTo(QStringLiteral("cells-add")));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    typeInto(QStringLiteral("cell-label"), QStringLiteral("Cell A"));
    ctrlS();
    EXPECT_TRUE(test::spinUntil([&] {
        const auto all = equipment.listCells();
        return all.size() == 1 && all.front().label.value_or("") == "Cell A";
    }));

    openCard("scrubbers");
    ASSERT_TRUE(tabTo(QStringLiteral("scrubbers-new-pack")));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    ASSERT_TRUE(test::spinUntil([&] { return equipment.listScrubberSessions().size() == 1; }));
    if (!test::shownChild<QWidget>(window, QStringLiteral("scrubber-media"))) {
        ASSERT_TRUE(tabTo(QStringLiteral("scrubber-row-") +
                          QString::fromStdString(equipment.listScrubberSessions().front().id)));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    }
    typeInto(QStringLiteral("scrubber-media"), QStringLiteral("Sofnolime"));
    test::saveScreenshot(window, QStringLiteral("keyboard_ctrl_s_scrubber_typed"));
    ctrlS();
    EXPECT_TRUE(test::spinUntil([&] {
        return equipment.listScrubberSessions().front().mediaType.value_or("").find("Sofnolime") != std::string::npos;
    }));

    const std::string computerId = equipment.upsertDiveComputer(0x1234, 4);
    openCard("computers");
    ASSERT_TRUE(tabTo(QStringLiteral("computer-row-") + QString::fromStdString(computerId)));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    typeInto(QStringLiteral("computer-nickname"), QStringLiteral("Left wrist"));
    ctrlS();
    EXPECT_TRUE(
        test::spinUntil([&] { return equipment.listDiveComputers().front().nickname.value_or("") == "Left wrist"; }));
    test::saveScreenshot(window, QStringLiteral("keyboard_ctrl_s_computer_saved"));
}

} // namespace
} // namespace kb::ui

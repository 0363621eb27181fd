// The composed window's application keys, wherever the focus is in it:
// Ctrl+S, Ctrl+Z, Alt+Left / Alt+Right and Escape answer on the shell's
// header and bottom bar as on the page on show. A bar that speaks of
// unsaved edits goes as soon as they are saved or dropped, by every route.
// The header and the bottom bar hold no stop that does nothing, their arrows
// stay on them, and the first stop of every list is a row.
// Each test runs in its own process, as the once-per-process data folder
// needs.
#include "ui/app/app_composition.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QDialog>
#include <QPushButton>
#include <QTabBar>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>

#include "composed_app_fixture.h"
#include "support/qt/imported_dives_fixture.h"
#include "support/qt/screenshot.h"
#include "support/qt/shown_widgets.h"
#include "ui/gas/gas_log_test_support.h"
#include "ui/app/app_stores.h"
#include "ui/components/current_row_keeper.h"
#include "ui/components/focus_ring.h"
#include "ui/dive_detail/dive_annotations_notifier.h"
#include "ui/dive_detail/dive_detail_chrome.h"
#include "ui/dive_detail/dive_detail_pager.h"
#include "ui/dives/dive_list_notifier.h"
#include "ui/dives/dive_list_view.h"
#include "ui/planner/dive_plan_notifier.h"
#include "ui/shell/app_shell.h"
#include "ui/shell/keyboard_order.h"
#include "ui/shell/message_bar.h"
#include "ui/shell/nav_stack.h"

namespace kb::ui {
// Named, not anonymous: the unity build puts this file beside the other
// composed tests, whose helpers have the same names.
namespace keys_walk {

constexpr std::array<const char*, AppShell::TabCount> kNavButtons{
    "shell-nav-dives", "shell-nav-plan", "shell-nav-gas", "shell-nav-import", "shell-nav-equipment",
    "shell-nav-settings"};

const QString kUnsaved = QStringLiteral("Unsaved annotations on dive #");

QString describe(const QWidget* w)
{
    return w ? QString::fromLatin1(w->metaObject()->className()) + QLatin1Char('#') + w->objectName()
             : QStringLiteral("(none)");
}

using test::LeaveQuestionAnswer;

class ComposedKeyboardKeysTest : public test::ComposedAppFixture {
protected:
    /// The window, active, with the simulated computer's eight dives listed.
    AppComposition& startWithDives()
    {
        AppComposition& composition = startActiveWithDives();
        shell = composition.shell();
        ring = shell->findChild<FocusRing*>();
        if (!ring)
            throw std::runtime_error("no focus ring");
        shell->onViewDives();
        if (!test::spinUntil([&] { return shell->diveList()->dives().size() == 8; }))
            throw std::runtime_error("the list never showed the dives");
        return composition;
    }

    /// Presses `key` on whatever holds the focus, as the diver does.
    static void press(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QWidget* focus = QApplication::focusWidget();
        QTest::keyClick(focus ? focus : QApplication::activeWindow(), static_cast<Qt::Key>(key), modifiers);
        QApplication::processEvents();
    }

    /// Opens the list's third row from the keyboard; the pager once its
    /// page holds the keys on the profile.
    DiveDetailPager* openDive()
    {
        const QWidget* focus = QApplication::focusWidget();
        if ((!focus || focus->objectName() != QLatin1String("dive-list-view")) && !tabTo(QStringLiteral("dive-list-view")))
            return nullptr;
        auto* list = qobject_cast<QAbstractItemView*>(QApplication::focusWidget());
        if (!list)
            return nullptr;
        for (int i = 0; i < 2; ++i)
            QTest::keyClick(list, Qt::Key_Down);
        QTest::keyClick(list, Qt::Key_Return);
        DiveDetailPager* pager = nullptr;
        const bool shown = test::spinUntil([&] {
            pager = test::shownChild<DiveDetailPager>(*shell, QStringLiteral("dive-detail-pager"));
            return pager && pager->currentPage() && QApplication::focusWidget() &&
                QApplication::focusWidget()->objectName() == QLatin1String("crosshairOverlay");
        }, 15000);
        EXPECT_TRUE(shown) << "the keys are on " << describe(QApplication::focusWidget()).toStdString()
                           << (pager ? "" : ", no pager");
        return shown ? pager : nullptr;
    }

    /// Rates the dive on show from the keyboard: its Information tab, then
    /// the stars.
    static bool rateByKeys(DiveDetailPager& pager, int stars)
    {
        // The tab bar is one stop, on the tab shown; the arrows switch tabs.
        DiveDetailTabBar& bar = *pager.tabBar();
        if (bar.current() != DetailTab::information) {
            if (!tabTo(bar.button(bar.current())->objectName()))
                return false;
            press(bar.current() < DetailTab::information ? Qt::Key_Right : Qt::Key_Left);
            if (bar.current() != DetailTab::information)
                return false;
        }
        if (!tabTo(QStringLiteral("info-stars-rating")))
            return false;
        press(Qt::Key_0 + stars);
        return pager.annotationsFor(current(pager)).isDirty();
    }

    static const db::Dive& current(const DiveDetailPager& pager)
    {
        return pager.dives()[static_cast<std::size_t>(pager.currentIndex())];
    }

    /// Pages with Alt+Left or Alt+Right from wherever the focus is; true
    /// once the pager has settled on the neighbour.
    static bool pageBy(DiveDetailPager& pager, int key)
    {
        const int from = pager.currentIndex();
        press(key, Qt::AltModifier);
        const int to = from + (key == Qt::Key_Right ? 1 : -1);
        return test::spinUntil([&] { return !pager.animating() && pager.currentIndex() == to; });
    }

    QString barText() const
    {
        MessageBar* bar = MessageBar::current(shell);
        return bar && bar->isVisible() ? bar->text() : QString();
    }

    bool barGone() const
    {
        return test::spinUntil([&] { return !barText().startsWith(kUnsaved); });
    }

    std::optional<std::int64_t> storedRating(AppComposition& composition, const std::string& diveId) const
    {
        const auto stored = composition.stores().annotations.get(diveId);
        return stored ? stored->rating : std::nullopt;
    }

    /// The Tab stops of the header (when shown) and the bottom bar.
    QList<QWidget*> chromeStops() const
    {
        QList<QWidget*> stops;
        for (const char* name : {"shell-app-bar", "dive-selection-app-bar", "shell-bottom-bar"})
            if (auto* bar = test::shownChild<QWidget>(*shell, QString::fromLatin1(name)))
                stops << tabStops(*bar);
        return stops;
    }

    AppShell* shell = nullptr;
    FocusRing* ring = nullptr;
};

// Paged away from a dive with an unsaved rating and back, the bar that says
// so goes once the rating is saved: by Ctrl+S, by the leave question's Save,
// by the bar's own Save, and once the leave question's Discard drops it. It
// never follows the diver to the list or another tab.
TEST_F(ComposedKeyboardKeysTest, TheUnsavedDiveBarGoesOnceTheDiveIsSavedOrDroppedByEveryRoute)
{
    AppComposition& composition = startWithDives();
    QWidget& window = *composition.window();
    DiveDetailPager* pager = openDive();
    ASSERT_TRUE(pager);
    const std::string rated = current(*pager).id;

    // Ctrl+S.
    ASSERT_TRUE(rateByKeys(*pager, 4));
    ASSERT_TRUE(pageBy(*pager, Qt::Key_Left));
    EXPECT_TRUE(barText().startsWith(kUnsaved)) << barText().toStdString();
    test::saveScreenshot(window, QStringLiteral("keys_unsaved_bar_paged_away"));
    ASSERT_TRUE(pageBy(*pager, Qt::Key_Right));
    EXPECT_TRUE(barText().startsWith(kUnsaved)) << "the dive is still unsaved";
    test::saveScreenshot(window, QStringLiteral("keys_unsaved_bar_back_on_the_dive"));
    press(Qt::Key_S, Qt::ControlModifier);
    EXPECT_EQ(storedRating(composition, rated), 4);
    EXPECT_TRUE(barGone()) << barText().toStdString();
    test::saveScreenshot(window, QStringLiteral("keys_unsaved_bar_gone_after_ctrl_s"));

    // The bar's own Save, reached by Tab.
    ASSERT_TRUE(rateByKeys(*pager, 3));
    ASSERT_TRUE(pageBy(*pager, Qt::Key_Left));
    ASSERT_TRUE(barText().startsWith(kUnsaved));
    ASSERT_TRUE(tabTo(QStringLiteral("message-bar-action")));
    press(Qt::Key_Return);
    EXPECT_EQ(storedRating(composition, rated), 3);
    EXPECT_TRUE(barGone()) << barText().toStdString();
    ASSERT_TRUE(pageBy(*pager, Qt::Key_Right));

    // The leave question's Save, on the way back to the list.
    ASSERT_TRUE(rateByKeys(*pager, 2));
    ASSERT_TRUE(pageBy(*pager, Qt::Key_Left));
    ASSERT_TRUE(pageBy(*pager, Qt::Key_Right));
    ASSERT_TRUE(barText().startsWith(kUnsaved));
    {
        LeaveQuestionAnswer save(QStringLiteral("leave-save"), QStringLiteral("keys_unsaved_leave_question"));
        ASSERT_TRUE(tabTo(QStringLiteral("pager-back")));
        press(Qt::Key_Return);
        EXPECT_TRUE(save.asked());
    }
    ASSERT_TRUE(test::spinUntil([&] { return shell->divesNavigator()->depth() == 1; }));
    // The window is active again, as a desktop makes it when its dialog goes.
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    EXPECT_EQ(storedRating(composition, rated), 2);
    EXPECT_TRUE(barGone()) << barText().toStdString();
    test::saveScreenshot(window, QStringLiteral("keys_unsaved_bar_gone_after_leave_save"));

    // Discard on the way to another tab drops the edit: nothing is pending.
    pager = openDive();
    ASSERT_TRUE(pager);
    ASSERT_TRUE(rateByKeys(*pager, 5));
    ASSERT_TRUE(pageBy(*pager, Qt::Key_Left));
    ASSERT_TRUE(barText().startsWith(kUnsaved));
    {
        LeaveQuestionAnswer discard(QStringLiteral("leave-discard"), QStringLiteral("keys_unsaved_leave_by_tab"));
        ASSERT_TRUE(tabTo(QStringLiteral("shell-nav-plan")));
        press(Qt::Key_Return);
        EXPECT_TRUE(discard.asked());
    }
    EXPECT_EQ(shell->tabIndex(), AppShell::Plan);
    EXPECT_EQ(storedRating(composition, rated), 2);
    EXPECT_TRUE(barGone()) << "over the planner: " << barText().toStdString();
    test::saveScreenshot(window, QStringLiteral("keys_unsaved_bar_gone_on_the_plan_tab"));
}

// Ctrl+S saves the dive on show with the focus on every icon of the header
// (where the push icon leaves it after a sync) and on the bottom bar; on the
// Plan tab it saves the plan from the logo.
TEST_F(ComposedKeyboardKeysTest, CtrlSSavesThePageOnShowFromEveryHeaderIconAndTheBottomBar)
{
    AppComposition& composition = startWithDives();
    QWidget& window = *composition.window();
    DiveDetailPager* pager = openDive();
    ASSERT_TRUE(pager);
    DiveAnnotationsNotifier& holder = pager->annotationsFor(current(*pager));
    const std::string diveId = current(*pager).id;

    QStringList icons;
    for (QWidget* stop : tabStops(*test::shownChild<QWidget>(*shell, QStringLiteral("shell-app-bar"))))
        icons << stop->objectName();
    EXPECT_TRUE(icons.contains(QStringLiteral("shell-home"))) << "above a dive the logo leads home";
    EXPECT_TRUE(icons.contains(QStringLiteral("shell-statistics")));
    icons << QStringLiteral("shell-nav-dives") << QStringLiteral("shell-nav-settings");
    int stars = 1;
    for (const QString& icon : icons) {
        SCOPED_TRACE(icon.toStdString());
        holder.setRating(stars);
        ASSERT_TRUE(holder.isDirty());
        ASSERT_TRUE(tabTo(icon));
        EXPECT_EQ(ring->ringed(), QApplication::focusWidget());
        press(Qt::Key_S, Qt::ControlModifier);
        EXPECT_FALSE(holder.isDirty());
        EXPECT_EQ(storedRating(composition, diveId), stars);
        EXPECT_EQ(QApplication::focusWidget()->objectName(), icon) << "the keys stay where they were";
        stars = stars % 5 + 1;
    }
    test::saveScreenshot(window, QStringLiteral("keys_ctrl_s_from_the_bottom_bar"));

    // The Plan tab's header has only the logo: Ctrl+S there saves the plan.
    ASSERT_TRUE(tabTo(QStringLiteral("shell-nav-plan")));
    press(Qt::Key_Return);
    ASSERT_EQ(shell->tabIndex(), AppShell::Plan);
    DivePlanNotifier& planner = *shell->planner();
    planner.setPlanName(std::string("Header keys"));
    planner.setMode(planner.mode() == model::DivePlanMode::cc ? model::DivePlanMode::oc : model::DivePlanMode::cc);
    ASSERT_TRUE(planner.isDirty());
    ASSERT_TRUE(tabTo(QStringLiteral("shell-home")));
    press(Qt::Key_S, Qt::ControlModifier);
    EXPECT_TRUE(test::spinUntil([&] { return !planner.isDirty(); }));
    test::saveScreenshot(window, QStringLiteral("keys_ctrl_s_plan_from_the_logo"));
}

// Alt+Left and Alt+Right page the open dive with the focus on the bottom bar
// and on the header, and the keys stay there; no arrow leaves a bar.
TEST_F(ComposedKeyboardKeysTest, AltLeftAndRightPageAnOpenDiveFromTheBottomBarAndTheHeader)
{
    AppComposition& composition = startWithDives();
    DiveDetailPager* pager = openDive();
    ASSERT_TRUE(pager);
    for (const char* name : {"shell-nav-equipment", "shell-statistics", "shell-home"}) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(tabTo(QString::fromLatin1(name)));
        QWidget* on = QApplication::focusWidget();
        ASSERT_TRUE(pageBy(*pager, Qt::Key_Left)) << "Alt+Left moved " << describe(QApplication::focusWidget()).toStdString();
        EXPECT_EQ(QApplication::focusWidget(), on);
        ASSERT_TRUE(pageBy(*pager, Qt::Key_Right));
        EXPECT_EQ(QApplication::focusWidget(), on);
        EXPECT_EQ(shell->tabIndex(), AppShell::Dives);
    }
    test::saveScreenshot(*composition.window(), QStringLiteral("keys_alt_arrows_paged_from_the_header"));
}

// Round every tab's header and bottom bar: the logo is a stop only where it
// leads somewhere, and Enter on it goes home; Right past the last bottom tab
// and Left before the first stay on them, the arrows move along the header
// and never off it, and Alt with an arrow moves nothing where no page
// answers it.
TEST_F(ComposedKeyboardKeysTest, TabRoundEveryTabsHeaderAndBottomBarFindsNoIdleStopAndTheArrowsStayOnTheBars)
{
    AppComposition& composition = startWithDives();
    QWidget& window = *composition.window();
    for (int tab = 0; tab < AppShell::TabCount; ++tab) {
        const QString name = QString::fromLatin1(kNavButtons[static_cast<std::size_t>(tab)]);
        SCOPED_TRACE(name.toStdString());
        ASSERT_TRUE(tabTo(name));
        press(Qt::Key_Return);
        ASSERT_EQ(shell->tabIndex(), tab);
        const QList<QWidget*> stops = chromeStops();
        QStringList names;
        for (QWidget* stop : stops)
            names << stop->objectName();
        const bool logo = names.contains(QStringLiteral("shell-home"));
        EXPECT_EQ(logo, tab != AppShell::Dives && tab != AppShell::Gas && tab != AppShell::Settings)
            << names.join(' ').toStdString();
        // Tab passes every stop of the bars.
        for (const QString& stop : names)
            ASSERT_TRUE(tabTo(stop)) << stop.toStdString();

        // The bottom bar's ends hold the keys.
        ASSERT_TRUE(tabTo(QStringLiteral("shell-nav-settings")));
        press(Qt::Key_Right);
        EXPECT_EQ(QApplication::focusWidget()->objectName(), QStringLiteral("shell-nav-settings"));
        press(Qt::Key_Left);
        EXPECT_EQ(QApplication::focusWidget()->objectName(), QStringLiteral("shell-nav-equipment"));
        EXPECT_EQ(ring->ringed(), QApplication::focusWidget());
        press(Qt::Key_Left, Qt::AltModifier);
        press(Qt::Key_Down);
        EXPECT_EQ(QApplication::focusWidget()->objectName(), QStringLiteral("shell-nav-equipment"));
        ASSERT_TRUE(tabTo(QStringLiteral("shell-nav-dives")));
        press(Qt::Key_Left);
        EXPECT_EQ(QApplication::focusWidget()->objectName(), QStringLiteral("shell-nav-dives"));
        EXPECT_EQ(shell->tabIndex(), tab);
        test::saveScreenshot(window, QStringLiteral("keys_chrome_") + name);
    }

    // On the Dives tab the header's icons are one row: Right stops at the
    // last; from a page over the list the logo leads home again.
    ASSERT_TRUE(tabTo(QStringLiteral("shell-nav-dives")));
    press(Qt::Key_Return);
    ASSERT_TRUE(tabTo(QStringLiteral("shell-sites-map")));
    press(Qt::Key_Right);
    EXPECT_EQ(QApplication::focusWidget()->objectName(), QStringLiteral("shell-sites-map"));
    press(Qt::Key_Left);
    EXPECT_EQ(QApplication::focusWidget()->objectName(), QStringLiteral("shell-statistics"));
    DiveDetailPager* pager = openDive();
    ASSERT_TRUE(pager);
    ASSERT_TRUE(tabTo(QStringLiteral("shell-home")));
    test::saveScreenshot(window, QStringLiteral("keys_chrome_logo_over_a_dive"));
    press(Qt::Key_Space);
    EXPECT_TRUE(test::spinUntil([&] { return shell->divesNavigator()->depth() == 1; }));
    // Home already: no longer a stop.
    EXPECT_FALSE(isTabStop(*test::shownChild<QWidget>(*shell, QStringLiteral("shell-home"))));

    // From the Plan tab the logo brings the dive list back.
    ASSERT_TRUE(tabTo(QStringLiteral("shell-nav-plan")));
    press(Qt::Key_Return);
    ASSERT_TRUE(tabTo(QStringLiteral("shell-home")));
    press(Qt::Key_Return);
    EXPECT_EQ(shell->tabIndex(), AppShell::Dives);
}

// The first Tab into every list rings a row, never the whole list: the dive
// list (past its month header), the sites list, the buddies list and the
// gas analysis log.
TEST_F(ComposedKeyboardKeysTest, TheFirstTabIntoEveryListRingsARow)
{
    AppComposition& composition = startWithDives();
    QWidget& window = *composition.window();
    site(composition, test::ImportedDivesFixture::kLastDive, "Blue Hole", 17.31560, -87.53470);
    {
        const std::string id = test::ImportedDivesFixture::diveIdOf(test::ImportedDivesFixture::kLastDive - 1);
        model::DiveAnnotation annotation(id, model::EpochMillis{}, model::EpochMillis{});
        annotation.buddies = {"Ana", "Ben"};
        composition.stores().annotations.upsert(annotation);
    }
    (void)composition.stores().gasAnalyses.add(test::newAnalysis(1'700'000'000'000, 21.0, 35.0));
    (void)composition.stores().gasAnalyses.add(test::newAnalysis(1'700'000'100'000, 50.0));

    // The ring goes round the current row, which is an item (not a header).
    const auto ringsARow = [&](const QString& list, const QString& shot) {
        SCOPED_TRACE(list.toStdString());
        ASSERT_TRUE(tabTo(list));
        auto* view = qobject_cast<QAbstractItemView*>(QApplication::focusWidget());
        ASSERT_TRUE(view);
        ASSERT_TRUE(view->currentIndex().isValid()) << "no row: the ring goes round the whole list";
        if (auto* dives = qobject_cast<DiveListView*>(view)) {
            EXPECT_FALSE(dives->currentKey().empty()) << "the month's header is no row to act on";
        }
        ASSERT_TRUE(test::spinUntil([&] { return ring->ringed() == view && ring->overlay() && ring->overlay()->isVisible(); }));
        const QRect row = view->visualRect(view->currentIndex());
        const QRect rowBox(view->viewport()->mapTo(&window, row.topLeft()), row.size());
        EXPECT_TRUE(ring->overlay()->geometry().contains(rowBox.center()));
        EXPECT_LT(ring->overlay()->geometry().height(), view->height() / 2) << "the ring is round the whole list";
        test::saveScreenshot(window, shot);
    };

    ringsARow(QStringLiteral("dive-list-view"), QStringLiteral("keys_first_tab_dive_list"));

    ASSERT_TRUE(tabTo(QStringLiteral("shell-sites-map")));
    press(Qt::Key_Return);
    ASSERT_TRUE(test::spinUntil([&] { return shell->rootNavigator()->depth() == 2; }));
    ASSERT_TRUE(tabTo(QStringLiteral("sites-map-list-mode")));
    press(Qt::Key_Return);
    ringsARow(QStringLiteral("sites-list"), QStringLiteral("keys_first_tab_sites_list"));
    shell->rootNavigator()->pop();

    ASSERT_TRUE(tabTo(QStringLiteral("shell-buddies")));
    press(Qt::Key_Return);
    ASSERT_TRUE(test::spinUntil([&] { return shell->rootNavigator()->depth() == 2; }));
    ringsARow(QStringLiteral("buddies-list"), QStringLiteral("keys_first_tab_buddies_list"));
    shell->rootNavigator()->pop();

    ASSERT_TRUE(tabTo(QStringLiteral("shell-nav-gas")));
    press(Qt::Key_Return);
    showTabPage(*shell, QStringLiteral("Log"));
    ringsARow(QStringLiteral("analysis-log-list"), QStringLiteral("keys_first_tab_gas_log"));
}

// Ctrl+Z on the header and the bottom bar undoes what the deleted dive's bar
// offers, as on the list; Escape there closes the bar, as in it.
TEST_F(ComposedKeyboardKeysTest, CtrlZAndEscapeOnTheBarsAnswerTheMessageBarOverThePage)
{
    AppComposition& composition = startWithDives();
    const auto deleteFirstDive = [&] {
        ASSERT_TRUE(tabTo(QStringLiteral("dive-list-view")));
        press(Qt::Key_Delete);
        QDialog* confirm = nullptr;
        ASSERT_TRUE(test::spinUntil(
            [&] { return (confirm = test::shownTopLevel<QDialog>(QStringLiteral("dive-delete-dialog"))); }));
        confirm->accept();
        ASSERT_TRUE(test::spinUntil([&] { return barText().endsWith(QStringLiteral(" deleted")); }));
        composition.window()->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(composition.window()));
        ASSERT_TRUE(test::spinUntil([&] { return shell->diveList()->dives().size() == 7; }));
    };

    deleteFirstDive();
    ASSERT_TRUE(tabTo(QStringLiteral("shell-statistics")));
    test::saveScreenshot(*composition.window(), QStringLiteral("keys_undo_bar_from_the_header"));
    press(Qt::Key_Z, Qt::ControlModifier);
    EXPECT_TRUE(test::spinUntil([&] { return shell->diveList()->dives().size() == 8; }));
    EXPECT_TRUE(barText().isEmpty());

    deleteFirstDive();
    ASSERT_TRUE(tabTo(QStringLiteral("shell-nav-import")));
    press(Qt::Key_Escape);
    EXPECT_TRUE(test::spinUntil([&] { return barText().isEmpty(); }));
    EXPECT_EQ(shell->diveList()->dives().size(), 7u);
    EXPECT_EQ(QApplication::focusWidget()->objectName(), QStringLiteral("shell-nav-import"));
}

} // namespace keys_walk
} // namespace kb::ui

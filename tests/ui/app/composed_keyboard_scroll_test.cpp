// Every page of the composed window scrolls to its end from the keyboard.
// The pages are not listed here: every shown scroll area of every tab (and
// every page of a tab's own tab bar) whose content is taller than its view
// is reached with Tab alone, itself or a control in it, shown where it is
// reached, and then scrolled to its end with the page keys. A scroll area
// that is a stop of its own wears its ring wholly inside the window. Each
// test runs in its own process, as the once-per-process data folder needs.
#include "ui/app/app_composition.h"

#include <QAbstractButton>
#include <QAbstractEventDispatcher>
#include <QAbstractItemView>
#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPointer>
#include <QRegularExpression>
#include <QScrollArea>
#include <QScrollBar>
#include <QTabBar>
#include <QTest>

#include <array>
#include <iostream>
#include <map>

#include <gtest/gtest.h>

#include "composed_app_fixture.h"
#include "support/qt/imported_dives_fixture.h"
#include "support/qt/run_task.h"
#include "support/qt/screenshot.h"
#include "support/qt/shown_widgets.h"
#include "ui/app/app_stores.h"
#include "ui/components/focus_ring.h"
#include "ui/components/keyboard_scroll.h"
#include "ui/dive_detail/dive_detail_screen.h"
#include "ui/dive_detail/dive_detail_tab.h"
#include "ui/dives/dive_list_model.h"
#include "ui/dives/dive_list_notifier.h"
#include "ui/dives/dive_list_screen.h"
#include "ui/planner/dive_plan_notifier.h"
#include "ui/planner/plan_fields.h"
#include "ui/settings/settings_screen.h"
#include "ui/shell/app_shell.h"
#include "ui/shell/keyboard_order.h"
#include "ui/shell/message_bar.h"
#include "ui/shell/nav_stack.h"

namespace kb::ui {
namespace keyboard_scroll_walk {

// The unity build shares one file with the other composed walks: the names
// here live in a namespace of their own.
constexpr std::array<const char*, AppShell::TabCount> kBottomTabButtons{
    "shell-nav-dives", "shell-nav-plan", "shell-nav-gas", "shell-nav-import", "shell-nav-equipment",
    "shell-nav-settings"};

constexpr QSize kSmallWindow(720, 480);

// Shown, and in the window: the pager keeps a dive's neighbours shown
// beside it, out of sight.
inline bool onScreen(const QWidget& w)
{
    const QRect at(w.mapTo(w.window(), QPoint(0, 0)), w.size());
    return w.isVisible() && at.intersects(w.window()->rect());
}

inline QString describe(const QWidget* w)
{
    if (!w)
        return QStringLiteral("(none)");
    QString named;
    for (const QWidget* p = w; p && !p->isWindow(); p = p->parentWidget())
        if (!p->objectName().isEmpty()) {
            named = p->objectName();
            break;
        }
    return QString::fromLatin1(w->metaObject()->className()) + QStringLiteral(" in ") + named;
}

class ComposedKeyboardScrollTest : public test::ComposedAppFixture {
protected:
    void startShell()
    {
        AppComposition& composition = startActive();
        shell = composition.shell();
        ring = shell->findChild<FocusRing*>();
        ASSERT_TRUE(ring);
    }

    void openByKeyboard(AppShell::Tab which)
    {
        ASSERT_TRUE(tabTo(QString::fromLatin1(kBottomTabButtons[static_cast<std::size_t>(which)])));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        settle();
        ASSERT_EQ(shell->tabIndex(), which);
    }

    /// Runs what is left to run (deferred reviews of the page, timers of
    /// 0 ms) before the next look.
    static void settle()
    {
        for (int quiet = 0, round = 0; quiet < 5 && round < 200; ++round) {
            const bool ran = QCoreApplication::instance()->eventDispatcher()->processEvents(QEventLoop::AllEvents);
            quiet = ran ? 0 : quiet + 1;
            QTest::qSleep(2);
        }
    }

    /// Every shown scroll area of the window whose content is taller than
    /// its view, in reading order.
    QList<QPointer<QScrollArea>> overflowing() const
    {
        QList<QPointer<QScrollArea>> out;
        for (QWidget* w : readingOrder(*shell))
            if (auto* area = qobject_cast<QScrollArea*>(w); area && onScreen(*area) && area->widget() &&
                area->verticalScrollBarPolicy() != Qt::ScrollBarAlwaysOff && area->verticalScrollBar()->maximum() > 0)
                out << area;
        return out;
    }

    static bool within(const QScrollArea& area, const QWidget* w)
    {
        return w && (w == &area || area.widget()->isAncestorOf(w));
    }

    /// Whether the whole of `control` (or as much as the view holds) shows
    /// in each scroll area round it.
    static bool shownInItsView(const QWidget& control)
    {
        for (QScrollArea* area = enclosingScrollArea(control); area; area = enclosingScrollArea(*area)) {
            const QRect view = area->viewport()->rect();
            const QRect at(control.mapTo(area->viewport(), QPoint(0, 0)), control.size());
            const QRect shown = at & view;
            if (shown.height() < std::min(at.height(), view.height()) || shown.width() < std::min(at.width(), view.width()))
                return false;
        }
        return true;
    }

    /// Reaches `area` by Tab from the window's first stop and scrolls it to
    /// its end with Page Down (Tab on past a control that takes the key
    /// itself, a spin box or a list).
    void scrollToEndByKeyboard(QScrollArea& area, const QString& where)
    {
        const QString name = where + QStringLiteral(" / ") + describe(&area);
        SCOPED_TRACE(name.toStdString());
        QPointer<QScrollArea> guarded(&area);
        area.verticalScrollBar()->setValue(0);
        const QList<QWidget*> stops = tabStops(*shell);
        ASSERT_FALSE(stops.isEmpty());
        stops.front()->setFocus(Qt::TabFocusReason);
        settle();
        QWidget* focus = QApplication::focusWidget();
        for (int i = 0; i < 400 && !within(area, focus); ++i)
            focus = tab();
        ASSERT_TRUE(guarded);
        ASSERT_TRUE(within(area, focus)) << "Tab never reaches the page or a control in it";
        ++m_reached;
        EXPECT_TRUE(shownInItsView(*focus)) << describe(focus).toStdString() << " is reached out of sight";
        if (focus == &area) {
            ++m_ownStops;
            EXPECT_EQ(ring->ringed(), &area);
            ASSERT_TRUE(ring->overlay());
            const QRect ringAt = ring->overlay()->geometry();
            EXPECT_TRUE(shell->window()->rect().contains(ringAt))
                << "the ring at " << ringAt.y() << "+" << ringAt.height() << " leaves the window";
            EXPECT_TRUE(shownViewOf(area).contains(ringAt)) << "the ring leaves the view it marks";
            test::saveScreenshot(*shell->window(),
                                 QStringLiteral("keyboard_scroll_page_ringed_") + QString::number(m_ownStops));
        }
        QScrollBar* bar = area.verticalScrollBar();
        for (int i = 0; i < 300 && guarded && bar->value() < bar->maximum(); ++i) {
            const int before = bar->value();
            QTest::keyClick(focus, Qt::Key_PageDown);
            QApplication::processEvents();
            if (bar->value() != before)
                continue;
            // The control kept the key: on to the next stop of the page.
            focus = tab();
            ASSERT_TRUE(within(area, focus)) << "stuck at " << bar->value() << " of " << bar->maximum()
                                             << "; Tab left the page from a control keeping Page Down";
        }
        ASSERT_TRUE(guarded);
        EXPECT_EQ(bar->value(), bar->maximum()) << "Page Down does not reach the end";
        QString file = QStringLiteral("keyboard_scroll_end_") + where;
        file.replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9]+")), QStringLiteral("_"));
        test::saveScreenshot(*shell->window(), file);
        // And back to the top from where the keyboard is.
        if (QApplication::focusWidget() == &area) {
            QTest::keyClick(&area, Qt::Key_Home);
            EXPECT_EQ(bar->value(), 0);
        }
    }

    void checkPage(const QString& where)
    {
        settle();
        const QList<QPointer<QScrollArea>> areas = overflowing();
        for (const QPointer<QScrollArea>& area : areas) {
            if (!area || !area->isVisible())
                continue;
            m_pages << where;
            scrollToEndByKeyboard(*area, where);
            if (HasFatalFailure())
                return;
            // What the page keys did (a spin box stepped, a row chosen) and
            // any window they opened go before the next area.
            for (QWidget* top : QApplication::topLevelWidgets())
                if (auto* dialog = qobject_cast<QDialog*>(top); dialog && dialog->isVisible())
                    dialog->reject();
            settle();
        }
    }

    /// Every page of the tab bar shown in the current tab, or the tab.
    void checkTab(const QString& name)
    {
        QTabBar* bar = nullptr;
        for (QTabBar* candidate : shell->findChildren<QTabBar*>())
            if (candidate->isVisible() && candidate->count() > 1 && !bar)
                bar = candidate;
        if (!bar) {
            checkPage(name);
            return;
        }
        for (int i = 0; i < bar->count(); ++i) {
            bar->setCurrentIndex(i);
            settle();
            checkPage(name + QStringLiteral(" / ") + bar->tabText(i));
            if (HasFatalFailure())
                return;
        }
        bar->setCurrentIndex(0);
    }

    void walk(AppShell::Tab which)
    {
        startShell();
        if (HasFatalFailure())
            return;
        if (which == AppShell::Dives) {
            ASSERT_EQ(test::ImportedDivesFixture::importSimulatedDives(*app->composition()->stores().importFlow), 8);
            shell->onViewDives();
            ASSERT_TRUE(test::spinUntil([&] { return shell->diveList()->dives().size() == 8; }));
        }
        // A small window, as on a laptop beside a planner: most pages have
        // more than they show.
        shell->window()->resize(kSmallWindow);
        settle();
        openByKeyboard(which);
        if (HasFatalFailure())
            return;
        checkTab(QString::fromLatin1(kBottomTabButtons[static_cast<std::size_t>(which)]));
        std::cout << "[ scroll   ] " << m_reached << " scrolling areas reached, " << m_ownStops
                  << " of them stops of their own: " << m_pages.join(QStringLiteral(", ")).toStdString() << '\n';
    }

    AppShell* shell = nullptr;
    FocusRing* ring = nullptr;
    int m_reached = 0;
    int m_ownStops = 0;
    QStringList m_pages;
};

// The Dives tab, and the pages pushed from it that hold mostly figures and
// words: the statistics and a dive's details, each of its tabs.
TEST_F(ComposedKeyboardScrollTest, OnTheDivesTabAndItsPagesEveryPageThatScrollsReachesItsEndByKeyboard)
{
    walk(AppShell::Dives);
    if (HasFatalFailure())
        return;
    const auto backToTheList = [this] {
        for (NavStack* stack : shell->findChildren<NavStack*>())
            if (stack->count() > 1)
                stack->popToRoot();
        settle();
    };

    ASSERT_TRUE(tabTo(QStringLiteral("shell-statistics")));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    ASSERT_TRUE(test::spinUntil([&] { return test::shownChild<QWidget>(*shell, QStringLiteral("statistics-screen")); }));
    ASSERT_TRUE(test::spinUntil(
        [&] { return !test::shownChild<QWidget>(*shell, QStringLiteral("statistics-progress")); }, 10000));
    checkPage(QStringLiteral("statistics"));
    backToTheList();

    ASSERT_TRUE(tabTo(QStringLiteral("dive-list-view")));
    auto* list = qobject_cast<QAbstractItemView*>(QApplication::focusWidget());
    ASSERT_TRUE(list);
    // The newest dive's row, under its month's header.
    list->setCurrentIndex(list->model()->index(1, 0));
    QTest::keyClick(list, Qt::Key_Return);
    ASSERT_TRUE(test::spinUntil([&] {
        return test::shownChild<QWidget>(*shell, QStringLiteral("dive-detail-pager")) ||
            test::shownChild<QWidget>(*shell, QStringLiteral("detail-screen"));
    }, 15000)) << "the dive did not open; focus on " << describe(QApplication::focusWidget()).toStdString();
    settle();
    // Each of the dive's tabs, built as the diver opens it.
    DiveDetailScreen* detail = nullptr;
    for (DiveDetailScreen* screen : shell->findChildren<DiveDetailScreen*>())
        if (onScreen(*screen))
            detail = screen;
    ASSERT_TRUE(detail);
    for (int i = 0; i < kDetailTabCount; ++i) {
        detail->setCurrentTab(static_cast<DetailTab>(i));
        settle();
        checkPage(QStringLiteral("dive detail %1").arg(i));
        if (HasFatalFailure())
            return;
    }
    std::cout << "[ scroll   ] with the pushed pages: " << m_pages.join(QStringLiteral(", ")).toStdString() << '\n';
    EXPECT_TRUE(m_pages.join(' ').contains(QStringLiteral("dive detail"))) << m_pages.join(' ').toStdString();
    backToTheList();
}

TEST_F(ComposedKeyboardScrollTest, OnThePlanTabEveryPageThatScrollsReachesItsEndByKeyboard)
{
    walk(AppShell::Plan);
    EXPECT_GT(m_reached, 0);
}

TEST_F(ComposedKeyboardScrollTest, OnTheGasTabEveryPageThatScrollsReachesItsEndByKeyboard)
{
    walk(AppShell::Gas);
    EXPECT_GT(m_reached, 0);
}

TEST_F(ComposedKeyboardScrollTest, OnTheImportTabEveryPageThatScrollsReachesItsEndByKeyboard)
{
    walk(AppShell::Import);
}

TEST_F(ComposedKeyboardScrollTest, OnTheEquipmentTabEveryPageThatScrollsReachesItsEndByKeyboard)
{
    walk(AppShell::Equipment);
}

TEST_F(ComposedKeyboardScrollTest, OnTheSettingsTabEveryPageThatScrollsReachesItsEndByKeyboard)
{
    walk(AppShell::Settings);
    // The About page holds a licence text below its controls.
    EXPECT_TRUE(m_pages.join(' ').contains(QStringLiteral("About"))) << m_pages.join(' ').toStdString();
}

} // namespace keyboard_scroll_walk
} // namespace kb::ui

// A theme chosen while the application runs reaches every widget at once: the
// window then looks, pixel for pixel, as a window started in that theme.
namespace kb::ui {
namespace theme_switch {

class ComposedThemeTest : public test::ComposedAppFixture {
protected:
    /// The pages compared: each tab's first page, the planner with its
    /// settings open (Mode and Algorithm), and a message bar over them.
    struct Page {
        const char* name;
        AppShell::Tab tab;
    };
    static constexpr Page kPages[] = {{"dives", AppShell::Dives},
                                      {"plan", AppShell::Plan},
                                      {"gas", AppShell::Gas},
                                      {"equipment", AppShell::Equipment},
                                      {"settings", AppShell::Settings}};

    /// Until the events have been quiet for a few rounds: the lists load on
    /// workers, and a busy machine answers late.
    static void settle()
    {
        for (int quiet = 0, round = 0; quiet < 5 && round < 200; ++round) {
            const bool ran = QCoreApplication::instance()->eventDispatcher()->processEvents(QEventLoop::AllEvents);
            quiet = ran ? 0 : quiet + 1;
            QTest::qSleep(2);
        }
    }

    /// Until every row on show has its depth thumbnail drawn: a picture
    /// taken while rows still show the blank placeholder compares a read
    /// under way, not the theme. A grab paints the rows, which asks for the
    /// thumbnails of rows that have none yet; the wait ends when a grab
    /// leaves nothing asked for.
    static bool thumbnailsDrawn(QWidget& window, AppShell& shell)
    {
        DiveListScreen* list = shell.diveListScreen();
        if (!list)
            return true;
        DiveListModel& model = list->model();
        for (int round = 0; round < 20; ++round) {
            (void)window.grab();
            if (model.pendingSeries() == 0)
                return true;
            if (!test::spinUntil([&] { return model.pendingSeries() == 0; }))
                return false;
        }
        return false;
    }

    static bool crossFadeOver(QWidget& window)
    {
        return test::spinUntil([&] { return !test::shownChild<QWidget>(window, QStringLiteral("theme-cross-fade")); });
    }

    /// Opens what the comparison needs on a window just started: the
    /// planner's settings and a message bar that stays.
    static void prepare(AppComposition& composition)
    {
        AppShell* shell = composition.shell();
        shell->setTabIndex(AppShell::Plan);
        settle();
        auto* toggle = test::shownChild<QWidget>(*composition.window(), QStringLiteral("plan-settings-toggle"));
        ASSERT_NE(toggle, nullptr);
        QTest::mouseClick(toggle, Qt::LeftButton);
        settle();
        ASSERT_NE(test::shownChild<QWidget>(*composition.window(), QStringLiteral("plan-mode-cc")), nullptr);
        MessageBar::show(composition.window(), QStringLiteral("Saved \u201CReef\u201D"), 0);
        settle();
    }

    /// Each page's picture, no control holding the focus (a ring or a caret
    /// is no part of the theme).
    static std::map<std::string, QImage> pictures(AppComposition& composition, const QString& theme)
    {
        std::map<std::string, QImage> shots;
        AppShell* shell = composition.shell();
        for (const Page& page : kPages) {
            shell->setTabIndex(page.tab);
            if (page.tab == AppShell::Settings)
                shell->findChild<SettingsScreen*>()->setCurrentTab(SettingsScreen::General);
            EXPECT_TRUE(test::spinUntil([&] { return !shell->diveList()->loading(); }));
            settle();
            if (QWidget* focus = QApplication::focusWidget())
                focus->clearFocus();
            settle();
            if (page.tab == AppShell::Dives) {
                EXPECT_TRUE(thumbnailsDrawn(*composition.window(), *shell));
            }
            shots[page.name] = test::saveScreenshot(*composition.window(),
                                                    QStringLiteral("theme_%1_%2").arg(theme, QLatin1String(page.name)));
        }
        return shots;
    }
};

// A theme chosen on the General tab with the keyboard, while the planner's
// Mode and Algorithm controls and a message bar are on screen: every page
// then equals the same page of a window started in that theme. Wreck to
// Miasma at 1200 x 800, then back to Wreck at 1024 x 700.
TEST_F(ComposedThemeTest, AThemeChosenWhileRunningLooksAsAFreshStartInIt)
{
    struct Round {
        QSize size;
        const char* theme;
    };
    bool imported = false;
    for (const Round round : {Round{QSize(1200, 800), "miasma"}, Round{QSize(1024, 700), "wreck"}}) {
        const QString theme = QString::fromLatin1(round.theme);
        SCOPED_TRACE(round.theme);
        AppComposition& composition = startActive();
        QWidget& window = *composition.window();
        window.resize(round.size);
        if (!imported) {
            ASSERT_EQ(test::ImportedDivesFixture::importSimulatedDives(*composition.stores().importFlow), 8);
        }
        imported = true;
        prepare(composition);

        AppShell* shell = composition.shell();
        shell->setTabIndex(AppShell::Settings);
        shell->findChild<SettingsScreen*>()->setCurrentTab(SettingsScreen::General);
        settle();
        auto* tile = test::shownChild<QAbstractButton>(window, QStringLiteral("theme-") + theme);
        ASSERT_NE(tile, nullptr);
        tile->setFocus(Qt::TabFocusReason);
        QElapsedTimer took;
        took.start();
        QTest::keyClick(tile, Qt::Key_Return);
        std::cout << "the key returned after " << took.elapsed() << " ms\n";
        ASSERT_TRUE(crossFadeOver(window));
        std::cout << "theme applied and faded in " << took.elapsed() << " ms\n";
        const QString size = QStringLiteral("%1_%2_").arg(round.size.width()).arg(round.theme);
        const std::map<std::string, QImage> switched = pictures(composition, size + QStringLiteral("switched"));
        app->shutdown();
        app.reset();
        settle();

        AppComposition& fresh = startActive();
        fresh.window()->resize(round.size);
        prepare(fresh);
        const std::map<std::string, QImage> started = pictures(fresh, size + QStringLiteral("started"));
        app->shutdown();
        app.reset();
        settle();

        for (const Page& page : kPages) {
            SCOPED_TRACE(page.name);
            const QImage a = switched.at(page.name).convertToFormat(QImage::Format_ARGB32);
            const QImage b = started.at(page.name).convertToFormat(QImage::Format_ARGB32);
            ASSERT_EQ(a.size(), b.size());
            int differing = 0;
            QRect where;
            for (int y = 0; y < a.height(); ++y)
                for (int x = 0; x < a.width(); ++x)
                    if (a.pixel(x, y) != b.pixel(x, y)) {
                        ++differing;
                        where |= QRect(x, y, 1, 1);
                    }
            EXPECT_EQ(differing, 0) << "within " << where.x() << "," << where.y() << " " << where.width() << "x"
                                    << where.height();
        }
    }
}

// The mended looks as the diver meets them, at both window sizes: a long
// plan name shows its head, the plan chart's gas labels stand apart, the
// Saved bar leaves the stop ladder alone, and the open fill options keep the
// fill in sight.
TEST_F(ComposedThemeTest, TheMendedLooksAtBothWindowSizes)
{
    AppComposition& composition = startActive();
    QWidget& window = *composition.window();
    ASSERT_EQ(test::ImportedDivesFixture::importSimulatedDives(*composition.stores().importFlow), 8);
    AppShell* shell = composition.shell();
    DivePlanNotifier* plan = shell->planner();
    ASSERT_NE(plan, nullptr);
    plan->newPlan();
    plan->setMode(model::DivePlanMode::oc);
    plan->addGas({18, 45, false});
    plan->addGas({50, 0, false});
    plan->addGas({100, 0, false});
    plan->addSegment({60, 20, 0, std::nullopt});
    plan->setPlanName(std::string("Wreck of the Thistlegorm, stern section by the locomotives and the holds, "
                                  "second dive of the day on trimix with the whole team"));
    for (const QSize size : {QSize(1200, 800), QSize(1024, 700)}) {
        const QString w = QString::number(size.width());
        SCOPED_TRACE(size.width());
        window.resize(size);
        shell->setTabIndex(AppShell::Plan);
        settle();
        if (QWidget* focus = QApplication::focusWidget())
            focus->clearFocus();
        settle();
        auto* name = test::shownChild<ElidingLineEdit>(window, QStringLiteral("plan-name"));
        ASSERT_NE(name, nullptr);
        EXPECT_TRUE(name->shownText().startsWith(QStringLiteral("Wreck of the"))) << name->shownText().toStdString();
        // At 1024 px the name does not fit: its head, cut with "…".
        if (size.width() == 1024) {
            EXPECT_TRUE(name->shownText().endsWith(QChar(0x2026))) << name->shownText().toStdString();
        }
        test::saveScreenshot(window, QStringLiteral("looks_plan_") + w);

        auto* save = test::shownChild<QAbstractButton>(window, QStringLiteral("save-as"));
        ASSERT_NE(save, nullptr);
        QTest::mouseClick(save, Qt::LeftButton);
        settle();
        MessageBar* bar = MessageBar::current(&window);
        ASSERT_NE(bar, nullptr);
        EXPECT_TRUE(bar->text().contains(QStringLiteral("Thistlegorm"))) << bar->text().toStdString();
        if (auto* ladder = test::shownChild<QWidget>(window, QStringLiteral("stop-ladder"))) {
            const QRect ladderBox(ladder->mapTo(&window, QPoint(0, 0)), ladder->size());
            EXPECT_FALSE(bar->geometry().intersects(ladderBox));
        }
        test::saveScreenshot(window, QStringLiteral("looks_plan_saved_") + w);
        bar->dismiss();
        settle();

        shell->setTabIndex(AppShell::Gas);
        settle();
        auto* options = test::shownChild<QAbstractButton>(window, QStringLiteral("blend-fill-options"));
        ASSERT_NE(options, nullptr);
        if (!test::shownChild<QWidget>(window, QStringLiteral("fill-temp")))
            QTest::mouseClick(options, Qt::LeftButton);
        settle();
        auto* fillTemp = test::shownChild<QLineEdit>(window, QStringLiteral("fill-temp"));
        ASSERT_NE(fillTemp, nullptr);
        if (auto* scroll = test::shownChild<QScrollArea>(window, QStringLiteral("blend-scroll")))
            scroll->ensureWidgetVisible(fillTemp);
        fillTemp->setFocus();
        fillTemp->selectAll();
        QTest::keyClicks(fillTemp, QStringLiteral("35"));
        settle();
        auto* band = test::shownChild<QWidget>(window, QStringLiteral("blend-plan-band"));
        ASSERT_NE(band, nullptr);
        EXPECT_EQ(band->visibleRegion().boundingRect(), band->rect());
        test::saveScreenshot(window, QStringLiteral("looks_blend_fill_options_") + w);
        fillTemp->selectAll();
        QTest::keyClicks(fillTemp, QStringLiteral("18"));
        fillTemp->clearFocus();
        settle();
    }
}

} // namespace theme_switch
} // namespace kb::ui

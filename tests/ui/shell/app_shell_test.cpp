/*
 * Drives a whole AppShell inside a real QMainWindow and checks what a diver would see: the tabs,
 * the pages pushed above them, the push to Subsurface, theme changes, and the screens that appear
 * once their stores are attached. The fixture owns the preferences, theme and window, and
 * makeShell puts a shell into that window. Tests then click buttons found by object name, or call
 * the shell directly, and read back tab index, navigator depth and message bars. Work that
 * finishes in a coroutine is awaited by spinning the event loop, so those checks come after a
 * qWaitFor or runTask. Stores declared inside a test die before the fixture's window, which is why
 * some tests delete the shell themselves at the end.
 */
#include "ui/shell/app_shell.h"

#include "ui/components/focus_ring.h"

#include "data/db/dao/equipment_dao.h"
#include "data/db/dao/gas_analyses_dao.h"
#include "data/db/sync/powersync_database.h"
#include "data/preferences_store.h"
#include "platform/settings/settings_notifier.h"
#include "platform/usage/usage_tracker.h"
#include "support/fake_session_source.h"
#include "support/qt/screenshot.h"
#include "support/temp_dir.h"
#include "support/qt/memory_key_store.h"
#include "sync/subsurface_git/repo/subsurface_repo_factory.h"
#include "sync/subsurface_git/subsurface_bootstrap_importer.h"
#include "sync/subsurface_git/subsurface_credentials.h"
#include "sync/subsurface_git/subsurface_sync.h"
#include "ui/analyzer/analyzer_session.h"
#include "ui/components/setting_row.h"
#include "ui/equipment/equipment_landing_screen.h"
#include "ui/gas/gas_analysis_log_screen.h"
#include "analyzer/transport/analyzer_controller.h"
#include "support/qt/run_task.h"
#include "ui/components/status_dot.h"
#include "ui/components/tab_top_bar.h"
#include "ui/gas/blend_screen.h"
#include "ui/gas/gas_screen.h"
#include "sync/subsurface_git/subsurface_sync_orchestrator.h"
#include "sync/subsurface_git/subsurface_test_log.h"
#include "util/debug_log.h"
#include "ui/shell/message_bar.h"
#include "ui/shell/nav_stack.h"
#include "ui/shell/subsurface_push_message.h"
#include "ui/shell/subsurface_sync_record.h"
#include "ui/statistics/statistics_screen.h"
#include "ui/statistics/stats_test_dives.h"
#include "ui/theme/active_theme_builder.h"
#include "ui/theme/app_theme.h"
#include "ui/theme/bundled_fonts.h"
#include "ui/watermark/background_watermark.h"
#include "ui/watermark/watermark_suppression.h"

#include <QCloseEvent>
#include <QCoro/QCoroTimer>
#include <QFileInfo>
#include <QLabel>
#include <QMainWindow>
#include <QTest>
#include <QHelpEvent>
#include <QToolButton>
#include <QToolTip>

#include <gtest/gtest.h>

#include <map>
#include <variant>

namespace kb::ui {
namespace {

// Keeps usage events in memory in the order they arrive. It answers done before insert returns, so
// a test can read the list straight away without running the event loop.
class RecordingSink : public platform::UsageEventSink {
public:
    void insert(const platform::UsageEvent& event, Done done) override
    {
        // Stored before done is called, so whatever done triggers already finds the event in the
        // list.
        events.push_back(event);
        done(std::nullopt);
    }
    std::vector<platform::UsageEvent> events;
};

// Answers every push with what the test set, after one turn of the event loop.
class FakeOrchestrator : public subsurface::SubsurfaceSync {
public:
    // A QCoro task starts running at the call, so the count goes up before the caller gets its
    // task back. The sleep then suspends it, which gives a test a stretch of time in which the
    // shell is visibly syncing.
    QCoro::Task<subsurface::SubsurfaceSyncResult> syncNow() override
    {
        ++calls;
        co_await QCoro::sleepFor(std::chrono::milliseconds(5));
        // The outcome is read after the sleep, not at the call, so a test must leave next alone
        // until the sync has ended. A stored exception is rethrown inside the coroutine and
        // reaches whoever awaits the task.
        if (auto* error = std::get_if<std::exception_ptr>(&next))
            std::rethrow_exception(*error);
        co_return std::get<subsurface::SubsurfaceSyncResult>(next);
    }
    // Holds either a result to return or an exception to throw. Left untouched it is a default
    // result, since that is the variant's first alternative.
    std::variant<subsurface::SubsurfaceSyncResult, std::exception_ptr> next;
    int calls = 0;
};

/// Dives left out for want of samples, by their dive computers' numbers.
std::vector<subsurface::LeftOutDive> leftOut(std::initializer_list<std::int64_t> numbers)
{
    // The order given is kept, so a test can pass numbers unsorted and see whether the message
    // sorts them. For 12, 3, 8 the entries are dive-12, dive-3 and dive-8, each with its number
    // beside it.
    std::vector<subsurface::LeftOutDive> dives;
    for (std::int64_t n : numbers)
        dives.push_back({"dive-" + std::to_string(n), n});
    return dives;
}

// Members are destroyed in reverse order of declaration: the window, and the shell it owns, go
// first, then the theme, the settings, the store and last the folder holding the preferences file.
// The shell uses the settings by reference, so keep the window below them.
class AppShellTest : public testing::Test {
protected:
    AppShellTest()
        : store(QString::fromStdString(dir.file("preferences.json").string()))
        , settings(store)
    {
        // Fonts, settings and theme are in place before a test creates its shell, so the first
        // layout already uses them.
        registerBundledFonts();
        settings.load();
        // Set after load, so that nothing read from the file can replace it. The watermark test
        // counts on this 0.1 as its starting value.
        settings.setWatermarkOpacity(0.1);
        theme = std::make_unique<ActiveThemeBuilder>(settings, ActiveThemeBuilder::applyToApplication());
    }

    // Creates a shell, makes it the window's central widget and shows the window at 480 by 800.
    // With a null orchestrator the shell has no push button at first, and with a null usage
    // tracker nothing is recorded. A test may call it a second time; the shell member then points
    // at the newer one.
    AppShell& makeShell(subsurface::SubsurfaceSync* orchestrator, platform::UsageTracker* usage = nullptr)
    {
        window.resize(480, 800);
        shell = new AppShell(settings, usage, orchestrator);
        // The window takes ownership here. The shell member is only a plain pointer for looking at
        // it.
        window.setCentralWidget(shell);
        window.show();
        return *shell;
    }

    // Searches the whole window, pushed pages included, and gives null when no tool button has
    // that name. Some tests rely on the null to show that a button is absent.
    QToolButton* button(const char* name) { return window.findChild<QToolButton*>(QString::fromLatin1(name)); }

    test::TempDir dir;
    PreferencesStore store;
    SettingsNotifier settings;
    std::unique_ptr<ActiveThemeBuilder> theme;
    QMainWindow window;
    AppShell* shell = nullptr;
};

// The session event is expected as soon as makeShell returns, with no wait, because the sink
// answers at once.
TEST_F(AppShellTest, SixTabsStartOnDivesAndSessionStartedIsRecorded)
{
    auto sink = std::make_shared<RecordingSink>();
    platform::UsageTracker tracker(std::make_shared<test::FakeSessionSource>("u1"), sink);
    AppShell& s = makeShell(nullptr, &tracker);

    // An ASSERT, because the lines below index the first element and would read past the end of an
    // empty list.
    ASSERT_EQ(sink->events.size(), 1u);
    EXPECT_EQ(sink->events[0].eventName, QStringLiteral("session_started"));
    EXPECT_EQ(sink->events[0].properties.value(QStringLiteral("platform")).toString(), QStringLiteral("linux"));

    EXPECT_EQ(s.tabIndex(), AppShell::Dives);
    // The order must match the shell's tab indexes, since the loop variable serves both as the
    // position here and as the expected tabIndex. Gas is 2 and Settings is 5, the two numbers left
    // out in the app bar check.
    const char* keys[] = {"dives", "plan", "gas", "import", "equipment", "settings"};
    const char* labels[] = {"Dives", "Plan", "Gas", "Import", "Equipment", "Settings"};
    for (int i = 0; i < 6; ++i) {
        QToolButton* nav = button((std::string("shell-nav-") + keys[i]).c_str());
        ASSERT_NE(nav, nullptr) << keys[i];
        EXPECT_EQ(nav->text(), QString::fromLatin1(labels[i]));
        QTest::mouseClick(nav, Qt::LeftButton);
        EXPECT_EQ(s.tabIndex(), i);
        EXPECT_TRUE(nav->isChecked());
        // Gas and Settings bring their own top bars.
        EXPECT_EQ(window.findChild<QWidget*>(QStringLiteral("shell-app-bar"))->isVisible(), i != 2 && i != 5);
        test::saveScreenshot(window, QStringLiteral("shell_tab_") + QString::fromLatin1(keys[i]));
    }
    // No orchestrator: no push button, the three pages still offered.
    EXPECT_EQ(button("shell-push-subsurface"), nullptr);
    // The buddies button stands for the page buttons here: it does not depend on an orchestrator.
    EXPECT_NE(button("shell-buddies"), nullptr);
}

// Two things hide the watermark: being on Settings, and a suppression count above zero while on
// Dives. The steps change one at a time, so each expected opacity has a single cause.
TEST_F(AppShellTest, WatermarkIsOffOnSettingsAndOnDivesWhileSuppressed)
{
    AppShell& s = makeShell(nullptr);
    auto* watermark = window.findChild<BackgroundWatermark*>(QStringLiteral("shell-watermark"));
    EXPECT_DOUBLE_EQ(watermark->opacity(), 0.1);
    s.setTabIndex(AppShell::Settings);
    EXPECT_DOUBLE_EQ(watermark->opacity(), 0.0);
    s.setTabIndex(AppShell::Dives);
    s.watermarkSuppression()->increment();
    EXPECT_DOUBLE_EQ(watermark->opacity(), 0.0);
    // The count is still one here, yet the watermark is back: suppression applies to the Dives tab
    // and not to Plan.
    s.setTabIndex(AppShell::Plan);
    EXPECT_DOUBLE_EQ(watermark->opacity(), 0.1);
    s.setTabIndex(AppShell::Dives);
    // The count returns to zero while Dives is showing, so the watermark must come back without a
    // tab change.
    s.watermarkSuppression()->decrement();
    EXPECT_DOUBLE_EQ(watermark->opacity(), 0.1);
    // A changed setting reaches the existing watermark at once, with no new shell and no turn of
    // the event loop.
    settings.setWatermarkOpacity(0.06);
    EXPECT_DOUBLE_EQ(watermark->opacity(), 0.06);
}

// Both ways lead to the Dives tab but treat its pages differently. Viewing the dives reloads the
// list and leaves the pushed page open, depth 2, while the logo goes back to the list itself,
// depth 1.
TEST_F(AppShellTest, TheLogoLeadsHomeAndViewDivesKeepsThePushedPage)
{
    AppShell& s = makeShell(nullptr);
    s.divesNavigator()->push(new QLabel(QStringLiteral("Dive 711")));
    int reloads = 0;
    // Counts the reloads. One is expected after onViewDives, so switching to the Import tab before
    // it must not have caused one as well.
    s.setDiveListReload([&] { ++reloads; });

    s.setTabIndex(AppShell::Import);
    s.onViewDives();
    EXPECT_EQ(s.tabIndex(), AppShell::Dives);
    EXPECT_EQ(s.divesNavigator()->depth(), 2);
    EXPECT_EQ(reloads, 1);

    s.setTabIndex(AppShell::Import);
    QTest::mouseClick(button("shell-home"), Qt::LeftButton);
    EXPECT_EQ(s.tabIndex(), AppShell::Dives);
    EXPECT_EQ(s.divesNavigator()->depth(), 1);
}

// One guard on the pushed page is asked by three ways out: changing the tab, going home and
// closing the window. The test first refuses all three, then allows the tab change and the way
// home.
TEST_F(AppShellTest, UnsavedEditsAreAskedAboutBeforeHomeAndClose)
{
    AppShell& s = makeShell(nullptr);
    auto* detail = new QLabel(QStringLiteral("Dive 711, notes edited"));
    s.divesNavigator()->push(detail);
    bool discard = false;
    // The lambda holds discard by reference, so setting the variable later changes the page's
    // answer without installing a new guard.
    s.divesNavigator()->setLeaveGuard(detail, [&] { return discard; });

    // Leaving the Dives tab asks as well: the page said stay, so the tab
    // stays and its button shows it.
    s.setTabIndex(AppShell::Plan);
    EXPECT_EQ(s.tabIndex(), AppShell::Dives);
    EXPECT_TRUE(button("shell-nav-dives")->isChecked());
    EXPECT_FALSE(button("shell-nav-plan")->isChecked());
    s.goHome();
    // The page said stay: it stays.
    EXPECT_EQ(s.divesNavigator()->depth(), 2);
    // QWidget::close returns false when the close event is ignored, so this shows that the guard's
    // refusal reached the window itself.
    EXPECT_FALSE(window.close());
    EXPECT_TRUE(window.isVisible());

    discard = true;
    s.setTabIndex(AppShell::Plan);
    EXPECT_EQ(s.tabIndex(), AppShell::Plan);
    // Leaving the tab with permission does not close the page: it is still there at depth 2, and
    // only goHome takes it off.
    EXPECT_EQ(s.divesNavigator()->depth(), 2);
    s.goHome();
    EXPECT_EQ(s.divesNavigator()->depth(), 1);
    EXPECT_EQ(s.tabIndex(), AppShell::Dives);
}

// Statistics goes onto the root navigator, which holds the shell's tabs as its first page, and not
// onto the navigator of the Dives tab. Depth 1 therefore means the tabs are showing and depth 2
// means a page covers them.
TEST_F(AppShellTest, DivesPagesArePushedAboveTheWholeShell)
{
    AppShell& s = makeShell(nullptr);
    QTest::mouseClick(button("shell-statistics"), Qt::LeftButton);
    EXPECT_EQ(s.rootNavigator()->depth(), 2);
    // With no statistics stores attached the button opens the page with this name. The next test
    // attaches them and gets a StatisticsScreen from the same button.
    EXPECT_EQ(s.rootNavigator()->top()->objectName(), QStringLiteral("shell-statistics-page"));
    test::saveScreenshot(window, QStringLiteral("shell_statistics_pushed"));
    QTest::mouseClick(button("shell-statistics-page-back"), Qt::LeftButton);
    EXPECT_EQ(s.rootNavigator()->depth(), 1);
}

TEST_F(AppShellTest, StatisticsButtonOpensTheStatisticsScreenOnceItsStoresAreGiven)
{
    test::StatsStores stores;
    // One dive with the default spec, so the screen has exactly one to count.
    stores.store(test::StatsDiveSpec{});
    AppShell& s = makeShell(nullptr);
    s.attachStatistics(stores.dives, stores.annotations, stores.derived);
    QTest::mouseClick(button("shell-statistics"), Qt::LeftButton);
    // Depth is asserted before the cast so that a page which failed to open is reported as such,
    // and not as a page of the wrong type.
    ASSERT_EQ(s.rootNavigator()->depth(), 2);
    auto* screen = qobject_cast<StatisticsScreen*>(s.rootNavigator()->top());
    ASSERT_NE(screen, nullptr);
    // The figures arrive after the screen has opened, so the test runs the event loop until there
    // is a result, for at most five seconds.
    ASSERT_TRUE(QTest::qWaitFor([screen] { return screen->notifier().result().has_value(); }, 5000));
    EXPECT_EQ(screen->notifier().result()->diveCount, 1);
    test::saveScreenshot(window, QStringLiteral("shell_statistics_screen"));
    QTest::mouseClick(button("statistics-back"), Qt::LeftButton);
    EXPECT_EQ(s.rootNavigator()->depth(), 1);
}

// Runs the same push once per outcome on a single shell, so each round also checks that the
// previous round's notice, spinner and disabled state are gone.
TEST_F(AppShellTest, PushToSubsurfaceShowsWhatHappened)
{
    FakeOrchestrator orchestrator;
    AppShell& s = makeShell(&orchestrator);
    QToolButton* push = button("shell-push-subsurface");
    ASSERT_NE(push, nullptr);
    EXPECT_EQ(push->toolTip(), QStringLiteral("Push to Subsurface Cloud"));

    struct Case {
        std::variant<subsurface::SubsurfaceSyncResult, std::exception_ptr> next;
        QString text;
        // A lower bound for how long the notice stays. The check below takes the larger of this
        // and the reading time for the text, so a long message may stay longer than 4000 ms.
        int timeoutMs;
    };
    // Results are filled by position. In order: dives pushed; a count the texts never show;
    // skipped dives; dives of another account; dives deleted here; unreadable files; dives without
    // samples; those dives by number; a note on the git lock; dives taken from Subsurface; takes
    // refused; facts changed on both sides; why the record was unusable. So {2, 3, {}, 1, 4, 2}
    // reads as 2 pushed, 1 foreign, 4 deleted here and 2 unreadable. Past three dives, two are
    // named: 40, 12, 8, 31, 19 becomes #8, #12 and 3 more.
    const Case cases[] = {
        // The same wording per outcome as the Sync tab's.
        {subsurface::SubsurfaceSyncResult{3, 2, {}}, QStringLiteral("Pushed 3 dives to Subsurface"), 4000},
        {subsurface::SubsurfaceSyncResult{0, 0, {subsurface::AbortedDive{}}},
         QStringLiteral("Nothing pushed to Subsurface. Skipped 1 dive"), 4000},
        {subsurface::SubsurfaceSyncResult{0, 5, {}}, QStringLiteral("Already up-to-date with Subsurface"), 4000},
        {subsurface::SubsurfaceSyncResult{0, 0, {}, 8},
         QStringLiteral("Nothing pushed to Subsurface. 8 dives came from another Subsurface account, or were deleted "
                        "from this one, and are not pushed here"),
         4000},
        // Dives deleted here stay in the repository: the logs differ.
        {subsurface::SubsurfaceSyncResult{0, 3, {}, 0, 1},
         QStringLiteral("Nothing pushed to Subsurface. 1 dive deleted here is kept in Subsurface"), 4000},
        {subsurface::SubsurfaceSyncResult{2, 3, {}, 1, 4, 2},
         QStringLiteral("Pushed 2 dives to Subsurface. 1 dive came from another Subsurface account, or was deleted "
                        "from this one, and is not pushed here. 4 dives deleted here are kept in Subsurface. 2 files "
                        "in Subsurface could not be read and were left as they are"),
         4000},
        {subsurface::SubsurfaceSyncResult{0, 3, {}, 0, 0, 1},
         QStringLiteral("Nothing pushed to Subsurface. 1 file in Subsurface could not be read and was left as it is"),
         4000},
        // A leftover git lock removed: said, and the logs still agree.
        {subsurface::SubsurfaceSyncResult{0,
                                          3,
                                          {},
                                          0,
                                          0,
                                          0,
                                          0,
                                          {},
                                          QStringLiteral("Removed a leftover git lock (.git/index.lock) that no "
                                                         "process of yours held; git run by another user or in a "
                                                         "container can't be seen")},
         QStringLiteral("Already up-to-date with Subsurface. Removed a leftover git lock (.git/index.lock) that no "
                        "process of yours held; git run by another user or in a container can't be seen"),
         4000},
        // Facts the log took from Subsurface are said, pushed or not: one
        // story, never "up-to-date" beside them.
        {subsurface::SubsurfaceSyncResult{0, 3, {}, 0, 0, 0, 0, {}, {}, 4},
         QStringLiteral("Took what changed in Subsurface for 4 dives into this log"), 4000},
        // A take refused (the same fact saved here meanwhile) leaves the logs apart.
        {subsurface::SubsurfaceSyncResult{0, 3, {}, 0, 0, 0, 0, {}, {}, 1, 1},
         QStringLiteral("Nothing pushed to Subsurface. Took what changed in Subsurface for 1 dive into this log. 1 "
                        "dive was saved here, in a fact Subsurface changed too, while the sync took what changed in "
                        "Subsurface; the next sync settles it"),
         4000},
        // Facts both sides changed are named; a record table it could not use too.
        {subsurface::SubsurfaceSyncResult{1,
                                          3,
                                          {},
                                          0,
                                          0,
                                          0,
                                          0,
                                          {},
                                          {},
                                          0,
                                          0,
                                          {{"d", 4, {"notes", "buddy"}}},
                                          QStringLiteral("the table subsurface_dive_facts has no column facts")},
         QStringLiteral("Pushed 1 dive to Subsurface. Dive #4's notes and buddies changed both here and in "
                        "Subsurface; Subsurface now holds this log's. The record of what Subsurface last held could "
                        "not be used (the table subsurface_dive_facts has no column facts); this sync judged every "
                        "dive by the repository's history"),
         4000},
        {subsurface::SubsurfaceSyncResult{2,
                                          3,
                                          {},
                                          0,
                                          0,
                                          0,
                                          0,
                                          {},
                                          {},
                                          0,
                                          0,
                                          {{"a", 7, {"suit"}}, {"b", 2, {"rating"}}, {"c", 9, {"tags"}}, {"e", 1, {}}}},
         QStringLiteral("Pushed 2 dives to Subsurface. Dives #1, #2 and 2 more changed both here and in Subsurface; "
                        "Subsurface now holds this log's facts"),
         4000},
        // A site both sides changed is named as a dive's own fact is.
        {subsurface::SubsurfaceSyncResult{1, 3, {}, 0, 0, 0, 0, {}, {}, 0, 0, {{"d", 4, {"sitename"}}}},
         QStringLiteral("Pushed 1 dive to Subsurface. Dive #4's site name changed both here and in Subsurface; "
                        "Subsurface now holds this log's"),
         4000},
        {subsurface::SubsurfaceSyncResult{1, 3, {}, 0, 0, 0, 0, {}, {}, 0, 0, {{"d", 4, {"divesiteid"}}}},
         QStringLiteral("Pushed 1 dive to Subsurface. Dive #4's site changed both here and in Subsurface; "
                        "Subsurface now holds this log's"),
         4000},
        {subsurface::SubsurfaceSyncResult{1, 3, {}, 0, 0, 0, 0, {}, {}, 1},
         QStringLiteral("Pushed 1 dive to Subsurface. Took what changed in Subsurface for 1 dive into this log"), 4000},
        // A dive whose samples are not here yet is left out: never "up-to-date".
        {subsurface::SubsurfaceSyncResult{0, 3, {}, 0, 0, 0, 1},
         QStringLiteral("Nothing pushed to Subsurface. 1 dive has no samples here yet and was not pushed"), 4000},
        // Named by number, in order, the first two past three.
        // No dive list in this shell: the dive computer's numbers stand in.
        {subsurface::SubsurfaceSyncResult{0, 3, {}, 0, 0, 0, 1, leftOut({8})},
         QStringLiteral("Nothing pushed to Subsurface. Dive #8 has no samples here yet and was not pushed"), 4000},
        {subsurface::SubsurfaceSyncResult{2, 3, {}, 0, 0, 0, 3, leftOut({12, 3, 8})},
         QStringLiteral("Pushed 2 dives to Subsurface. Dives #3, #8 and #12 have no samples here yet and were not "
                        "pushed"),
         4000},
        {subsurface::SubsurfaceSyncResult{0, 3, {}, 0, 0, 0, 5, leftOut({40, 12, 8, 31, 19})},
         QStringLiteral("Nothing pushed to Subsurface. Dives #8, #12 and 3 more have no samples here yet and were not "
                        "pushed"),
         4000},
        {std::make_exception_ptr(subsurface::NoCredentialsException()),
         QStringLiteral("No Subsurface Cloud credentials saved. Add them in Settings → Sync → Subsurface Cloud."),
         4000},
        {std::make_exception_ptr(subsurface::AuthFailedSyncException(QStringLiteral("Authentication failed"))),
         QStringLiteral("Sync failed: Authentication failed"), 4000},
        {std::make_exception_ptr(std::runtime_error("network down")), QStringLiteral("Sync failed: network down"),
         4000},
    };
    int shot = 0;
    for (const Case& c : cases) {
        // Must be set before the click, which starts the sync.
        orchestrator.next = c.next;
        const int before = orchestrator.calls;
        QTest::mouseClick(push, Qt::LeftButton);
        // Checked with no wait in between: the fake is still in its sleep, so the click returns
        // while the push is under way.
        EXPECT_TRUE(s.syncing());
        EXPECT_FALSE(push->isEnabled());
        EXPECT_EQ(push->toolTip(), QStringLiteral("Syncing…"));
        // The button shows the push under way: an 18 px spinner, no icon.
        auto* spinner = push->findChild<QWidget*>(QStringLiteral("shell-push-spinner"));
        ASSERT_NE(spinner, nullptr);
        EXPECT_TRUE(spinner->isVisible());
        EXPECT_EQ(spinner->size(), QSize(18, 18));
        EXPECT_TRUE(push->icon().isNull());
        if (shot == 0)
            test::saveScreenshot(window, QStringLiteral("shell_push_syncing"));
        // A second press while one runs starts nothing.
        s.syncSubsurface();
        // The spinner, the disabled button and the ignored second press belong to the running
        // sync. Everything below this wait belongs to the finished one.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !s.syncing(); }, 2000));
        // Two requests were made, the click and the direct call, and exactly one may have reached
        // the orchestrator.
        EXPECT_EQ(orchestrator.calls, before + 1);
        // A result to read: a notice, the last sync's replaced at once.
        MessageBar* bar = MessageBar::currentNotice(shell);
        ASSERT_NE(bar, nullptr);
        EXPECT_EQ(bar->text(), c.text);
        // Read by a keyboard diver with no pointer resting on it: at least
        // as long as an UNDO bar, longer for a second line.
        EXPECT_EQ(bar->timeoutMs(), std::max(c.timeoutMs, MessageBar::readingTimeMs(c.text)));
        EXPECT_GE(bar->timeoutMs(), MessageBar::kReadingMs);
        // Counts words by splitting at spaces. "Pushed 3 dives to Subsurface" has 5 and may stay
        // for the basic time, while the message about one dive without samples has 15 and must
        // stay longer.
        if (c.text.split(QLatin1Char(' ')).size() > 14) {
            EXPECT_GT(bar->timeoutMs(), MessageBar::kReadingMs) << c.text.toStdString();
        }
        // The Sync tab's result line tells the same sync.
        const SubsurfaceSyncRecord* record = s.subsurfaceRecord();
        // The kind of outcome decides what the record must hold. For a result the sentence is
        // built again from the record and compared with the notice, so the two places cannot tell
        // different stories. For an exception there must be a recorded failure.
        if (std::holds_alternative<subsurface::SubsurfaceSyncResult>(c.next)) {
            ASSERT_TRUE(record->lastResult());
            EXPECT_EQ(subsurfacePushOutcome(*record->lastResult(), s.diveListNumber()).text(), c.text);
            EXPECT_FALSE(record->lastFailure());
        } else {
            EXPECT_TRUE(record->lastFailure());
        }
        EXPECT_TRUE(push->isEnabled());
        EXPECT_FALSE(spinner->isVisible());
        EXPECT_FALSE(push->icon().isNull());
        // The counter goes up here, so the pictures are numbered from 1, and the picture of the
        // running sync above is taken in the first round only.
        test::saveScreenshot(window, QStringLiteral("shell_push_message_%1").arg(++shot));
    }
}

// Pushed from the keyboard, the header's push keeps the keys, ringed, while
// it runs (asleep) and after: the next Enter pushes again, it does not open
// the Buddies page beside it.
TEST_F(AppShellTest, ThePushPressedByTheKeyboardKeepsTheKeysThroughItsSync)
{
    FakeOrchestrator orchestrator;
    orchestrator.next = subsurface::SubsurfaceSyncResult{3, 2, {}};
    AppShell& s = makeShell(&orchestrator);
    window.activateWindow();
    // Keyboard focus exists only in the active window, so the focus checks below would mean
    // nothing before this.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    auto* ring = s.findChild<FocusRing*>();
    ASSERT_NE(ring, nullptr);
    QToolButton* push = button("shell-push-subsurface");
    ASSERT_NE(push, nullptr);
    // The window opens with its first stop focused, unringed: on the dive
    // list the logo leads nowhere, so that is the push. The keys come to it.
    push->clearFocus();
    // The reason matters as well as the focus: arriving by Tab is what makes the ring appear.
    // Focus is cleared first because Qt ignores setFocus on a widget that already has it, and no
    // new reason would be delivered.
    push->setFocus(Qt::TabFocusReason);
    ASSERT_EQ(ring->ringed(), push);
    // The button is disabled during a sync, and Qt moves the focus on from a widget that gets
    // disabled. A second round shows that the keys came back in a state from which Enter pushes
    // again.
    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE(round);
        QTest::keyClick(push, Qt::Key_Return);
        // Waits for both conditions: the call count shows that this round's sync started, and
        // syncing being false shows that it ended.
        ASSERT_TRUE(QTest::qWaitFor([&] { return orchestrator.calls == round && !s.syncing(); }, 2000));
        ASSERT_TRUE(QTest::qWaitFor([&] { return MessageBar::currentNotice(&s) != nullptr; }, 2000));
        EXPECT_TRUE(
            QTest::qWaitFor([&] { return QApplication::focusWidget() == push && ring->ringed() == push; }, 2000))
            << "the keys went to "
            << (QApplication::focusWidget() ? QApplication::focusWidget()->objectName().toStdString() : "nowhere");
        EXPECT_EQ(s.rootNavigator()->depth(), 1) << "a page was opened";
    }
    test::saveScreenshot(window, QStringLiteral("shell_push_by_keyboard_keeps_the_keys"));
}

// Attaches Subsurface to two shells. In the first the folder lookup throws, and in the second it
// succeeds, so the difference in what each shell offers comes from that lookup.
TEST_F(AppShellTest, TheSubsurfaceSetUpAddsThePushOrSaysWhyItFailed)
{
    std::vector<std::string> lines;
    // Debug lines go into the vector for the length of this test. The former sink is kept so that
    // it can be put back at the end.
    const util::DebugLogSink previous =
        util::setDebugLogSink([&](std::string_view line) { lines.emplace_back(line); });
    test::SubsurfaceTestLog log;
    auto keyStore = std::make_shared<test::MemoryKeyStore>();
    // The reserved top-level domain .invalid never resolves, so this configuration counts as
    // having a server without the test being able to reach one.
    const auto config = std::make_shared<const subsurface::SubsurfaceCloudConfig>(
        subsurface::SubsurfaceCloudConfig{QStringLiteral("git.invalid"), QStringLiteral("no-reply@keelbright.invalid")});

    // The clone folder cannot be resolved: no sync, no import, one debug line.
    AppShell failing(settings, nullptr, nullptr);
    failing.attachSubsurface({keyStore, log.dives, log.annotations, log.equipment, config,
                              []() -> QCoro::Task<QString> {
                                  throw std::runtime_error("data folder unavailable");
                                  // Never reached, but it is what makes the lambda a coroutine.
                                  // Without it the exception would be thrown at the call itself,
                                  // and not out of the task when the shell awaits it.
                                  co_return QString();
                              }});
    EXPECT_NE(failing.subsurfaceCredentials(), nullptr) << "the account is there at once";
    // The folder is looked up in a task, so the failure may be logged after attachSubsurface has
    // returned. The wait is for that line.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !lines.empty(); }, 2000));
    EXPECT_EQ(lines.front(), "Subsurface sync init failed: data folder unavailable\n");
    EXPECT_EQ(failing.subsurfaceOrchestrator(), nullptr);
    EXPECT_EQ(failing.subsurfaceImporter(), nullptr);
    // Searched in the failing shell and not through button(), which looks only inside the
    // fixture's window.
    EXPECT_EQ(failing.findChild<QToolButton*>(QStringLiteral("shell-push-subsurface")), nullptr);

    // Resolved: the push joins the Dives app bar and runs the real sync,
    // which finds no account in the keyring.
    AppShell& s = makeShell(nullptr);
    const QString base = log.folder(QStringLiteral("subsurface_clone"));
    s.attachSubsurface({keyStore, log.dives, log.annotations, log.equipment, config,
                        [base]() -> QCoro::Task<QString> { co_return base; }});
    // The orchestrator appears once the folder is known. The importer and the push button are
    // expected along with it, so they need no wait of their own.
    ASSERT_TRUE(QTest::qWaitFor([&] { return s.subsurfaceOrchestrator() != nullptr; }, 2000));
    EXPECT_NE(s.subsurfaceImporter(), nullptr);
    QToolButton* push = button("shell-push-subsurface");
    ASSERT_NE(push, nullptr);
    // The button is added to a window that is already showing, so being found is not enough: it
    // must have been made visible too.
    EXPECT_TRUE(push->isVisible());
    QTest::mouseClick(push, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !s.syncing(); }, 2000));
    MessageBar* bar = MessageBar::currentNotice(shell);
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->text(), QStringLiteral("No Subsurface Cloud credentials saved. Add them in Settings → Sync → Subsurface Cloud."));
    // The missing account stops the sync before it creates the clone folder, so a failed push
    // leaves nothing on disk.
    EXPECT_FALSE(QFileInfo::exists(base));
    test::saveScreenshot(window, QStringLiteral("shell_push_subsurface_no_account"));
    // The recording sink refers to the local vector, so it must be gone before that vector is.
    util::setDebugLogSink(previous);
}

// Where no Subsurface server is set up the push could only fail: it sleeps,
// saying why in the Sync tab's own sentence, and a press runs nothing.
TEST_F(AppShellTest, WithoutASubsurfaceServerThePushIsDisabledAndSaysWhy)
{
    test::SubsurfaceTestLog log;
    auto keyStore = std::make_shared<test::MemoryKeyStore>();
    const auto config = std::make_shared<const subsurface::SubsurfaceCloudConfig>(
        subsurface::SubsurfaceCloudConfig{QString(), QStringLiteral("no-reply@keelbright.invalid")});
    AppShell& s = makeShell(nullptr);
    const QString base = log.folder(QStringLiteral("subsurface_clone"));
    s.attachSubsurface({keyStore, log.dives, log.annotations, log.equipment, config,
                        [base]() -> QCoro::Task<QString> { co_return base; }});
    // Even without a server the sync objects are created. What is held back is the push itself, as
    // the disabled button below shows.
    ASSERT_TRUE(QTest::qWaitFor([&] { return s.subsurfaceOrchestrator() != nullptr; }, 2000));
    QToolButton* push = button("shell-push-subsurface");
    ASSERT_NE(push, nullptr);
    EXPECT_TRUE(push->isVisible());
    EXPECT_FALSE(push->isEnabled());
    const QString why = subsurface::SubsurfaceCloudConfig::noHostText();
    EXPECT_EQ(push->toolTip(), why);
    EXPECT_EQ(push->accessibleDescription(), why);
    EXPECT_EQ(why.indexOf(QStringLiteral("KB_")), -1) << "words for a diver, not for a build";
    EXPECT_EQ(why.indexOf(QStringLiteral("KEELBRIGHT_")), -1);

    QTest::mouseClick(push, Qt::LeftButton);
    // Goes past the button and runs the shell's own sync task to its end, so the refusal must lie
    // in the shell and not only in the disabled button.
    test::runTask(s.syncSubsurface()); // not even by another way in
    // Lets queued updates run, so that a late notice or a button enabled again would show up in
    // the checks below.
    QApplication::processEvents();
    EXPECT_FALSE(s.syncing());
    EXPECT_EQ(MessageBar::current(shell), nullptr);
    EXPECT_EQ(MessageBar::currentNotice(shell), nullptr);
    EXPECT_FALSE(push->isEnabled()) << "a refresh keeps it asleep";
    // Asleep, it still says why when the pointer rests on it.
    const QPoint over = push->rect().center();
    // A test has no pointer resting on the button, so the help event Qt would send is built by
    // hand, with the position in both the button's and the screen's coordinates.
    QHelpEvent help(QEvent::ToolTip, over, push->mapToGlobal(over));
    QApplication::sendEvent(push, &help);
    EXPECT_TRUE(QToolTip::isVisible());
    EXPECT_EQ(QToolTip::text(), why);
    test::saveScreenshot(window, QStringLiteral("shell_push_subsurface_no_server"));
    // The tooltip belongs to the application and not to this window, so it is hidden here before
    // the next test starts.
    QToolTip::hideText();
}

// The icons of the bar and the bottom tabs are drawn in the chosen theme's
// colours, and again in the next theme's when the diver changes it.
TEST_F(AppShellTest, TheBarAndTabIconsTakeTheThemeChosenWhileRunning)
{
    FakeOrchestrator orchestrator;
    makeShell(&orchestrator);
    // Finds an icon's main colour: the one that occurs most among its fully opaque pixels. The
    // half-transparent pixels along smoothed edges are blends and are left out. An icon with no
    // opaque pixel gives a fully transparent colour, which matches no opaque palette colour.
    const auto ink = [](const QIcon& icon, QSize size, QIcon::State state) {
        std::map<QRgb, int> counts;
        const QImage image = icon.pixmap(size, QIcon::Normal, state).toImage().convertToFormat(QImage::Format_ARGB32);
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if (qAlpha(image.pixel(x, y)) == 255)
                    ++counts[image.pixel(x, y)];
        // Zero has alpha 0 and so is never a key in the map, which makes the first entry win the
        // first comparison. After that only a higher count replaces it: with counts 3, 7, 7 the
        // second colour is kept.
        QRgb best = 0;
        for (const auto& [rgb, count] : counts)
            if (!counts.count(best) || count > counts[best])
                best = rgb;
        return QColor::fromRgba(best);
    };
    // Two themes one after the other on the same shell. The second round fails if icons were drawn
    // once and kept.
    for (const char* id : {"miasma", "wreck"}) {
        SCOPED_TRACE(id);
        settings.setThemeId(QString::fromLatin1(id));
        // Runs pending events before the icons are read, so a redraw that was queued by the theme
        // change is done by then.
        QApplication::processEvents();
        const ThemePalette& palette = AppThemes::byId(id).palette;
        QToolButton* push = button("shell-push-subsurface");
        EXPECT_EQ(ink(push->icon(), push->iconSize(), QIcon::Off), toQColor(palette.textPrimary));
        QToolButton* dives = button("shell-nav-dives");
        QToolButton* plan = button("shell-nav-plan");
        ASSERT_TRUE(dives->isChecked());
        // The icon has two states: On is drawn for the checked tab in the accent colour, and Off
        // for the others in the secondary text colour. Each button is asked for the state it is
        // in.
        EXPECT_EQ(ink(dives->icon(), dives->iconSize(), QIcon::On), toQColor(palette.accentPrimary));
        EXPECT_EQ(ink(plan->icon(), plan->iconSize(), QIcon::Off), toQColor(palette.textSecondary));
        test::saveScreenshot(window, QStringLiteral("shell_icons_%1").arg(QString::fromLatin1(id)));
    }
}

// A theme change restyles the shell in place. If it built a new one, the open tab and the pushed
// page would be lost.
TEST_F(AppShellTest, AThemeChangeKeepsTheTabAndThePushedPage)
{
    AppShell& s = makeShell(nullptr);
    s.divesNavigator()->push(new QLabel(QStringLiteral("Dive 712")));
    s.setTabIndex(AppShell::Dives);
    settings.setThemeId(QStringLiteral("catppuccin"));
    EXPECT_EQ(window.centralWidget(), shell);
    EXPECT_EQ(s.tabIndex(), AppShell::Dives);
    EXPECT_EQ(s.divesNavigator()->depth(), 2);
    // Takes the pushed page off so that the picture shows the Dives tab's own first page in the
    // new theme.
    s.divesNavigator()->pop();
    test::saveScreenshot(window, QStringLiteral("shell_tab_dives_catppuccin"));
}

} // namespace
// Attaching twice must give the same session, so that the window has one analyzer connection and
// one print service. The second half follows that session's connection through the dot on the Gas
// button.
TEST_F(AppShellTest, OneAnalyzerSessionForTheWindowOverItsPrintService)
{
    AppShell& s = makeShell(nullptr);
    EXPECT_FALSE(s.analyzerSession());
    auto sync = db::openPowerSyncDatabase(dir.file("powersync.db"));
    test::FakeSessionSource session("u1");
    db::GasAnalysesDao dao(*sync, session);
    AnalyzerSession* analyzer = s.attachAnalyzer(dao, nullptr, {});
    ASSERT_TRUE(analyzer);
    EXPECT_EQ(s.attachAnalyzer(dao, nullptr, {}), analyzer);
    EXPECT_EQ(s.analyzerSession(), analyzer);
    EXPECT_EQ(&analyzer->printService(), s.labelPrint());
    // The positions matter: select(1) further down picks the demo by its place in this list.
    ASSERT_EQ(analyzer->options().size(), 3u); // USB, Demo, then the bridge
    EXPECT_EQ(analyzer->options().back().label, "Bridge");
    EXPECT_EQ(analyzer->bridgeOption().label, "Bridge");

    // The Gas tab now shows the whole section, its Home leading home.
    s.setTabIndex(AppShell::Gas);
    auto* gas = window.findChild<GasScreen*>(QStringLiteral("shell-tab-gas"));
    ASSERT_TRUE(gas);
    EXPECT_TRUE(gas->isVisible());
    QTest::mouseClick(gas->topBar()->homeButton(), Qt::LeftButton);
    EXPECT_EQ(s.tabIndex(), AppShell::Dives);

    // The bottom item's dot: only while connected and another tab is shown.
    auto navDot = [&] {
        // Looked up anew at each call, with null for a dot that is missing as well as for one that
        // is hidden. The checks therefore don't depend on when the dot is created.
        auto* dot = window.findChild<StatusDot*>(QStringLiteral("nav-gas-dot"));
        return dot && dot->isVisible() ? dot : nullptr;
    };
    EXPECT_FALSE(navDot());
    analyzer->select(1); // the demo
    // Runs the event loop until the connection attempt has finished, so the controller's state can
    // be read on the next line.
    test::runTask(analyzer->connectSelected(nullptr));
    ASSERT_TRUE(analyzer->controller().isConnected());
    ASSERT_TRUE(navDot());
    EXPECT_EQ(navDot()->color(), QColor(0x4A, 0xDE, 0x80));
    test::saveScreenshot(window, QStringLiteral("shell_nav_gas_dot"));
    // Still connected, but the Gas tab is now the one shown, so the dot goes. Moving on to Plan
    // brings it back without a new connection.
    s.setTabIndex(AppShell::Gas);
    EXPECT_FALSE(navDot());
    s.setTabIndex(AppShell::Plan);
    EXPECT_TRUE(navDot());
    // Plan is still showing here, so the dot can only go because the connection ended.
    test::runTask(analyzer->disconnect());
    EXPECT_FALSE(navDot());
    // takeCentralWidget hands ownership back to the caller, so the delete is needed. Left to the
    // fixture, the shell would outlive the database and the dao declared in this test.
    delete window.takeCentralWidget(); // the shell goes before the store its session writes to
    // The fixture's plain pointer would otherwise still point at the deleted shell.
    shell = nullptr;
}

// A tab's screen is built the first time the tab is shown, never at start;
// a screen attached while its tab is on show replaces the one shown at once.
TEST_F(AppShellTest, TabScreensAreBuiltWhenTheirTabIsFirstShown)
{
    auto sync = db::openPowerSyncDatabase(dir.file("powersync.db"));
    test::FakeSessionSource session("u1");
    db::GasAnalysesDao dao(*sync, session);

    AppShell& s = makeShell(nullptr);
    EXPECT_EQ(window.findChild<BlendScreen*>(), nullptr) << "the Gas tab is not shown yet";
    // Attaching the session does not build the Gas screen while another tab is showing. The first
    // setTabIndex to Gas does.
    s.attachAnalyzer(dao, nullptr, {});
    EXPECT_EQ(window.findChild<GasScreen*>(), nullptr);
    s.setTabIndex(AppShell::Gas);
    auto* gas = window.findChild<GasScreen*>(QStringLiteral("shell-tab-gas"));
    ASSERT_TRUE(gas);
    EXPECT_TRUE(gas->isVisible());
    s.setTabIndex(AppShell::Dives);
    s.setTabIndex(AppShell::Gas);
    // Counts the screens after leaving the tab and coming back, so a second one built on return
    // would be noticed even if it were hidden.
    EXPECT_EQ(window.findChildren<GasScreen*>().size(), 1) << "built once";
    // Removes the first shell completely, so the searches below can only find the second shell's
    // widgets.
    delete window.takeCentralWidget();

    // The Blend page stands in while no analyzer is attached; the session
    // arriving while it shows swaps in the whole section on the spot.
    AppShell& early = makeShell(nullptr);
    QCoreApplication::processEvents(); // a central widget given to a shown window shows on the next turn
    early.setTabIndex(AppShell::Gas);
    // The interim page and the full Gas section share this object name, so it is the type given to
    // findChild that tells them apart.
    auto* interim = window.findChild<BlendScreen*>(QStringLiteral("shell-tab-gas"));
    ASSERT_TRUE(interim);
    EXPECT_TRUE(interim->isVisible());
    early.attachAnalyzer(dao, nullptr, {});
    // Searched again after the swap. The interim pointer is not used from here on, since its page
    // has been replaced.
    gas = window.findChild<GasScreen*>(QStringLiteral("shell-tab-gas"));
    ASSERT_TRUE(gas);
    EXPECT_TRUE(gas->isVisible());
    EXPECT_EQ(early.tabIndex(), AppShell::Gas);
    test::saveScreenshot(window, QStringLiteral("shell_gas_built_on_show"));
    delete window.takeCentralWidget();
    shell = nullptr;
}

// Walks the way a diver would take: the Equipment tab's cylinder list, one cylinder, its analyses.
// It needs both daos, one for the cylinder and one for its analyses.
TEST_F(AppShellTest, ACylinderOpensItsGasAnalysesAboveTheShellAndBackCloses)
{
    auto sync = db::openPowerSyncDatabase(dir.file("powersync.db"));
    test::FakeSessionSource session("u1");
    db::EquipmentDao equipment(*sync, session);
    db::GasAnalysesDao analyses(*sync, session);
    // The id is part of the row's object name, so the test can find the row of exactly this
    // cylinder.
    const std::string id = equipment.addCylinder("Left bailout", "bailout", 7.0, 232, 1);

    AppShell& s = makeShell(nullptr);
    s.installEquipment(equipment, nullptr, &analyses, nullptr);
    // Asks the shell for the Equipment screen by tab while Dives is still the tab on show, so the
    // test needs no click on the bottom bar.
    auto* landing = qobject_cast<EquipmentLandingScreen*>(s.tabScreen(AppShell::Equipment));
    ASSERT_TRUE(landing);
    landing->open(EquipmentLandingScreen::cylinders);
    auto* root = window.findChild<NavStack*>(QStringLiteral("shell-root-navigator"));
    ASSERT_TRUE(root);
    // Searched under the page now on top of the root navigator, since opening the cylinders put
    // their page there and not inside the tab.
    auto* row = root->top()->findChild<SettingRow*>(QStringLiteral("cylinder-row-") + QString::fromStdString(id));
    ASSERT_TRUE(row);
    QTest::mouseClick(row, Qt::LeftButton);
    auto* analysesRow = root->top()->findChild<SettingRow*>(QStringLiteral("cylinder-analyses"));
    ASSERT_TRUE(analysesRow);
    // Taken just before the analyses open, so the last check means "back where we were" and does
    // not depend on how many pages lead there.
    const int depth = root->count();
    QTest::mouseClick(analysesRow, Qt::LeftButton);

    auto* log = qobject_cast<GasAnalysisLogScreen*>(root->top());
    ASSERT_TRUE(log);
    EXPECT_EQ(log->title(), QStringLiteral("Analyses · Left bailout"));
    test::saveScreenshot(window, "shell_cylinder_analyses");
    // Sends the screen's own back signal, so what is tested is that the shell listens to it and
    // closes just this one page.
    emit log->backRequested();
    EXPECT_EQ(root->count(), depth);
    // The shell goes before the two daos and the database it was given, which are destroyed when
    // this test body ends.
    delete window.takeCentralWidget();
    shell = nullptr;
}

} // namespace kb::ui

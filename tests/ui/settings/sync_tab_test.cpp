// The Sync tab without a backend: its status and relative-time texts, and
// which groups it shows for the objects the shell has.
#include "ui/settings/sync_tab.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

#include <deque>

#include "data/db/app_database.h"
#include "data/preferences_store.h"
#include "platform/settings/settings_notifier.h"
#include "shearwater/ble/ble_debug_logger.h"
#include "support/fake_repair_seams.h"
#include "support/fake_session_source.h"
#include "support/qt/memory_key_store.h"
#include "support/qt/run_task.h"
#include "support/qt/screenshot.h"
#include "support/qt/shown_widgets.h"
#include "support/qt/signed_out_auth_client.h"
#include "support/scoped_time_zone.h"
#include "support/temp_dir.h"
#include "sync/cloud/auth_service.h"
#include "sync/subsurface_git/subsurface_bootstrap_importer.h"
#include "sync/subsurface_git/subsurface_credentials.h"
#include "data/db/sync/powersync_database.h"
#include "ui/components/kept_room.h"
#include "ui/components/painted_label.h"
#include "ui/components/setting_row.h"
#include "ui/components/settings_group.h"
#include "ui/components/section_header.h"
#include "ui/settings/auth_sheet.h"
#include "ui/settings/settings_screen.h"
#include "ui/settings/subsurface_sync_section.h"
#include "ui/themed_host.h"

using namespace kb;
using namespace kb::ui;

namespace {

// Finishes at once with a default-made result and never throws. The tab counts that as a good
// sync: LastSyncedAgesWhileTheTabStaysOpen gets its "Last synced: just now" from it. It serves
// where only the presence of an orchestrator matters, not the result.
class NoSync : public subsurface::SubsurfaceSync {
public:
    QCoro::Task<subsurface::SubsurfaceSyncResult> syncNow() override { co_return subsurface::SubsurfaceSyncResult{}; }
};

TEST(SyncTabTexts, StatusAndRelativeTimes)
{
    // The expected dates are local times, so the zone is fixed. Berlin has no clock change near
    // this date, while New York springs forward on 10 March 2024: there, 25 hours before 08:05
    // would read 06:05 instead of 07:05.
    test::ScopedTimeZone zone("Europe/Berlin");
    // The absolute dates follow the default locale: month first and no leading zeros, as in
    // 3/9/2024.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    const QDateTime now(QDate(2024, 3, 10), QTime(8, 5), Qt::LocalTime);
    // The rows sit on both sides of each change of unit, and units round down: 59 * 60 + 59 is
    // 3599 s and still 59 min, 23 * 3600 + 3599 is 86399 s and still 23 hours. The last row is
    // past a day and gives the moment itself: 25 hours before 08:05 on the 10th is 07:05 on the
    // 9th. The negative row is a moment an hour in the future.
    const struct {
        qint64 secondsAgo;
        QString text;
    } times[] = {
        {-3600, QStringLiteral("just now")},
        {0, QStringLiteral("just now")},
        {44, QStringLiteral("just now")},
        {45, QStringLiteral("45 sec ago")},
        {50, QStringLiteral("50 sec ago")},
        {60, QStringLiteral("1 min ago")},
        {59 * 60 + 59, QStringLiteral("59 min ago")},
        {3600, QStringLiteral("1 hour ago")},
        {3600 + 59 * 60, QStringLiteral("1 hour ago")},
        {2 * 3600, QStringLiteral("2 hours ago")},
        {23 * 3600 + 3599, QStringLiteral("23 hours ago")},
        {25 * 3600, QStringLiteral("3/9/2024 07:05")},
    };
    for (const auto& t : times) {
        SCOPED_TRACE(t.secondsAgo);
        EXPECT_EQ(SyncTab::relativeTime(now.addSecs(-t.secondsAgo), now), t.text);
        // The two relativeTime functions agree on the past but not on the future: SyncTab says
        // "just now" for a moment yet to come, while the Subsurface section writes out its date.
        // The row with -3600 therefore holds for SyncTab alone, and the section's answer is
        // checked after the loop.
        if (t.secondsAgo >= 0) {
            EXPECT_EQ(SubsurfaceSyncSection::relativeTime(now.addSecs(-t.secondsAgo), now), t.text);
        }
    }
    // One hour after 08:05, so the future moment reads as 09:05 on the same day.
    EXPECT_EQ(SubsurfaceSyncSection::relativeTime(now.addSecs(3600), now), QStringLiteral("3/10/2024 09:05"));
    // 44.999 s counts as 44 whole seconds, which is below the 45 where seconds begin to be named.
    // Rounding up would give "45 sec ago".
    EXPECT_EQ(SyncTab::relativeTime(now.addMSecs(-44999), now), QStringLiteral("just now")) << "fractions dropped";
    // A moment given in UTC reads in local time.
    EXPECT_EQ(SyncTab::relativeTime(now.addDays(-3).toUTC(), now), QStringLiteral("3/7/2024 08:05"));

    // One snapshot is changed step by step, so each check rests on the fields set before it. As
    // made it is not connected, moves no data and has no time of a last sync.
    cloud::SyncStatusSnapshot snapshot;
    EXPECT_EQ(SyncTab::formatSyncStatus(snapshot, now), QStringLiteral("🔴 Offline"));
    snapshot.uploading = true;
    EXPECT_EQ(SyncTab::formatSyncStatus(snapshot, now), QStringLiteral("🔴 Offline")) << "not connected wins";
    snapshot.connected = true;
    EXPECT_EQ(SyncTab::formatSyncStatus(snapshot, now), QStringLiteral("🟡 Syncing…"));
    snapshot.uploading = false;
    // Uploading is off again here, so this shows that downloading alone is enough for "Syncing…".
    snapshot.downloading = true;
    EXPECT_EQ(SyncTab::formatSyncStatus(snapshot, now), QStringLiteral("🟡 Syncing…"));
    snapshot.downloading = false;
    EXPECT_EQ(SyncTab::formatSyncStatus(snapshot, now), QStringLiteral("🟢 Synced"));
    // Once a time is set it is added after the state, behind two spaces. It is given in UTC while
    // now is local; the difference must still come out as 50 s.
    snapshot.lastSyncedAt = now.addSecs(-50).toUTC();
    EXPECT_EQ(SyncTab::formatSyncStatus(snapshot, now), QStringLiteral("🟢 Synced  Last synced: 50 sec ago"));
}

// The Subsurface group only with an orchestrator, its import button only
// with an importer; the reset row runs its action.
TEST(SyncTab, GroupsFollowTheShellsObjects)
{
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    // Without a client the service is not configured, which is why every case below expects the
    // row that says so in place of a sign-in row.
    cloud::AuthService auth(nullptr, nullptr);
    test::MemoryKeyStore keys;
    test::TempDir dir;
    auto credentials = std::make_shared<subsurface::SecureStorageSubsurfaceCredentials>(keys);
    auto importer = std::make_shared<subsurface::SubsurfaceBootstrapImporter>(
        credentials, QString::fromStdString(dir.path().string()), nullptr);
    // The two flags choose what goes into SyncTabDeps. The titles are compared as a list, so their
    // order counts as well: Subsurface Cloud stands between the account and Repair. The last two
    // cases have the same groups and differ only in the import button.
    const struct {
        const char* name;
        bool orchestrator;
        bool importer;
        QStringList groups;
    } cases[] = {
        {"no-subsurface", false, false, {QStringLiteral("Keelbright account"), QStringLiteral("Repair")}},
        {"no-importer",
         true,
         false,
         {QStringLiteral("Keelbright account"), QStringLiteral("Subsurface Cloud"), QStringLiteral("Repair")}},
        {"full",
         true,
         true,
         {QStringLiteral("Keelbright account"), QStringLiteral("Subsurface Cloud"), QStringLiteral("Repair")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Made anew for each case, so a click from an earlier one cannot count. It is declared
        // before the host and so destroyed after it, which keeps the reference held by the actions
        // valid for as long as the host lives.
        std::vector<std::string> ran;
        SyncTabDeps deps;
        deps.auth = &auth;
        deps.credentials = credentials;
        // Left null otherwise, and a null orchestrator is what leaves the whole Subsurface section
        // out.
        if (c.orchestrator)
            deps.orchestrator = std::make_shared<NoSync>();
        if (c.importer)
            deps.importer = importer;
        test::ThemedHost host("wreck", 0);
        // The actions are told apart by position only: re-assign, push, reset. Swapping two of
        // them would still compile, so each leaves its own word in ran.
        auto* tab = host.hold(new SyncTab(std::move(deps), {[&] { ran.push_back("reassign"); },
                                                            [&] { ran.push_back("push"); },
                                                            [&] { ran.push_back("reset"); }}));
        host.showAt(QSize(720, 900));
        QStringList titles;
        for (SettingsGroup* group : tab->findChildren<SettingsGroup*>())
            titles.append(group->header()->title());
        EXPECT_EQ(titles, c.groups);
        // Comparing two booleans checks both directions: the section must be there with an
        // orchestrator and must be missing without one. The import button on the next line is
        // checked the same way.
        EXPECT_EQ(tab->findChild<SubsurfaceSyncSection*>() != nullptr, c.orchestrator);
        EXPECT_EQ(tab->findChild<QPushButton*>(QStringLiteral("subsurface-import")) != nullptr, c.importer);
        // No backend in this copy: no sign-in is offered.
        EXPECT_EQ(tab->findChild<SettingRow*>(QStringLiteral("sync-sign-in-row")), nullptr);
        EXPECT_NE(tab->findChild<SettingRow*>(QStringLiteral("sync-not-configured-row")), nullptr);
        auto* reset = tab->findChild<SettingRow*>(QStringLiteral("settings-repair-reset"));
        ASSERT_NE(reset, nullptr);
        QTest::mouseClick(reset, Qt::LeftButton);
        // The whole list is compared, so a second run of the action, or another action run by the
        // same click, fails too.
        EXPECT_EQ(ran, (std::vector<std::string>{"reset"}));
        // The condition never holds, so this wait runs its full time. It lets the tab settle after
        // the click before the picture is taken.
        test::spinUntil([] { return false; }, 30);
        test::saveScreenshot(host, QStringLiteral("sync-tab-groups-") + QString::fromLatin1(c.name));
    }
}

// The shell makes its Subsurface objects after the settings screen exists:
// the Sync tab is built again once they are there, and only then.
TEST(SyncTab, TheSettingsScreenRebuildsTheTabWhenSubsurfaceArrives)
{
    // Declared first and so destroyed last, after the preferences, the databases and the screen
    // that work with paths inside it.
    test::TempDir dir;
    PreferencesStore preferences{QString::fromStdString(dir.file("prefs.json").string())};
    SettingsNotifier settings{preferences};
    settings.load();
    db::AppDatabase app{dir.file("brinemoor.sqlite")};
    std::shared_ptr<db::PowerSyncDatabase> sync = db::openPowerSyncDatabase(dir.file("powersync.db"));
    test::FakeSessionSource session;
    // The folder is copied into the lambda, so the logger does not depend on dir when it asks for
    // its paths. The future is ready at once; nothing has to wait for it.
    shearwater::BleDebugLogger bleLog{[folder = dir.path()] {
        return QtFuture::makeReadyFuture(
            shearwater::BleDebugLogger::Paths{folder / "ble-debug.log", folder / "ble-debug.log.prev"});
    }};
    // The log that both account wipers below are given. It has to outlive the screen that holds
    // them.
    std::vector<std::string> order;
    cloud::AuthService auth(nullptr, nullptr);
    test::MemoryKeyStore keys;
    auto credentials = std::make_shared<subsurface::SecureStorageSubsurfaceCredentials>(keys);
    // Null for now, as in a shell that has not made its Subsurface objects yet. The factory below
    // captures it by reference, so a later assignment is seen at its next call.
    std::shared_ptr<subsurface::SubsurfaceSync> orchestrator;

    SettingsScreenOptions options;
    // A function rather than a finished SyncTabDeps, because the screen needs the dependencies
    // again when it rebuilds the tab. Each call fills a new one from what the variables hold at
    // that moment. Capturing orchestrator by value would freeze the null, and the rebuilt tab
    // would never get its section.
    options.syncTab = [&] {
        SyncTabDeps deps;
        deps.auth = &auth;
        deps.credentials = credentials;
        deps.orchestrator = orchestrator;
        return deps;
    };
    test::ThemedHost host("wreck", 0);
    auto* screen = host.hold(new SettingsScreen(
        settings,
        {app, *sync, session, preferences, bleLog, std::make_shared<test::FakeBackendRestTables>(),
         std::make_shared<test::FakeAccountWiper>("attachments", &order),
         std::make_shared<test::FakeAccountWiper>("cloud rows", &order), std::make_shared<test::FakeShareService>()},
        std::move(options)));
    // The Sync tab is chosen before any refresh, so that the rebuild happens to the page the user
    // is looking at.
    screen->setCurrentTab(SettingsScreen::Sync);
    host.showAt(QSize(720, 800));
    // Kept to tell whether the page was replaced. Once the refresh with an orchestrator has run,
    // this pointer is only compared and no longer dereferenced, since the old page may be gone.
    QWidget* before = screen->page(SettingsScreen::Sync);
    EXPECT_EQ(before->findChild<SubsurfaceSyncSection*>(), nullptr);
    // The orchestrator is still null here. A rebuild now would throw away what the user has open
    // on the tab for no gain.
    screen->refreshSyncTab();
    EXPECT_EQ(screen->page(SettingsScreen::Sync), before) << "nothing new: the tab stays";

    // From here the factory returns something new, and the same call must swap the page.
    orchestrator = std::make_shared<NoSync>();
    screen->refreshSyncTab();
    QWidget* after = screen->page(SettingsScreen::Sync);
    // An assertion that ends the test, because the checks below would say nothing about a rebuild
    // if this were still the old page.
    ASSERT_NE(after, before);
    EXPECT_NE(after->findChild<SubsurfaceSyncSection*>(), nullptr);
    EXPECT_EQ(screen->currentTab(), SettingsScreen::Sync);
    // The new page need not be visible right after the refresh, so it gets up to 500 ms. The
    // result of the wait is ignored; the check after it reports the failure with its message.
    test::spinUntil([&] { return after->isVisible(); }, 500);
    EXPECT_TRUE(after->isVisible()) << "the rebuilt tab is the one shown";
}

// "Last synced: just now" ages while the tab stays open, by the tab's own
// clock, without anything else happening.
TEST(SyncTab, LastSyncedAgesWhileTheTabStaysOpen)
{
    test::ScopedTimeZone zone("Europe/Berlin");
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    // With a cloud server, so that the whole Repair group is there.
    test::SignedOutAuthClient authClient;
    cloud::AuthService auth(&authClient, nullptr);
    test::MemoryKeyStore keys;
    // The login is in the key store before the tab is made, since the test needs an enabled "sync
    // now" button as soon as the section has hydrated.
    keys.values.insert(QStringLiteral("subsurface_email"), QByteArrayLiteral("diver@example.com"));
    keys.values.insert(QStringLiteral("subsurface_password"), QByteArrayLiteral("hunter2!"));
    // Not const: the clock given to the tab reads this variable by reference, so assigning to it
    // moves the tab's time. No real hours have to pass.
    QDateTime now(QDate(2024, 3, 10), QTime(8, 5), Qt::LocalTime);
    SyncTabDeps deps;
    deps.auth = &auth;
    deps.credentials = std::make_shared<subsurface::SecureStorageSubsurfaceCredentials>(keys);
    deps.orchestrator = std::make_shared<NoSync>();
    deps.clock = [&now] { return now; };
    // How often the tab renews its text, in real time. With 20 ms each new age shows up well
    // within the wait in the loop below.
    deps.ageEvery = std::chrono::milliseconds(20);
    test::ThemedHost host("wreck", 0);
    auto* tab = host.hold(new SyncTab(std::move(deps), SyncTabActions{[] {}, [] {}, [] {}}));
    host.showAt(QSize(720, 900));
    SubsurfaceSyncSection* section = tab->subsurfaceSection();
    ASSERT_NE(section, nullptr);
    // The section fills itself in after it is shown. The button's state only means something once
    // that is done.
    ASSERT_TRUE(test::spinUntil([&] { return section->hydrated(); }));
    auto* status = tab->findChild<QLabel*>(QStringLiteral("subsurface-status"));
    ASSERT_NE(status, nullptr);
    auto* syncNow = tab->findChild<QPushButton*>(QStringLiteral("subsurface-sync-now"));
    ASSERT_TRUE(syncNow && syncNow->isEnabled());
    // The sync is stamped with the clock's 08:05, and now does not move until it has ended, so the
    // age is zero.
    syncNow->click();
    ASSERT_TRUE(test::spinUntil([&] { return !section->busy(); }));
    EXPECT_EQ(status->text(), QStringLiteral("Last synced: just now"));

    // The last row is past a day, so the text turns from an age into the moment of the sync. At 26
    // hours later the clock says 10:05 on 11 March, but the text must still say 08:05 on the 10th.
    const struct {
        int secondsLater;
        QString text;
    } ages[] = {
        {50, QStringLiteral("Last synced: 50 sec ago")},
        {5 * 60, QStringLiteral("Last synced: 5 min ago")},
        {2 * 3600, QStringLiteral("Last synced: 2 hours ago")},
        {26 * 3600, QStringLiteral("Last synced: 3/10/2024 08:05")},
    };
    // A fixed copy, because now is about to move. Each age counts from the sync and not from the
    // row before: the second row is 300 s after it, not 350.
    const QDateTime synced = now;
    for (const auto& age : ages) {
        now = synced.addSecs(age.secondsLater);
        // Nothing is clicked or called between the rows; only the tab's own timer can bring the
        // new text. The wait is for the text itself, so it ends as soon as the right one appears.
        EXPECT_TRUE(test::spinUntil([&] { return status->text() == age.text; }))
            << age.secondsLater << " s later: " << status->text().toStdString();
    }
    test::saveScreenshot(host, QStringLiteral("sync-tab-last-synced-aged"));
}

/// A Subsurface sync that ends as the test queues it: a result or a failure.
class QueuedSync : public subsurface::SubsurfaceSync {
public:
    // Takes one outcome per call, front first; with an empty queue it gives a default-made result.
    // The function is copied out before pop_front destroys the original, and it leaves the queue
    // before it runs, so an outcome that throws is not met again by the next sync. An exception
    // from next() stays inside the coroutine and reaches whoever awaits the task.
    QCoro::Task<subsurface::SubsurfaceSyncResult> syncNow() override
    {
        std::function<subsurface::SubsurfaceSyncResult()> next = [] { return subsurface::SubsurfaceSyncResult{}; };
        if (!outcomes.empty()) {
            next = outcomes.front();
            outcomes.pop_front();
        }
        co_return next();
    }
    std::deque<std::function<subsurface::SubsurfaceSyncResult()>> outcomes;
};

// Whatever a sync of the Subsurface block ends with (a failure, "Pushed 8
// dives", a dive left out on a second line, a result longer than its room, a
// failure over the result it leaves standing), every named widget outside
// the result's room, "Last synced" and the whole Repair group among them,
// keeps its place and size to the pixel: a click aimed at "Re-assign dives"
// as the line appears lands on it.
TEST(SyncTab, ASubsurfaceResultOrFailureMovesNothingUnderIt)
{
    test::ScopedTimeZone zone("Europe/Berlin");
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    // With a cloud server, so that the whole Repair group is there.
    test::SignedOutAuthClient authClient;
    cloud::AuthService auth(&authClient, nullptr);
    test::MemoryKeyStore keys;
    keys.values.insert(QStringLiteral("subsurface_email"), QByteArrayLiteral("diver@example.com"));
    keys.values.insert(QStringLiteral("subsurface_password"), QByteArrayLiteral("hunter2!"));
    auto sync = std::make_shared<QueuedSync>();
    SyncTabDeps deps;
    deps.auth = &auth;
    deps.credentials = std::make_shared<subsurface::SecureStorageSubsurfaceCredentials>(keys);
    deps.orchestrator = sync;
    // The clock stands still, so the status line cannot age from one text to another between two
    // measurements of the places.
    deps.clock = [] { return QDateTime(QDate(2024, 3, 10), QTime(8, 5), Qt::LocalTime); };
    // The dive list numbers dive "dc-<n>" as n - 710; a dive it lacks keeps
    // the computer's number.
    deps.listNumber = [](const std::string& id) -> std::optional<std::int64_t> {
        // Cuts off "dc-" and reads the rest, so ids here must be those three characters followed
        // by digits; std::stoll throws on anything else. "dc-718" becomes 8 and "dc-771" becomes
        // 61. "dc-57" is not above 710 and gets no list number.
        const std::int64_t dc = std::stoll(id.substr(3));
        return dc > 710 ? std::optional<std::int64_t>(dc - 710) : std::nullopt;
    };
    // Makes the id and the computer's number from the same n, so a text shows which of the two was
    // used: for 718 the list number 8 must appear, not 718.
    const auto leftOut = [](std::initializer_list<std::int64_t> numbers) {
        std::vector<subsurface::LeftOutDive> dives;
        for (std::int64_t n : numbers)
            dives.push_back({"dc-" + std::to_string(n), n});
        return dives;
    };
    test::ThemedHost host("wreck", 0);
    auto* tab = host.hold(new SyncTab(std::move(deps), SyncTabActions{[] {}, [] {}, [] {}}));
    host.showAt(QSize(720, 1200));
    SubsurfaceSyncSection* section = tab->subsurfaceSection();
    ASSERT_NE(section, nullptr);
    ASSERT_TRUE(test::spinUntil([&] { return section->hydrated(); }));
    auto* room = tab->findChild<KeptRoom*>(QStringLiteral("subsurface-result-room"));
    ASSERT_NE(room, nullptr);
    // Pending events are handled first, so that a layout still waiting to be applied is part of
    // the measurement. The filter keeps the room itself but drops everything inside it: the
    // content may change freely, while the room's own place and size may not.
    const auto places = [&] {
        QApplication::processEvents();
        return test::placesOf(host, *tab,
                              [room](const QWidget& w) { return &w == room || !room->isAncestorOf(&w); });
    };
    // Every case is compared with this one state from before the first sync, not with the case
    // before it, so small shifts cannot add up unseen.
    const std::vector<std::string> before = places();
    // An entry starts with the widget's name and a space. Including the space keeps a name from
    // matching a longer one that begins the same way; rfind from position 0 tests only the start.
    const auto has = [&before](const char* name) {
        return std::any_of(before.begin(), before.end(),
                           [name](const std::string& place) { return place.rfind(std::string(name) + " ", 0) == 0; });
    };
    // Comparing the places would also succeed if these widgets were missing from both lists. This
    // makes sure that they are really being watched.
    for (const char* name : {"subsurface-status", "sync-repair-group", "settings-repair-reassign",
                             "settings-repair-push", "settings-repair-reset", "subsurface-result-room"})
        EXPECT_TRUE(has(name)) << name;
    test::saveScreenshot(host, QStringLiteral("sync-tab-subsurface-room-before"));

    subsurface::AbortedDive aborted;
    aborted.dive.id = "dc-57";
    aborted.dive.dcDiveNumber = 57;
    aborted.details = {"duration 50 → 52 min", "buddy"};
    // A copy, so the details stay the same and only the dive differs. The list knows 771 as 61,
    // while 57 above keeps the computer's number; the check after the loop needs one of each kind.
    subsurface::AbortedDive another = aborted;
    another.dive.id = "dc-771";
    another.dive.dcDiveNumber = 771;
    // The order matters, for all cases run on the same tab. The first failure comes with no result
    // yet. The last has the same text, but the long result before it still stands, and that is why
    // it overflows and the first does not.
    const struct {
        const char* name;
        std::function<subsurface::SubsurfaceSyncResult()> outcome;
        const char* line; ///< the label that must show
        QString text;
        bool overflows;
    } cases[] = {
        {"failed",
         [] () -> subsurface::SubsurfaceSyncResult {
             throw subsurface::SubsurfaceSyncException(QStringLiteral("network unreachable"));
         },
         "subsurface-push-error", QStringLiteral("Sync failed: network unreachable"), false},
        {"pushed", [] { return subsurface::SubsurfaceSyncResult{8, 0, {}}; }, "subsurface-pushed",
         QStringLiteral("Pushed 8 dives to Subsurface"), false},
        {"left-out", [&] { return subsurface::SubsurfaceSyncResult{8, 0, {}, 0, 0, 0, 1, leftOut({718})}; },
         "subsurface-without-samples", QStringLiteral("Dive #8 has no samples here yet and was not pushed."), false},
        {"long",
         [&] {
             // The dives left out are 750, 722, 8, 741 and 729, which the list numbers as 40, 12,
             // none, 31 and 19; the one without a number stays 8. In rising order that is 8, 12,
             // 19, 31, 40, so the line names #8 and #12 and counts the other 3. Taking them in the
             // order given would name #40 first.
             return subsurface::SubsurfaceSyncResult{3, 0, {aborted, another}, 2, 1, 0, 5,
                                                     leftOut({750, 722, 8, 741, 729})};
         },
         "subsurface-without-samples",
         QStringLiteral("Dives #8, #12 and 3 more have no samples here yet and were not pushed."), true},
        {"failed-after-a-result",
         [] () -> subsurface::SubsurfaceSyncResult {
             throw subsurface::SubsurfaceSyncException(QStringLiteral("network unreachable"));
         },
         "subsurface-push-error", QStringLiteral("Sync failed: network unreachable"), true},
    };
    auto* push = tab->findChild<QPushButton*>(QStringLiteral("subsurface-push"));
    ASSERT_TRUE(push && push->isEnabled());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Queued before the click, because the push takes the front of the queue when it calls
        // syncNow. An empty queue would give the default result and not this case's.
        sync->outcomes.push_back(c.outcome);
        QTest::mouseClick(push, Qt::LeftButton);
        ASSERT_TRUE(test::spinUntil([&] { return !section->pushing(); }));
        auto* line = tab->findChild<QLabel*>(QString::fromLatin1(c.line));
        ASSERT_NE(line, nullptr);
        EXPECT_TRUE(line->isVisible());
        EXPECT_EQ(line->text(), c.text);
        EXPECT_EQ(places(), before);
        // What does not fit is reached by scrolling, also from the keyboard.
        EXPECT_EQ(room->verticalScrollBar()->maximum() > 0, c.overflows);
        // The room is a Tab stop only while there is something to scroll; otherwise the Tab key
        // would halt at a place where it can do nothing.
        EXPECT_EQ(room->focusPolicy(), c.overflows ? Qt::TabFocus : Qt::NoFocus);
        test::saveScreenshot(host, QStringLiteral("sync-tab-subsurface-room-") + QString::fromLatin1(c.name));
    }
    // The skipped dives are named as the list names them too.
    QStringList skipped;
    // Cuts each line at the dash and keeps the part in front of it, the bullet and the number. The
    // lines come from the "long" case and are still there because the failure after it leaves the
    // result standing.
    for (const QLabel* line : tab->findChildren<QLabel*>(QStringLiteral("subsurface-aborted-dive")))
        skipped.append(line->text().section(QStringLiteral(" \u2014 "), 0, 0));
    EXPECT_EQ(skipped, (QStringList{QStringLiteral("\u2022 #57"), QStringLiteral("\u2022 #61")}));
    // The newest news first: the failure above the result it left.
    EXPECT_LT(tab->findChild<QLabel*>(QStringLiteral("subsurface-push-error"))->y(),
              tab->findChild<QWidget*>(QStringLiteral("subsurface-push-result"))->y());
}

// Without a backend in this copy the account group says so before anything
// is typed, in the words a sign-in would answer with, and offers nothing:
// the row is no Tab stop, a click opens no sheet.
TEST(SyncTab, WithoutACloudServerTheAccountRowSaysSoAndOffersNoSignIn)
{
    cloud::AuthService auth(nullptr, nullptr);
    // The condition that the rest rests on; with a configured service the row below would not be
    // expected at all.
    ASSERT_FALSE(auth.isConfigured());
    SyncTabDeps deps;
    deps.auth = &auth;
    test::ThemedHost host("wreck", 0);
    auto* tab = host.hold(new SyncTab(std::move(deps), SyncTabActions{[] {}, [] {}, [] {}}));
    host.showAt(QSize(720, 600));
    auto* row = tab->findChild<SettingRow*>(QStringLiteral("sync-not-configured-row"));
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(tab->findChild<SettingRow*>(QStringLiteral("sync-sign-in-row")), nullptr);
    EXPECT_EQ(row->titleLabel()->text(), QStringLiteral("Cloud sync"));
    // The row must use the same constant that a refused sign-in does, so the two cannot drift
    // apart. The wording of the constant is checked separately below.
    EXPECT_EQ(row->subtitleLabel()->text(),
              cloud::AuthService::kNotConfigured + QStringLiteral(" The app works fully offline."));
    EXPECT_EQ(cloud::AuthService::kNotConfigured,
              QStringLiteral("Cloud sync isn\u2019t available in this copy of Keelbright: it was built without a cloud "
                             "server."));
    EXPECT_FALSE(row->isTappable());
    // Accepts a row without a chevron as well as one that hides it; only a visible chevron fails.
    EXPECT_EQ(row->chevron() && row->chevron()->isVisible(), false);
    // Tests the one bit, so policies that contain TabFocus, such as Qt::StrongFocus, fail too.
    // Focus by click would be allowed.
    EXPECT_EQ(row->focusPolicy() & Qt::TabFocus, 0);
    QTest::mouseClick(row, Qt::LeftButton);
    QTest::keyClick(row, Qt::Key_Return);
    // A sheet might open only after the events have been handled. Checking at once could miss it
    // and pass wrongly.
    test::spinUntil([] { return false; }, 50);
    EXPECT_EQ(test::shownTopLevel<QWidget>(QStringLiteral("sync-auth-sheet")), nullptr);
    test::saveScreenshot(host, QStringLiteral("sync-tab-no-cloud-server"));
}

// Re-assigning dives to an account and pushing stuck uploads need a cloud
// server: a copy without one (or a tab without an account service) offers
// neither, and its reset says nothing of cloud data, which it has none of.
// With a server the rows and their words are all there, and each runs its
// action.
TEST(SyncTab, TheRepairRowsOfferCloudWorkOnlyWithACloudServer)
{
    test::SignedOutAuthClient client;
    cloud::AuthService withServer(&client, nullptr);
    cloud::AuthService withoutServer(nullptr, nullptr);
    // A null service and one without a client must lead to the same single row. The third case
    // adds the two cloud rows and also changes the subtitle of the reset.
    const struct {
        const char* name;
        cloud::AuthService* auth;
        std::vector<std::string> rows; ///< in order, with their subtitles
    } cases[] = {
        {"no-account-service", nullptr, {"Reset local data: Wipes the dives and equipment on this device"}},
        {"no-cloud-server", &withoutServer, {"Reset local data: Wipes the dives and equipment on this device"}},
        {"cloud-server",
         &withServer,
         {"Re-assign dives to this account: For dives imported while signed out or under another account",
          "Push stuck uploads: When \"Syncing…\" never finishes",
          "Reset local data: Wipes this device; cloud data stays and syncs back"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SyncTabDeps deps;
        deps.auth = c.auth;
        std::vector<std::string> ran;
        test::ThemedHost host("wreck", 0);
        auto* tab = host.hold(new SyncTab(std::move(deps), {[&] { ran.push_back("reassign"); },
                                                            [&] { ran.push_back("push"); },
                                                            [&] { ran.push_back("reset"); }}));
        host.showAt(QSize(720, 600));
        EXPECT_EQ(tab->hasCloud(), c.auth == &withServer);
        auto* group = tab->findChild<SettingsGroup*>(QStringLiteral("sync-repair-group"));
        ASSERT_NE(group, nullptr);
        std::vector<std::string> rows;
        // Texts are collected and rows clicked in one pass, so rows and ran have the same order.
        // An action wired to the wrong row then shows up as a changed order in ran.
        for (SettingRow* row : group->findChildren<SettingRow*>()) {
            rows.push_back((row->titleLabel()->text() + QStringLiteral(": ") + row->subtitleLabel()->text())
                               .toStdString());
            QTest::mouseClick(row, Qt::LeftButton);
        }
        EXPECT_EQ(rows, c.rows);
        // No text anywhere on the tab offers cloud work the copy cannot do.
        if (c.auth != &withServer) {
            for (const PaintedLabel* label : tab->findChildren<PaintedLabel*>())
                EXPECT_FALSE(label->text().contains(QStringLiteral("cloud data"))) << label->text().toStdString();
            // Each row found was clicked, so this also shows that no cloud action can be reached.
            EXPECT_EQ(ran, std::vector<std::string>{"reset"});
        } else {
            EXPECT_EQ(ran, (std::vector<std::string>{"reassign", "push", "reset"}));
        }
        test::spinUntil([] { return false; }, 30);
        test::saveScreenshot(host, QStringLiteral("sync-tab-repair-") + QString::fromLatin1(c.name));
    }
}

} // namespace

// The sign-in sheet keeps the room of its message: a refusal that appears
// (blank fields, a sign-in that fails) moves no field or button, and the
// sheet keeps its size.
TEST(SyncTab, TheSignInSheetsMessageMovesNoFieldOrButton)
{
    // With no client behind it a sign-in is bound to fail, which brings up the second kind of
    // refusal without a server.
    cloud::AuthService auth(nullptr, nullptr);
    test::ThemedHost host("wreck", 0);
    host.showAt(QSize(720, 800));
    AuthSheet* sheet = AuthSheet::showOver(auth, &host);
    // The places are only worth measuring once the window is really on screen and laid out.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet));
    const auto controls = [sheet] { return test::placesOf(*sheet, *sheet, test::isControl); };
    const std::vector<std::string> before = controls();
    // Guards the comparisons below: two empty lists would be equal as well.
    ASSERT_GE(before.size(), 5U);
    test::saveScreenshot(*sheet, QStringLiteral("sync-auth-sheet-room-before"));
    auto* error = sheet->findChild<QLabel*>(QStringLiteral("sync-auth-error"));

    // The fields are still blank. This refusal comes within the click itself, so it is checked
    // without waiting.
    sheet->findChild<QPushButton*>(QStringLiteral("sync-auth-sign-in"))->click();
    ASSERT_TRUE(error->isVisible());
    EXPECT_EQ(error->text(), QStringLiteral("Email and password are both required"));
    // Lets the layout react to the message that has just appeared. Without this a shift could
    // still be pending and go unmeasured.
    QApplication::processEvents();
    EXPECT_EQ(controls(), before);

    sheet->findChild<QLineEdit*>(QStringLiteral("sync-auth-email"))->setText(QStringLiteral("diver@example.org"));
    sheet->findChild<QLineEdit*>(QStringLiteral("sync-auth-password"))->setText(QStringLiteral("secret"));
    sheet->findChild<QPushButton*>(QStringLiteral("sync-auth-sign-in"))->click();
    // With both fields filled the attempt goes on to the service and may end after the click
    // returns, so the test waits until the sheet is no longer busy.
    ASSERT_TRUE(test::spinUntil([&] { return !sheet->busy(); }, 2000));
    ASSERT_TRUE(error->isVisible());
    // Shows that the message has really changed, so the second comparison of places is made with
    // another text in the room. Its exact words are left open here.
    EXPECT_NE(error->text(), QStringLiteral("Email and password are both required"));
    QApplication::processEvents();
    EXPECT_EQ(controls(), before);
    test::saveScreenshot(*sheet, QStringLiteral("sync-auth-sheet-room-refused"));
    sheet->close();
}

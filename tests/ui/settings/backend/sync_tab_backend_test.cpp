// The Sync tab against the test backend: the sign-in dialog's answers, the
// signed-in row with the replication status of a real sync database, and
// sign-out; its Subsurface block's "Sync now" against the loopback git
// server with a real orchestrator over a real dive log.
#include "ui/settings/sync_tab.h"

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QWindow>

#include <gtest/gtest.h>

#include "data/db/sync/powersync_database.h"
#include "platform/git_ssl_certs.h"
#include "support/qt/memory_key_store.h"
#include "support/qt/run_task.h"
#include "support/qt/screenshot.h"
#include "support/scoped_time_zone.h"
#include "support/temp_dir.h"
#include "sync/cloud/auth_service.h"
#include "sync/cloud/cloud_test_support.h"
#include "sync/cloud/powersync_status_source.h"
#include "sync/cloud/supabase_auth_client.h"
#include "support/qt/git_https_server.h"
#include "sync/subsurface_git/subsurface_credentials.h"
#include "sync/subsurface_git/subsurface_sync_orchestrator.h"
#include "sync/subsurface_git/subsurface_test_log.h"
#include "ui/components/painted_label.h"
#include "ui/components/setting_row.h"
#include "ui/settings/auth_sheet.h"
#include "ui/settings/subsurface_sync_section.h"
#include "ui/shell/message_bar.h"
#include "ui/themed_host.h"
#include "util/debug_log.h"

using namespace kb;
using namespace kb::ui;
using kb::test::runTask;
using kb::test::spinUntil;

namespace {

/// Captures the debug lines written while it lives.
struct CapturedLines {
    // Puts this object in place as the process's debug log sink and keeps the one it replaces. The
    // sink holds a pointer to this object, so the object must stay where it was made; two captures
    // that overlap have to end in reverse order, or the wrong sink is put back.
    CapturedLines()
    {
        previous = util::setDebugLogSink([this](std::string_view line) { lines.emplace_back(line); });
    }
    ~CapturedLines() { util::setDebugLogSink(previous); }
    // Matches a part of a line, so a caller can look for a fixed prefix and leave out the error
    // text that follows it.
    [[nodiscard]] bool has(const std::string& part) const
    {
        for (const std::string& line : lines) {
            if (line.find(part) != std::string::npos)
                return true;
        }
        return false;
    }
    // Copies, since the sink is handed only a view of each line.
    std::vector<std::string> lines;
    util::DebugLogSink previous;
};

// A Sync tab in a themed host window, signed out at first, over a real auth client and a real sync
// database. A test calls build() once, then drives the tab through its widgets and reads back what
// the diver would see. Time is the rig's own: the tab's clock reads `now`, which a test may move.
struct TabRig {
    explicit TabRig(const test::TestBackendLane& lane)
        : client(lane.config())
        , authClient(client.client)
        , auth(&authClient, nullptr)
    {
        // The expected texts hold a date written month first (3/9/2024), so the locale is fixed
        // here, before the tab is built, and not taken from the machine.
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    }

    // Fills in the rig's own auth service, status source, clock and ageing interval over whatever
    // the caller passed; other dependencies go through as given. The host holds the tab, and `tab`
    // is only a plain pointer to it.
    SyncTab* build(SyncTabDeps deps = {})
    {
        deps.auth = &auth;
        deps.status = &status;
        // Reads `now` at every call, so a test that changes the member changes the tab's time
        // without building it again.
        deps.clock = [this] { return now; };
        // Short enough that a test sees "just now" turn into minutes within an ordinary wait.
        deps.ageEvery = std::chrono::milliseconds(20);
        SyncTabActions actions{[] {}, [] {}, [] {}};
        tab = host.hold(new SyncTab(std::move(deps), std::move(actions)));
        host.showAt(QSize(720, 640));
        return tab;
    }

    template <typename W = QWidget>
    W* find(const char* name) const
    {
        return host.findChild<W*>(QString::fromLatin1(name));
    }
    QString message() const
    {
        MessageBar* bar = MessageBar::current(const_cast<test::ThemedHost*>(&host));
        return bar ? bar->text() : QStringLiteral("<none>");
    }
    void clearMessage()
    {
        if (MessageBar* bar = MessageBar::current(&host)) {
            // deleteLater() leaves the bar alive until the event loop gets to it; emptying its
            // name takes it out of any lookup by name at once.
            bar->setObjectName(QString());
            bar->deleteLater();
        }
    }
    /// The account row now shown (a replaced one may linger until deleted).
    SettingRow* accountRow() const
    {
        for (SettingRow* row : host.findChildren<SettingRow*>()) {
            const QString name = row->objectName();
            // Visibility is asked relative to the host, so the answer depends on the row and the
            // parents between them, not on whether the host window itself is on screen.
            if ((name == QStringLiteral("sync-sign-in-row") || name == QStringLiteral("sync-signed-in-row")) &&
                row->isVisibleTo(&host))
                return row;
        }
        return nullptr;
    }
    QString accountRowName() const
    {
        SettingRow* row = accountRow();
        return row ? row->objectName() : QStringLiteral("<none>");
    }
    QString statusText() const
    {
        SettingRow* row = accountRow();
        return row && row->subtitleLabel() ? row->subtitleLabel()->text() : QStringLiteral("<none>");
    }
    /// Opens the sign-in dialog from the sign-in row.
    AuthSheet* openSheet()
    {
        SettingRow* row = accountRow();
        if (!row)
            return nullptr;
        // Clicks whichever account row is shown, so the rig has to be signed out for this to bring
        // up the dialog. Gives null when there is no row or no sheet appears within the default
        // wait.
        QTest::mouseClick(row, Qt::LeftButton);
        AuthSheet* sheet = nullptr;
        spinUntil([&] {
            sheet = shownSheet();
            return sheet != nullptr;
        });
        return sheet;
    }
    // Looks through the application's top-level windows rather than the host's children and needs
    // no rig, so it can also show that no sheet is left once the tab has been deleted.
    static AuthSheet* shownSheet()
    {
        for (QWidget* top : QApplication::topLevelWidgets()) {
            if (auto* sheet = qobject_cast<AuthSheet*>(top); sheet && sheet->isVisible())
                return sheet;
        }
        return nullptr;
    }
    // A closed dialog may still be a child of the host under the same name, so only a visible one
    // counts. The sign-out question is opened three times in one test and relies on this.
    QDialog* shownDialog(const char* name) const
    {
        for (QDialog* dialog : host.findChildren<QDialog*>(QString::fromLatin1(name))) {
            if (dialog->isVisible())
                return dialog;
        }
        return nullptr;
    }

    // Members are destroyed from the last to the first: the host, with the tab it holds, goes
    // before the status source, database, auth service and client that the tab points to. Keep the
    // host below them.
    test::ClientRig client;
    cloud::SupabaseAuthClient authClient;
    cloud::AuthService auth;
    // Declared before the database whose file lies in it, so the folder outlives the open
    // database.
    test::TempDir dir;
    db::PowerSyncDatabase database{dir.file("powersync.db")};
    cloud::PowerSyncStatusSource status{database};
    // A local time, fixed when the rig is made: a test that sets a time zone must do so before it
    // makes its rig.
    QDateTime now = QDateTime(QDate(2024, 3, 10), QTime(8, 5), Qt::LocalTime);
    test::ThemedHost host{"wreck", 0};
    SyncTab* tab = nullptr;
};

/// A click on the window beside the popup sheet, as the diver's would come.
void clickOutside(TabRig& rig)
{
    QWindow* window = rig.host.windowHandle();
    // Sent to the window and not to a widget, so the click takes Qt's normal route for window
    // input, where an open popup gets to see it first.
    QTest::mouseClick(window, Qt::LeftButton, {}, QPoint(5, 5));
}

void fillSheet(AuthSheet& sheet, const QString& email, const QString& password)
{
    sheet.findChild<QLineEdit*>(QStringLiteral("sync-auth-email"))->setText(email);
    sheet.findChild<QLineEdit*>(QStringLiteral("sync-auth-password"))->setText(password);
}

// The label can keep an old text while hidden, so a hidden one reads as "<hidden>" whatever it
// holds.
QString sheetError(const AuthSheet& sheet)
{
    auto* label = sheet.findChild<QLabel*>(QStringLiteral("sync-auth-error"));
    return label->isVisibleTo(&sheet) ? label->text() : QStringLiteral("<hidden>");
}

void press(AuthSheet& sheet, const char* button)
{
    // click() acts before it returns, so callers can check the sheet's busy state on the next
    // line. On a disabled button it does nothing.
    sheet.findChild<QPushButton*>(QString::fromLatin1(button))->click();
}

// Blank fields send nothing; a wrong password shows the backend's message
// in the dialog; the right one closes it and shows who signed in, with the
// replication status following the sync database; sign-out asks first.
TEST(SyncTabBackend, SignInStatusAndSignOut)
{
    // The clock runs evenly through 9 and 10 March 2024 here. In New York it went forward that
    // night, and 25 hours before 08:05 would read 06:05 and not the 07:05 expected below.
    test::ScopedTimeZone zone("Europe/Berlin");
    test::TestBackendLane lane;
    KB_REQUIRE_LANE(lane);
    // A client of its own registers the account, so the tab's client starts signed out with an
    // account that already exists.
    test::ClientRig owner(lane.config());
    QString email;
    owner.signUpFresh(&email);

    TabRig rig(lane);
    rig.build();
    EXPECT_EQ(rig.accountRowName(), QStringLiteral("sync-sign-in-row"));
    EXPECT_EQ(rig.accountRow()->titleLabel()->text(), QStringLiteral("Sign in to enable cloud sync"));
    test::saveScreenshot(rig.host, QStringLiteral("sync-tab-signed-out"));

    AuthSheet* sheet = rig.openSheet();
    ASSERT_NE(sheet, nullptr);
    EXPECT_LE(sheet->width(), 420);
    auto* emailField = sheet->findChild<QLineEdit*>(QStringLiteral("sync-auth-email"));
    auto* passwordField = sheet->findChild<QLineEdit*>(QStringLiteral("sync-auth-password"));
    EXPECT_TRUE(spinUntil([&] { return emailField->hasFocus(); }, 1000)) << "the e-mail field takes the focus";
    QTest::keyClicks(passwordField, QStringLiteral("abc"));
    // Three typed letters give three dots: displayText() is what the field paints, while text()
    // would give the password itself.
    EXPECT_EQ(passwordField->displayText(), QStringLiteral("•••"));

    // The sign-up above has already made requests, so the check compares with this count and not
    // with zero.
    const int before = lane.requests().size();
    // Spaces alone count as blank. The second try leaves out the password instead and uses the
    // other button, so both fields and both buttons are covered.
    fillSheet(*sheet, QStringLiteral("   "), test::kPassword);
    press(*sheet, "sync-auth-sign-in");
    EXPECT_EQ(sheetError(*sheet), QStringLiteral("Email and password are both required"));
    fillSheet(*sheet, email, QString());
    press(*sheet, "sync-auth-sign-up");
    EXPECT_EQ(sheetError(*sheet), QStringLiteral("Email and password are both required"));
    // A condition that never holds just runs the event loop for 100 ms, long enough for a request
    // sent by mistake to reach the backend's list.
    spinUntil([] { return false; }, 100);
    EXPECT_EQ(lane.requests().size(), before) << "no request for blank fields";
    test::saveScreenshot(*sheet, QStringLiteral("sync-auth-sheet-fields-required"));

    fillSheet(*sheet, email, QStringLiteral("not-the-password"));
    press(*sheet, "sync-auth-sign-in");
    // Checked before any waiting: the dialog locks its fields and buttons on the click itself,
    // which keeps a second request from starting.
    EXPECT_TRUE(sheet->busy());
    EXPECT_FALSE(emailField->isEnabled());
    EXPECT_FALSE(sheet->findChild<QPushButton*>(QStringLiteral("sync-auth-sign-up"))->isEnabled());
    ASSERT_TRUE(spinUntil([&] { return !sheet->busy(); }));
    EXPECT_EQ(sheetError(*sheet), QStringLiteral("Invalid login credentials"));
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_TRUE(emailField->isEnabled());
    test::saveScreenshot(*sheet, QStringLiteral("sync-auth-sheet-wrong-password"));

    // Success closes the dialog and may delete it, so from here on it is reached only through the
    // guarded pointer.
    QPointer<AuthSheet> guarded(sheet);
    // The spaces around the address must be gone from what is sent and shown: the message and the
    // row below expect the bare e-mail.
    fillSheet(*sheet, QStringLiteral(" ") + email + QStringLiteral(" "), test::kPassword);
    press(*sheet, "sync-auth-sign-in");
    ASSERT_TRUE(spinUntil([&] { return !guarded || !guarded->isVisible(); }));
    EXPECT_EQ(rig.message(), QStringLiteral("Signed in as ") + email);
    ASSERT_TRUE(spinUntil([&] { return rig.accountRowName() == QStringLiteral("sync-signed-in-row"); }));
    EXPECT_EQ(rig.accountRow()->titleLabel()->text(), email);
    EXPECT_EQ(rig.statusText(), QStringLiteral("🔴 Offline"));
    test::saveScreenshot(rig.host, QStringLiteral("sync-tab-signed-in-offline"));

    db::PowerSyncStatus status;
    status.connected = true;
    status.uploading = true;
    // The row is read right after each setStatus() with no wait between, so the new status has to
    // reach the label within the call.
    rig.database.setStatus(status);
    EXPECT_EQ(rig.statusText(), QStringLiteral("🟡 Syncing…"));
    status.uploading = false;
    // 25 hours before 10 March 08:05 is 9 March 07:05, far enough back to be shown as a date and
    // time instead of an age.
    status.lastSyncedAtMs = rig.now.addSecs(-25 * 3600).toMSecsSinceEpoch();
    rig.database.setStatus(status);
    EXPECT_EQ(rig.statusText(), QStringLiteral("🟢 Synced  Last synced: 3/9/2024 07:05"));
    test::saveScreenshot(rig.host, QStringLiteral("sync-tab-signed-in-synced"));
    // "just now" ages while the tab stays open, with no new status.
    status.lastSyncedAtMs = rig.now.toMSecsSinceEpoch();
    rig.database.setStatus(status);
    EXPECT_EQ(rig.statusText(), QStringLiteral("🟢 Synced  Last synced: just now"));
    const QDateTime synced = rig.now;
    // Only the clock moves, by five minutes; no status is set, so the new text can come only from
    // the tab's own ageing timer.
    rig.now = synced.addSecs(5 * 60);
    EXPECT_TRUE(spinUntil([&] { return rig.statusText() == QStringLiteral("🟢 Synced  Last synced: 5 min ago"); }))
        << rig.statusText().toStdString();
    rig.now = synced;

    // Cancel keeps the account; a sign-out the backend refuses is only logged.
    rig.clearMessage();
    rig.find<QPushButton>("sync-sign-out")->click();
    QDialog* question = nullptr;
    // The condition also assigns `question`, so the dialog it found is at hand once the wait ends.
    ASSERT_TRUE(spinUntil([&] { return (question = rig.shownDialog("sync-sign-out-dialog")) != nullptr; }));
    test::saveScreenshot(*question, QStringLiteral("sync-sign-out-question"));
    question->findChild<QPushButton*>(QStringLiteral("repair-dialog-cancel"))->click();
    // Gives a sign-out started in spite of Cancel time to show itself before the account is
    // checked.
    spinUntil([] { return false; }, 50);
    EXPECT_TRUE(rig.auth.isSignedIn());

    // Just one request fails, so the refused sign-out uses it up and the last sign-out below goes
    // through.
    lane.configure({{"fail_status", 500}, {"fail_count", 1}});
    {
        // Made before the click so that the log line can't be missed, and gone at the end of the
        // block, which puts the earlier sink back.
        CapturedLines lines;
        rig.find<QPushButton>("sync-sign-out")->click();
        ASSERT_TRUE(spinUntil([&] { return (question = rig.shownDialog("sync-sign-out-dialog")) != nullptr; }));
        question->findChild<QPushButton*>(QStringLiteral("repair-dialog-confirm"))->click();
        ASSERT_TRUE(spinUntil([&] { return lines.has("Sign-out failed: "); }));
        // Means something only because the "Signed in as" message was cleared before the first
        // question.
        EXPECT_EQ(rig.message(), QStringLiteral("<none>"));
        EXPECT_TRUE(rig.auth.isSignedIn());
    }

    rig.find<QPushButton>("sync-sign-out")->click();
    ASSERT_TRUE(spinUntil([&] { return (question = rig.shownDialog("sync-sign-out-dialog")) != nullptr; }));
    question->findChild<QPushButton*>(QStringLiteral("repair-dialog-confirm"))->click();
    ASSERT_TRUE(spinUntil([&] { return rig.message() == QStringLiteral("Signed out"); }));
    EXPECT_FALSE(rig.auth.isSignedIn());
    ASSERT_TRUE(spinUntil([&] { return rig.accountRowName() == QStringLiteral("sync-sign-in-row"); }));
}

// A sign-up that waits for the e-mail's confirmation keeps the dialog open
// with its fields usable again.
TEST(SyncTabBackend, ASignUpAwaitingConfirmationKeepsTheDialogOpen)
{
    test::TestBackendLane lane({{"confirm_email", true}});
    KB_REQUIRE_LANE(lane);
    TabRig rig(lane);
    rig.build();
    AuthSheet* sheet = rig.openSheet();
    ASSERT_NE(sheet, nullptr);
    fillSheet(*sheet, test::TestBackendLane::freshEmail(), test::kPassword);
    press(*sheet, "sync-auth-sign-up");
    ASSERT_TRUE(spinUntil([&] { return !sheet->busy(); }));
    // The notice appears in the message bar of the window, not in the dialog, whose error line
    // stays hidden.
    EXPECT_EQ(rig.message(), QStringLiteral("Check your inbox to confirm your email"));
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_TRUE(sheet->findChild<QLineEdit*>(QStringLiteral("sync-auth-email"))->isEnabled());
    EXPECT_TRUE(sheet->findChild<QPushButton*>(QStringLiteral("sync-auth-sign-in"))->isEnabled());
    EXPECT_EQ(sheetError(*sheet), QStringLiteral("<hidden>"));
    EXPECT_EQ(rig.accountRowName(), QStringLiteral("sync-sign-in-row"));
    test::saveScreenshot(rig.host, QStringLiteral("sync-tab-confirm-email"));
    sheet->close();
}

// A sign-in that answers after its dialog was closed, or after the whole tab
// is gone, shows nothing; the account still signs in.
TEST(SyncTabBackend, ASlowSignInAfterTheDialogOrTabIsGoneTouchesNothing)
{
    // The delay keeps the sign-in under way while the test closes the dialog or deletes the tab;
    // without it the answer could come first.
    test::TestBackendLane lane({{"latency_ms", 600}});
    KB_REQUIRE_LANE(lane);
    test::ClientRig owner(lane.config());
    QString email;
    owner.signUpFresh(&email);
    // Each pass has a rig and client of its own, so the second starts signed out; the account is
    // shared by both.
    for (const bool dropTab : {false, true}) {
        SCOPED_TRACE(dropTab ? "tab deleted" : "dialog closed");
        TabRig rig(lane);
        rig.build();
        AuthSheet* sheet = rig.openSheet();
        ASSERT_NE(sheet, nullptr);
        fillSheet(*sheet, email, test::kPassword);
        press(*sheet, "sync-auth-sign-in");
        ASSERT_TRUE(sheet->busy());
        if (dropTab) {
            // With both gone, the pending answer finds neither widget. `rig.tab` dangles from here
            // and isn't used again in this pass.
            delete rig.tab;
            delete sheet;
        } else {
            QPointer<AuthSheet> guarded(sheet);
            clickOutside(rig);
            ASSERT_TRUE(!guarded || !guarded->isVisible());
        }
        // The auth service belongs to the rig and not to the tab or dialog, so the request it
        // started still runs to its end.
        ASSERT_TRUE(spinUntil([&] { return rig.auth.isSignedIn(); }));
        // Signing in may be noted before the last callbacks have run; this lets a late message or
        // dialog appear before the checks.
        spinUntil([] { return false; }, 100);
        EXPECT_EQ(rig.message(), QStringLiteral("<none>"));
        EXPECT_EQ(TabRig::shownSheet(), nullptr);
        runTask(rig.auth.signOut());
    }
}

// "Sync now" with the real orchestrator pushes the log's one dive to the
// loopback git server and shows the new upload time.
TEST(SyncTabBackend, SyncNowPushesToTheGitServer)
{
    test::GitHttpsServer server;
    const QString startError = server.start();
    ASSERT_TRUE(startError.isEmpty()) << startError.toStdString();
    // Git must accept the loopback server's own certificate, so this comes before anything
    // connects to it.
    if (const auto problem = platform::configureGitSslCerts({server.certificate().toStdString()}))
        FAIL() << *problem;
    server.createBare(test::GitHttpsServer::kUser);

    test::SubsurfaceTestLog log;
    log.store(test::subsurfaceTestDive(57, 1710498600));
    test::MemoryKeyStore keys;
    // The same user and password the server knows, under the keys the credentials are read from.
    keys.values.insert(QStringLiteral("subsurface_email"), test::GitHttpsServer::kUser.toUtf8());
    keys.values.insert(QStringLiteral("subsurface_password"), test::GitHttpsServer::kPassword.toUtf8());
    auto credentials = std::make_shared<subsurface::SecureStorageSubsurfaceCredentials>(keys);
    auto orchestrator = std::make_shared<subsurface::SubsurfaceSyncOrchestrator>(
        credentials, std::make_shared<subsurface::DaoSubsurfaceSyncDataSource>(log.dives, log.annotations, log.equipment),
        log.folder(QStringLiteral("subsurface_clone")),
        subsurface::SubsurfaceCloudConfig{server.host(), QStringLiteral("no-reply@keelbright.invalid")});

    // Nothing signs in to the cloud in this test, so the service gets no client; the tab still
    // needs one for its account row.
    cloud::AuthService auth(nullptr, nullptr);
    test::TempDir dir;
    db::PowerSyncDatabase database(dir.file("powersync.db"));
    cloud::PowerSyncStatusSource status(database);
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    // Made after the log, auth service and status source that the tab holds by plain pointer, so
    // that the host and its tab are destroyed first.
    test::ThemedHost host("wreck", 0);
    SyncTabDeps deps;
    deps.auth = &auth;
    deps.status = &status;
    deps.orchestrator = orchestrator;
    deps.credentials = credentials;
    deps.dives = &log.dives;
    auto* tab = host.hold(new SyncTab(std::move(deps), SyncTabActions{[] {}, [] {}, [] {}}));
    host.showAt(QSize(720, 760));
    SubsurfaceSyncSection* section = tab->subsurfaceSection();
    ASSERT_NE(section, nullptr);
    EXPECT_EQ(host.findChild<QPushButton*>(QStringLiteral("subsurface-import")), nullptr) << "no importer given";
    // The stored state is loaded after the tab is built; until then the status line isn't settled
    // and can't be checked.
    ASSERT_TRUE(spinUntil([&] { return section->hydrated(); }));
    auto* statusLine = host.findChild<QLabel*>(QStringLiteral("subsurface-status"));
    EXPECT_EQ(statusLine->text(), QStringLiteral("Last synced: never"));

    QTest::mouseClick(host.findChild<QPushButton*>(QStringLiteral("subsurface-sync-now")), Qt::LeftButton);
    EXPECT_TRUE(section->busy());
    // A generous limit, as the sync does real git work over HTTPS, ending in a push.
    ASSERT_TRUE(spinUntil([&] { return !section->busy(); }, 60000));
    // The sync's result is a notice: it is read in full, not replaced.
    MessageBar* bar = MessageBar::currentNotice(&host);
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->text(), QStringLiteral("Pushed 1 dive to Subsurface"));
    EXPECT_EQ(statusLine->text(), QStringLiteral("Last synced: just now"));
    // The result on the server's side: the message alone would not show that a commit arrived.
    EXPECT_FALSE(server.remoteHead(test::GitHttpsServer::kUser).isEmpty());
    test::saveScreenshot(host, QStringLiteral("sync-tab-subsurface-pushed"));
}

} // namespace

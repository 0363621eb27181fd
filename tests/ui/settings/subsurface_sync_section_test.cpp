// The Subsurface block of the Sync tab over a fake sync action and a queue of
// import events the test fills, with the account in an in-memory keyring
// behind the real credentials store.
#include "ui/settings/subsurface_sync_section.h"

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPromise>
#include <QPushButton>
#include <QTest>

#include <QCoro/QCoroFuture>

#include <gtest/gtest.h>

#include <deque>
#include <functional>

#include "support/qt/memory_key_store.h"
#include "support/qt/run_task.h"
#include "support/qt/screenshot.h"
#include "support/qt/shown_widgets.h"
#include "support/scoped_time_zone.h"
#include "sync/subsurface_git/subsurface_bootstrap_importer.h"
#include "sync/subsurface_git/subsurface_credentials.h"
#include "ui/settings/progress_button.h"
#include "ui/shell/message_bar.h"
#include "ui/shell/subsurface_sync_record.h"
#include "ui/themed_host.h"
#include "util/debug_log.h"

using namespace kb;
using namespace kb::ui;
using subsurface::SubsurfaceSyncResult;

namespace {

const QString kEmail = QStringLiteral("diver@example.com");
const QString kPassword = QStringLiteral("hunter2!");

/// Captures the debug lines written while it lives.
struct CapturedLines {
    CapturedLines()
    {
        previous = util::setDebugLogSink([this](std::string_view line) { lines.emplace_back(line); });
    }
    ~CapturedLines() { util::setDebugLogSink(previous); }
    [[nodiscard]] std::string joined() const
    {
        std::string all;
        for (const std::string& line : lines)
            all += line + "\n";
        return all;
    }
    std::vector<std::string> lines;
    util::DebugLogSink previous;
};

/// A key store whose writes wait until the test lets them finish.
class SlowKeyStore : public test::MemoryKeyStore {
public:
    QCoro::Task<std::optional<QString>> write(QString key, QByteArray value) override
    {
        ++writesStarted;
        QFuture<void> waiting = gate.future();
        co_await waiting;
        values.insert(key, value);
        co_return std::nullopt;
    }
    QPromise<void> gate;
    int writesStarted = 0;
};

struct SectionRig {
    /// One queued outcome of the sync action: a result or a failure.
    using Outcome = std::function<SubsurfaceSyncResult()>;

    explicit SectionRig(test::MemoryKeyStore* keyStore = nullptr)
        : keys(keyStore ? *keyStore : ownKeys)
    {
        gate.start();
        credentials = std::make_shared<subsurface::SecureStorageSubsurfaceCredentials>(keys);
    }

    SubsurfaceSyncSection* build(bool withImport = true)
    {
        SubsurfaceSyncSectionDeps deps;
        deps.credentials = credentials;
        // Thin wrappers: the coroutines are the rig's, which outlives the block.
        deps.syncAction = [this] { return fakeSync(); };
        deps.lastUploadLoader = [this] { return fakeLastUpload(); };
        if (withImport) {
            deps.importStarter = [this] {
                ++imports;
                events = std::make_shared<subsurface::SubsurfaceBootstrapEvents>();
                return events;
            };
        }
        deps.clock = [this] { return now; };
        deps.serverConfigured = serverConfigured;
        deps.networkWatch = networkWatch;
        deps.record = record;
        section = host.hold(new SubsurfaceSyncSection(std::move(deps)));
        host.showAt(QSize(560, 420));
        EXPECT_TRUE(test::spinUntil([this] { return section->hydrated(); }, 2000));
        return section;
    }

    QCoro::Task<SubsurfaceSyncResult> fakeSync()
    {
        ++syncCalls;
        if (holdSync) {
            QFuture<void> waiting = gate.future();
            co_await waiting;
        }
        Outcome outcome = [] { return SubsurfaceSyncResult{}; };
        if (!outcomes.empty()) {
            outcome = outcomes.front();
            outcomes.pop_front();
        }
        co_return outcome();
    }
    QCoro::Task<std::optional<std::int64_t>> fakeLastUpload()
    {
        ++loads;
        if (failLoads)
            throw std::runtime_error("database is locked");
        std::optional<std::int64_t> value = lastUpload;
        co_return value;
    }

    template <typename W = QWidget>
    W* find(const char* name) const
    {
        return host.findChild<W*>(QString::fromLatin1(name));
    }
    QString text(const char* name) const
    {
        auto* label = find<QLabel>(name);
        return label && label->isVisibleTo(&host) ? label->text() : QStringLiteral("<hidden>");
    }
    /// The notice shown (a sync's result), else the message.
    MessageBar* shownBar() const
    {
        auto* window = const_cast<test::ThemedHost*>(&host);
        MessageBar* notice = MessageBar::currentNotice(window);
        return notice ? notice : MessageBar::current(window);
    }
    QString message() const
    {
        MessageBar* bar = shownBar();
        return bar ? bar->text() : QStringLiteral("<none>");
    }
    int messageTimeout() const
    {
        MessageBar* bar = shownBar();
        return bar ? bar->timeoutMs() : -1;
    }
    void clearMessage()
    {
        // Out of the next screenshot at once: read and closed.
        for (MessageBar* bar : {MessageBar::currentNotice(&host), MessageBar::current(&host)})
            if (bar)
                bar->dismiss();
    }
    void click(const char* name) { QTest::mouseClick(find<QPushButton>(name), Qt::LeftButton); }
    void saveAccount()
    {
        keys.values.insert(QStringLiteral("subsurface_email"), kEmail.toUtf8());
        keys.values.insert(QStringLiteral("subsurface_password"), kPassword.toUtf8());
    }
    /// The shown dialog of that name (a closed one may linger until deleted).
    QDialog* shownDialog(const char* name) const
    {
        for (QDialog* dialog : host.window()->findChildren<QDialog*>(QString::fromLatin1(name))) {
            if (dialog->isVisible())
                return dialog;
        }
        return nullptr;
    }
    /// Answers the open confirmation dialog with its confirm button (or cancel).
    bool answerDialog(const char* name, bool confirm)
    {
        QDialog* dialog = nullptr;
        test::spinUntil([&] {
            dialog = shownDialog(name);
            return dialog != nullptr;
        });
        if (!dialog)
            return false;
        dialog->findChild<QPushButton*>(confirm ? "repair-dialog-confirm" : "repair-dialog-cancel")->click();
        return true;
    }

    test::MemoryKeyStore ownKeys;
    test::MemoryKeyStore& keys;
    std::shared_ptr<subsurface::SecureStorageSubsurfaceCredentials> credentials;
    test::ThemedHost host{"wreck", 0};
    SubsurfaceSyncSection* section = nullptr;
    std::deque<Outcome> outcomes;
    std::optional<std::int64_t> lastUpload;
    QDateTime now = QDateTime(QDate(2024, 3, 10), QTime(8, 5), Qt::LocalTime);
    QPromise<void> gate;
    bool holdSync = false;
    bool serverConfigured = true;
    subsurface::GitNetworkWatch* networkWatch = nullptr;
    /// The window's record of every sync; none: the block keeps its own.
    SubsurfaceSyncRecord* record = nullptr;
    bool failLoads = false;
    int syncCalls = 0;
    int loads = 0;
    int imports = 0;
    std::shared_ptr<subsurface::SubsurfaceBootstrapEvents> events;
};

class SubsurfaceSyncSectionTest : public ::testing::Test {
protected:
    void SetUp() override { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates)); }
    test::ScopedTimeZone zone{"Europe/Berlin"};
};

// A saved account fills the fields; typing it again leaves "Save
// credentials" disabled, one changed character enables it, and saving
// writes the keyring and disables it again. The eye shows and hides the
// password.
TEST_F(SubsurfaceSyncSectionTest, SaveFollowsTypingAndTheSavedAccount)
{
    SectionRig rig;
    rig.saveAccount();
    rig.lastUpload = rig.now.toSecsSinceEpoch() - 50;
    rig.build();
    auto* email = rig.find<QLineEdit>("subsurface-email");
    auto* password = rig.find<QLineEdit>("subsurface-password");
    auto* save = rig.find<QPushButton>("subsurface-save");
    EXPECT_EQ(email->text(), kEmail);
    EXPECT_EQ(password->text(), kPassword);
    EXPECT_EQ(password->echoMode(), QLineEdit::Password);
    EXPECT_FALSE(save->isEnabled());
    EXPECT_TRUE(rig.find<QPushButton>("subsurface-sync-now")->isEnabled());
    EXPECT_TRUE(rig.find<QPushButton>("subsurface-import")->isEnabled());
    EXPECT_EQ(rig.text("subsurface-status"), QStringLiteral("Last synced: 50 sec ago"));
    test::saveScreenshot(rig.host, QStringLiteral("subsurface-section-saved-account"));

    email->setText(QStringLiteral("  ") + kEmail + QStringLiteral(" "));
    password->setText(kPassword);
    EXPECT_FALSE(save->isEnabled()) << "the same account, blanks around the e-mail ignored";
    password->setText(kPassword + QStringLiteral("x"));
    EXPECT_TRUE(save->isEnabled());
    password->setText(QString());
    EXPECT_FALSE(save->isEnabled()) << "an empty password cannot be saved";
    password->setText(QStringLiteral("new pass"));

    auto* toggle = rig.find<QAction>("subsurface-password-toggle");
    EXPECT_EQ(toggle->toolTip(), QStringLiteral("Show password"));
    toggle->trigger();
    EXPECT_EQ(password->echoMode(), QLineEdit::Normal);
    EXPECT_EQ(toggle->toolTip(), QStringLiteral("Hide password"));
    toggle->trigger();
    EXPECT_EQ(password->echoMode(), QLineEdit::Password);

    rig.click("subsurface-save");
    ASSERT_TRUE(test::spinUntil([&] { return rig.message() == QStringLiteral("Credentials saved"); }));
    EXPECT_EQ(rig.keys.values.value(QStringLiteral("subsurface_password")), QByteArray("new pass"));
    EXPECT_FALSE(save->isEnabled());
    EXPECT_FALSE(rig.section->busy());

    // The keyring's own words go to the debug log; the diver reads what is
    // missing and what to do.
    CapturedLines lines;
    rig.keys.failure = QStringLiteral("the keyring is locked");
    password->setText(QStringLiteral("third pass"));
    rig.click("subsurface-save");
    ASSERT_TRUE(test::spinUntil([&] { return rig.message() != QStringLiteral("Credentials saved"); }));
    EXPECT_EQ(rig.message(), subsurface::SubsurfaceKeyringException::diverText());
    // Said in the result's room: no notice pushes the fields down.
    EXPECT_EQ(rig.text("subsurface-save-error"), subsurface::SubsurfaceKeyringException::diverText());
    EXPECT_EQ(rig.text("subsurface-keyring-problem"), QStringLiteral("<hidden>"));
    EXPECT_NE(lines.joined().find("Cannot save the Subsurface Cloud account in the system keyring: the keyring is locked"),
              std::string::npos)
        << lines.joined();
    EXPECT_TRUE(save->isEnabled()) << "nothing was saved";

    rig.keys.failure.reset();
    rig.click("subsurface-save");
    ASSERT_TRUE(test::spinUntil([&] { return rig.message() == QStringLiteral("Credentials saved"); }));
    EXPECT_EQ(rig.text("subsurface-save-error"), QStringLiteral("<hidden>"));
}

// Without an account nothing that needs one is offered: "Sync now", the
// import and "Push to Subsurface" alike. A push that finds the account gone
// (removed from the keyring meanwhile) says so in the block, and saving the
// account again clears that line.
TEST_F(SubsurfaceSyncSectionTest, WithoutAnAccountNothingRunsAndSavingClearsTheAccountError)
{
    SectionRig rig;
    rig.outcomes.push_back([]() -> SubsurfaceSyncResult { throw subsurface::NoCredentialsException(); });
    rig.build();
    for (const char* name : {"subsurface-sync-now", "subsurface-import", "subsurface-push", "subsurface-save"})
        EXPECT_FALSE(rig.find<QPushButton>(name)->isEnabled()) << name;
    EXPECT_EQ(rig.text("subsurface-status"), QStringLiteral("Last synced: never"));
    test::saveScreenshot(rig.host, QStringLiteral("subsurface-section-no-account"));

    rig.find<QLineEdit>("subsurface-email")->setText(kEmail);
    rig.find<QLineEdit>("subsurface-password")->setText(kPassword);
    rig.click("subsurface-save");
    ASSERT_TRUE(test::spinUntil([&] { return rig.message() == QStringLiteral("Credentials saved"); }));
    for (const char* name : {"subsurface-sync-now", "subsurface-import", "subsurface-push"})
        EXPECT_TRUE(rig.find<QPushButton>(name)->isEnabled()) << name;

    const int loadsBefore = rig.loads;
    rig.clearMessage();
    QApplication::processEvents();
    const std::vector<std::string> controls = test::placesOf(rig.host, *rig.section, test::isControl);
    rig.click("subsurface-push");
    ASSERT_TRUE(test::spinUntil([&] { return !rig.section->pushing(); }));
    EXPECT_EQ(rig.text("subsurface-push-error"), QStringLiteral("Sync failed: No Subsurface Cloud credentials saved"));
    QApplication::processEvents();
    EXPECT_EQ(test::placesOf(rig.host, *rig.section, test::isControl), controls) << "the failure comes in kept room";
    EXPECT_EQ(rig.message(), QStringLiteral("<none>")) << "the push reports in the block only";
    EXPECT_EQ(rig.loads, loadsBefore + 1) << "the upload time is read again after a failed push too";
    test::saveScreenshot(rig.host, QStringLiteral("subsurface-section-account-gone-push-failed"));

    rig.find<QLineEdit>("subsurface-password")->setText(kPassword + QStringLiteral("2"));
    rig.click("subsurface-save");
    ASSERT_TRUE(test::spinUntil([&] { return rig.message() == QStringLiteral("Credentials saved"); }));
    EXPECT_EQ(rig.text("subsurface-push-error"), QStringLiteral("<hidden>"));
    test::saveScreenshot(rig.host, QStringLiteral("subsurface-section-saved-error-cleared"));
}

// No git host configured: the block says so first, in the diver's words, and
// offers nothing that needs the server; the account can still be saved.
TEST_F(SubsurfaceSyncSectionTest, WithoutAServerTheBlockSaysSoInTheDiversWords)
{
    SectionRig rig;
    rig.saveAccount();
    rig.serverConfigured = false;
    rig.build();
    EXPECT_EQ(rig.text("subsurface-no-server"),
              QStringLiteral("Subsurface Cloud sync isn’t available in this copy of Keelbright: it was built without "
                             "a Subsurface server."));
    for (const char* name : {"subsurface-sync-now", "subsurface-import", "subsurface-push"})
        EXPECT_FALSE(rig.find<QPushButton>(name)->isEnabled()) << name;
    rig.find<QLineEdit>("subsurface-password")->setText(QStringLiteral("changed"));
    EXPECT_TRUE(rig.find<QPushButton>("subsurface-save")->isEnabled());
    test::saveScreenshot(rig.host, QStringLiteral("subsurface-section-no-server"));

    // Nothing would use the keyring without a server: its notice goes too.
    SectionRig noKeyring;
    noKeyring.keys.failure = QStringLiteral("no Secret Service");
    noKeyring.serverConfigured = false;
    noKeyring.build();
    EXPECT_NE(noKeyring.text("subsurface-no-server"), QStringLiteral("<hidden>"));
    EXPECT_EQ(noKeyring.text("subsurface-keyring-problem"), QStringLiteral("<hidden>"));
    test::saveScreenshot(noKeyring.host, QStringLiteral("subsurface-section-no-server-no-keyring"));
}

// A keyring that fails only when the account is saved is told in the
// result's room, not by a notice over the fields: no field or button moves;
// a save that works then clears it.
TEST_F(SubsurfaceSyncSectionTest, AKeyringThatFailsOnlyAtSaveMovesNothing)
{
    SectionRig rig;
    rig.build();
    const auto places = [&rig] {
        QApplication::processEvents();
        return test::placesOf(rig.host, *rig.section, test::isControl);
    };
    const std::vector<std::string> before = places();
    rig.find<QLineEdit>("subsurface-email")->setText(kEmail);
    rig.find<QLineEdit>("subsurface-password")->setText(kPassword);
    rig.keys.failure = QStringLiteral("no Secret Service");
    rig.click("subsurface-save");
    ASSERT_TRUE(test::spinUntil([&] { return !rig.section->busy(); }));
    EXPECT_EQ(rig.text("subsurface-save-error"), subsurface::SubsurfaceKeyringException::diverText());
    EXPECT_EQ(rig.text("subsurface-keyring-problem"), QStringLiteral("<hidden>"));
    EXPECT_EQ(places(), before);
    test::saveScreenshot(rig.host, QStringLiteral("subsurface-section-keyring-failed-at-save"));

    rig.keys.failure.reset();
    rig.clearMessage();
    rig.click("subsurface-save");
    ASSERT_TRUE(test::spinUntil([&] { return !rig.section->busy(); }));
    EXPECT_EQ(rig.text("subsurface-save-error"), QStringLiteral("<hidden>"));
    EXPECT_EQ(rig.message(), QStringLiteral("Credentials saved"));
    EXPECT_EQ(places(), before);
}

// A sync that succeeds is a sync, whether it pushed dives or not: "Last
// synced" follows it even when no dive's upload time changed.
TEST_F(SubsurfaceSyncSectionTest, ASuccessfulSyncOfNoDivesStillCountsAsTheLastSync)
{
    SectionRig rig;
    rig.saveAccount();
    rig.lastUpload = rig.now.addDays(-2).toSecsSinceEpoch();
    rig.build();
    EXPECT_EQ(rig.text("subsurface-status"), QStringLiteral("Last synced: 3/8/2024 08:05"));
    rig.now = rig.now.addSecs(120);
    rig.click("subsurface-push");
    ASSERT_TRUE(test::spinUntil([&] { return !rig.section->pushing(); }));
    EXPECT_EQ(rig.text("subsurface-pushed"), QStringLiteral("Already up-to-date with Subsurface"));
    EXPECT_EQ(rig.text("subsurface-status"), QStringLiteral("Last synced: just now"));
    test::saveScreenshot(rig.host, QStringLiteral("subsurface-section-pushed-none-synced-now"));

    // A failed sync moves nothing.
    rig.now = rig.now.addSecs(600);
    rig.outcomes.push_back([]() -> SubsurfaceSyncResult { throw std::runtime_error("network unreachable"); });
    rig.click("subsurface-sync-now");
    ASSERT_TRUE(test::spinUntil([&] { return !rig.section->busy(); }));
    EXPECT_EQ(rig.text("subsurface-status"), QStringLiteral("Last synced: 10 min ago"));
    rig.outcomes.push_back([] { return SubsurfaceSyncResult{0, 3, {}}; });
    rig.click("subsurface-sync-now");
    ASSERT_TRUE(test::spinUntil([&] { return !rig.section->busy(); }));
    EXPECT_EQ(rig.message(), QStringLiteral("Already up-to-date with Subsurface"));
    EXPECT_EQ(rig.text("subsurface-status"), QStringLiteral("Last synced: just now"));
}

// "Sync now" reports every result and failure in a message bar, reloads the
// upload time after each, and is busy (fields and push disabled) meanwhile.
TEST_F(SubsurfaceSyncSectionTest, SyncNowReportsResultsAndFailures)
{
    SectionRig rig;
    rig.saveAccount();
    rig.build();
    const struct {
        SectionRig::Outcome outcome;
        QString message;
    } cases[] = {
        {[] { return SubsurfaceSyncResult{0, 4, {}}; }, QStringLiteral("Already up-to-date with Subsurface")},
        {[] { return SubsurfaceSyncResult{1, 0, {}}; }, QStringLiteral("Pushed 1 dive to Subsurface")},
        {[] { return SubsurfaceSyncResult{3, 0, {}}; }, QStringLiteral("Pushed 3 dives to Subsurface")},
        // "Already up-to-date" never while something is left unwritten.
        {[] { return SubsurfaceSyncResult{0, 2, {subsurface::AbortedDive{}}}; },
         QStringLiteral("Nothing pushed to Subsurface. Skipped 1 dive")},
        {[] { return SubsurfaceSyncResult{2, 0, {subsurface::AbortedDive{}, subsurface::AbortedDive{}}, 1}; },
         QStringLiteral("Pushed 2 dives to Subsurface. Skipped 2 dives. 1 dive came from another Subsurface account, "
                        "or was deleted from this one, and is not pushed here")},
        {[]() -> SubsurfaceSyncResult { throw subsurface::NoCredentialsException(); },
         QStringLiteral("Enter your Subsurface email + password first.")},
        {[]() -> SubsurfaceSyncResult { throw subsurface::AuthFailedSyncException(QStringLiteral("401")); },
         QStringLiteral("Subsurface rejected your credentials. Check email + password and save again.")},
        {[]() -> SubsurfaceSyncResult { throw subsurface::UnresolvedConflictException(QStringLiteral("moved")); },
         QStringLiteral("Couldn't reconcile with Subsurface after 3 retries. Try again in a moment.")},
        {[]() -> SubsurfaceSyncResult {
             throw subsurface::PlatformNotSupportedSyncException(QStringLiteral("git is not available here"));
         },
         QStringLiteral("git is not available here")},
        {[]() -> SubsurfaceSyncResult { throw std::runtime_error("disk full"); },
         QStringLiteral("Sync failed: disk full")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message.toStdString());
        rig.clearMessage();
        rig.outcomes.push_back(c.outcome);
        rig.holdSync = true;
        rig.gate = QPromise<void>();
        rig.gate.start();
        const int loadsBefore = rig.loads;
        rig.click("subsurface-sync-now");
        ASSERT_TRUE(rig.section->busy());
        EXPECT_FALSE(rig.find<QLineEdit>("subsurface-email")->isEnabled());
        EXPECT_FALSE(rig.find<QPushButton>("subsurface-push")->isEnabled());
        EXPECT_FALSE(rig.find<QPushButton>("subsurface-sync-now")->isEnabled());
        EXPECT_TRUE(rig.find<ProgressButton>("subsurface-sync-now")->isBusy());
        rig.gate.finish();
        ASSERT_TRUE(test::spinUntil([&] { return !rig.section->busy(); }));
        EXPECT_EQ(rig.message(), c.message);
        // A notice, shown for its reading time.
        EXPECT_EQ(rig.messageTimeout(), MessageBar::readingTimeMs(c.message));
        EXPECT_EQ(rig.loads, loadsBefore + 1);
        EXPECT_FALSE(rig.find<ProgressButton>("subsurface-sync-now")->isBusy());
        EXPECT_TRUE(rig.find<QPushButton>("subsurface-push")->isEnabled());
    }
}

// A push lists the dives it left out; a failing push after it keeps that
// result above its error line, and a push while one runs does nothing.
TEST_F(SubsurfaceSyncSectionTest, PushShowsSkippedDivesAndKeepsThemAfterAFailure)
{
    SectionRig rig;
    rig.saveAccount();
    rig.outcomes.push_back([] {
        subsurface::AbortedDive aborted;
        aborted.dive.dcDiveNumber = 57;
        aborted.details = {"duration 50 → 52 min", "buddy"};
        return SubsurfaceSyncResult{1, 2, {aborted}};
    });
    rig.outcomes.push_back([]() -> SubsurfaceSyncResult { throw std::runtime_error("network unreachable"); });
    rig.build();
    rig.holdSync = true;
    rig.click("subsurface-push");
    EXPECT_TRUE(rig.section->pushing());
    EXPECT_TRUE(rig.find<ProgressButton>("subsurface-push")->isBusy());
    EXPECT_FALSE(rig.find<QPushButton>("subsurface-push")->isEnabled());
    EXPECT_FALSE(rig.find<QPushButton>("subsurface-sync-now")->isEnabled()) << "one piece of work at a time";
    EXPECT_FALSE(rig.find<QPushButton>("subsurface-import")->isEnabled());
    test::saveScreenshot(rig.host, QStringLiteral("subsurface-section-pushing"));
    rig.gate.finish();
    ASSERT_TRUE(test::spinUntil([&] { return !rig.section->pushing(); }));
    EXPECT_EQ(rig.syncCalls, 1);
    EXPECT_EQ(rig.text("subsurface-pushed"), QStringLiteral("Pushed 1 dive to Subsurface"));
    EXPECT_EQ(rig.text("subsurface-skipped"), QStringLiteral("Skipped 1 dive"));
    EXPECT_EQ(rig.text("subsurface-aborted-dive"),
              QStringLiteral("• #57 — edits in Subsurface (duration 50 → 52 min, buddy)"));
    EXPECT_EQ(rig.text("subsurface-push-error"), QStringLiteral("<hidden>"));
    const QImage shot = test::saveScreenshot(rig.host, QStringLiteral("subsurface-section-push-skipped"));
    const QLabel* skipped = rig.find<QLabel>("subsurface-skipped");
    EXPECT_TRUE(skipped->styleSheet().contains(QStringLiteral("#fff39c12"))) << skipped->styleSheet().toStdString();

    rig.holdSync = false;
    rig.click("subsurface-push");
    ASSERT_TRUE(test::spinUntil([&] { return !rig.section->pushing() && rig.syncCalls == 2; }));
    EXPECT_EQ(rig.text("subsurface-push-error"), QStringLiteral("Sync failed: network unreachable"));
    EXPECT_EQ(rig.text("subsurface-pushed"), QStringLiteral("Pushed 1 dive to Subsurface"));
    test::saveScreenshot(rig.host, QStringLiteral("subsurface-section-push-failed-after-result"));
}

// Dives held back from another account's repository are named in the push
// result, and nothing there reads as up to date.
TEST_F(SubsurfaceSyncSectionTest, PushSaysHowManyDivesAreHeldBackAndWhy)
{
    SectionRig rig;
    rig.saveAccount();
    rig.outcomes.push_back([] { return SubsurfaceSyncResult{0, 0, {}, 8}; });
    rig.build();
    rig.click("subsurface-push");
    ASSERT_TRUE(test::spinUntil([&] { return !rig.section->pushing(); }));
    EXPECT_EQ(rig.text("subsurface-pushed"), QStringLiteral("Nothing pushed to Subsurface"));
    EXPECT_EQ(rig.text("subsurface-held-back"),
              QStringLiteral("8 dives came from another Subsurface account, or were deleted from this one, and are "
                             "not pushed here."));
    EXPECT_EQ(rig.text("subsurface-skipped"), QStringLiteral("<hidden>"));
    test::saveScreenshot(rig.host, QStringLiteral("subsurface-section-push-held-back"));
}

// A git lock the sync removed is said on a line of its own, under a
// headline that still says the logs agree; the import's result says it too.
TEST_F(SubsurfaceSyncSectionTest, ARemovedLeftoverLockIsSaidUnderTheResult)
{
    const QString note = QStringLiteral("Removed a leftover git lock (.git/index.lock) that no process of yours held; "
                                        "git run by another user or in a container can't be seen");
    SectionRig rig;
    rig.saveAccount();
    rig.outcomes.push_back([note] {
        SubsurfaceSyncResult result{0, 4, {}};
        result.locksRemoved = note;
        return result;
    });
    rig.build();
    rig.click("subsurface-push");
    ASSERT_TRUE(test::spinUntil([&] { return !rig.section->pushing(); }));
    EXPECT_EQ(rig.text("subsurface-pushed"), QStringLiteral("Already up-to-date with Subsurface"));
    EXPECT_EQ(rig.text("subsurface-locks-removed"), note + QLatin1Char('.'));
    QApplication::processEvents(); // the room lays its new lines out
    test::saveScreenshot(rig.host, QStringLiteral("subsurface-section-push-lock-removed"));

    subsurface::SubsurfaceBootstrapResult imported{2, 0, 0, {}};
    imported.locksRemoved = note;
    EXPECT_EQ(SubsurfaceSyncSection::formatBootstrapResult(imported),
              QStringLiteral("Imported 2 dives. ") + note + QLatin1Char('.'));
}

// What the log took from Subsurface is the result's one story, never under
// "up-to-date"; facts both sides changed and a record table the sync could
// not use each get a line of their own.
TEST_F(SubsurfaceSyncSectionTest, TakenKeptAndRecordLinesTellOneStory)
{
    SectionRig rig;
    rig.saveAccount();
    rig.outcomes.push_back([] {
        SubsurfaceSyncResult result{0, 4, {}};
        result.taken = 1;
        return result;
    });
    rig.outcomes.push_back([] {
        SubsurfaceSyncResult result{1, 4, {}};
        result.keptOverSubsurface = {{"d", 4, {"notes"}}};
        result.recordProblem = QStringLiteral("the table subsurface_dive_facts has no column facts");
        return result;
    });
    rig.build();
    rig.click("subsurface-push");
    ASSERT_TRUE(test::spinUntil([&] { return !rig.section->pushing(); }));
    EXPECT_EQ(rig.text("subsurface-pushed"),
              QStringLiteral("Took what changed in Subsurface for 1 dive into this log"));
    EXPECT_EQ(rig.text("subsurface-taken"), QStringLiteral("<hidden>"));
    QApplication::processEvents();
    test::saveScreenshot(rig.host, QStringLiteral("subsurface-section-push-taken"));

    rig.click("subsurface-push");
    ASSERT_TRUE(test::spinUntil([&] { return !rig.section->pushing(); }));
    EXPECT_EQ(rig.text("subsurface-pushed"), QStringLiteral("Pushed 1 dive to Subsurface"));
    EXPECT_EQ(rig.text("subsurface-kept-over"),
              QStringLiteral("Dive #4's notes changed both here and in Subsurface; Subsurface now holds this log's."));
    EXPECT_EQ(rig.text("subsurface-record-problem"),
              QStringLiteral("The record of what Subsurface last held could not be used (the table "
                             "subsurface_dive_facts has no column facts); this sync judged every dive by the "
                             "repository's history."));
    QApplication::processEvents();
    test::saveScreenshot(rig.host, QStringLiteral("subsurface-section-push-kept"));
}

// Dives left out because their samples are not stored here yet are named
// in the result line and the message bar, with a dive pushed or none, and
// nothing reads as up to date while one is left out.
TEST_F(SubsurfaceSyncSectionTest, DivesWithoutSamplesHereAreNamedAndNothingReadsAsUpToDate)
{
    SectionRig rig;
    rig.saveAccount();
    // No dive list here: the dive computer's numbers stand in.
    rig.outcomes.push_back([] { return SubsurfaceSyncResult{0, 2, {}, 0, 0, 0, 1, {{"d8", 8}}}; });
    rig.outcomes.push_back([] { return SubsurfaceSyncResult{1, 0, {}, 0, 0, 0, 2, {{"d12", 12}, {"d8", 8}}}; });
    rig.build();
    rig.click("subsurface-push");
    ASSERT_TRUE(test::spinUntil([&] { return !rig.section->pushing(); }));
    EXPECT_EQ(rig.text("subsurface-pushed"), QStringLiteral("Nothing pushed to Subsurface"));
    EXPECT_EQ(rig.text("subsurface-without-samples"),
              QStringLiteral("Dive #8 has no samples here yet and was not pushed."));
    test::saveScreenshot(rig.host, QStringLiteral("subsurface-section-push-without-samples"));

    rig.click("subsurface-sync-now");
    ASSERT_TRUE(test::spinUntil([&] { return !rig.section->busy(); }));
    EXPECT_EQ(rig.message(),
              QStringLiteral("Pushed 1 dive to Subsurface. Dives #8 and #12 have no samples here yet and were not "
                             "pushed"));
    EXPECT_EQ(rig.text("subsurface-pushed"), QStringLiteral("Pushed 1 dive to Subsurface"));
    EXPECT_EQ(rig.text("subsurface-without-samples"),
              QStringLiteral("Dives #8 and #12 have no samples here yet and were not pushed."));
    test::saveScreenshot(rig.host, QStringLiteral("subsurface-section-sync-now-without-samples"));
}

// One result line for every sync, however it was started: "Sync now"
// replaces what a push showed, and a sync started elsewhere through the
// window's record (the Dives tab's push) is told here with the upload time
// read again. While that one runs nothing here starts another; a failure
// leaves the last result above its line.
TEST_F(SubsurfaceSyncSectionTest, TheResultLineTellsTheLastSyncWhoeverStartedIt)
{
    SectionRig rig;
    rig.saveAccount();
    SubsurfaceSyncRecord record([&rig] { return rig.now.toSecsSinceEpoch(); });
    rig.record = &record;
    rig.outcomes.push_back([] { return SubsurfaceSyncResult{8, 0, {}}; });
    rig.outcomes.push_back([] { return SubsurfaceSyncResult{1, 7, {}}; });
    rig.build();
    rig.click("subsurface-push");
    ASSERT_TRUE(test::spinUntil([&] { return !rig.section->pushing(); }));
    EXPECT_EQ(rig.text("subsurface-pushed"), QStringLiteral("Pushed 8 dives to Subsurface"));
    rig.click("subsurface-sync-now");
    ASSERT_TRUE(test::spinUntil([&] { return !rig.section->busy(); }));
    EXPECT_EQ(rig.message(), QStringLiteral("Pushed 1 dive to Subsurface"));
    EXPECT_EQ(rig.text("subsurface-pushed"), QStringLiteral("Pushed 1 dive to Subsurface"));
    test::saveScreenshot(rig.host, QStringLiteral("subsurface-section-sync-now-result"));
    rig.clearMessage();

    // The Dives tab's push: one dive deleted here stays in Subsurface.
    rig.holdSync = true;
    rig.gate = QPromise<void>();
    rig.gate.start();
    rig.outcomes.push_back([] { return SubsurfaceSyncResult{0, 7, {}, 0, 1}; });
    QCoro::Task<SubsurfaceSyncResult> elsewhere = record.run([&rig] { return rig.fakeSync(); });
    ASSERT_TRUE(record.running());
    for (const char* name : {"subsurface-sync-now", "subsurface-push", "subsurface-import"})
        EXPECT_FALSE(rig.find<QPushButton>(name)->isEnabled()) << name;
    EXPECT_FALSE(rig.find<QLineEdit>("subsurface-email")->isEnabled());
    EXPECT_TRUE(rig.find<ProgressButton>("subsurface-sync-now")->isBusy());
    rig.click("subsurface-sync-now");
    EXPECT_EQ(rig.syncCalls, 3) << "no second sync while one runs";
    test::saveScreenshot(rig.host, QStringLiteral("subsurface-section-syncing-elsewhere"));
    const int loadsBefore = rig.loads;
    rig.now = rig.now.addSecs(3600);
    rig.lastUpload = rig.now.addSecs(-2 * 3600).toSecsSinceEpoch();
    rig.gate.finish();
    (void)test::runTask(std::move(elsewhere));
    ASSERT_TRUE(test::spinUntil([&] { return rig.loads == loadsBefore + 1; }));
    EXPECT_EQ(rig.text("subsurface-pushed"), QStringLiteral("Nothing pushed to Subsurface"));
    EXPECT_EQ(rig.text("subsurface-deleted-kept"), QStringLiteral("1 dive deleted here is kept in Subsurface."));
    EXPECT_EQ(rig.text("subsurface-status"), QStringLiteral("Last synced: just now"));
    EXPECT_EQ(rig.message(), QStringLiteral("<none>")) << "the push that started it reports on its own";
    for (const char* name : {"subsurface-sync-now", "subsurface-push", "subsurface-import"})
        EXPECT_TRUE(rig.find<QPushButton>(name)->isEnabled()) << name;
    test::saveScreenshot(rig.host, QStringLiteral("subsurface-section-result-from-elsewhere"));

    rig.holdSync = false;
    rig.outcomes.push_back([]() -> SubsurfaceSyncResult { throw std::runtime_error("network unreachable"); });
    EXPECT_THROW((void)test::runTask(record.run([&rig] { return rig.fakeSync(); })), std::runtime_error);
    EXPECT_EQ(rig.text("subsurface-push-error"), QStringLiteral("Sync failed: network unreachable"));
    EXPECT_EQ(rig.text("subsurface-pushed"), QStringLiteral("Nothing pushed to Subsurface"));
    EXPECT_EQ(rig.text("subsurface-deleted-kept"), QStringLiteral("1 dive deleted here is kept in Subsurface."));
    test::saveScreenshot(rig.host, QStringLiteral("subsurface-section-failed-elsewhere"));
}

// The import asks first (cancel changes nothing), then follows the events of
// a repository with one dive folder to its result, busy throughout.
TEST_F(SubsurfaceSyncSectionTest, ImportFollowsItsEventsToTheResult)
{
    SectionRig rig;
    rig.saveAccount();
    rig.build();
    rig.click("subsurface-import");
    ASSERT_TRUE(rig.answerDialog("subsurface-import-dialog", false));
    test::spinUntil([] { return false; }, 50);
    EXPECT_EQ(rig.imports, 0);
    EXPECT_FALSE(rig.section->busy());

    rig.click("subsurface-import");
    QDialog* dialog = nullptr;
    ASSERT_TRUE(test::spinUntil([&] {
        dialog = rig.shownDialog("subsurface-import-dialog");
        return dialog != nullptr;
    }));
    test::saveScreenshot(*dialog, QStringLiteral("subsurface-section-import-question"));
    ASSERT_TRUE(rig.answerDialog("subsurface-import-dialog", true));
    ASSERT_TRUE(test::spinUntil([&] { return rig.imports == 1; }));
    EXPECT_TRUE(rig.section->busy());
    EXPECT_EQ(rig.text("subsurface-status"), QStringLiteral("Cloning repo…"));
    EXPECT_TRUE(rig.find<ProgressButton>("subsurface-import")->isBusy());
    EXPECT_FALSE(rig.find<ProgressButton>("subsurface-sync-now")->isBusy()) << "the import shows its own progress";
    EXPECT_FALSE(rig.find<QPushButton>("subsurface-push")->isEnabled());

    rig.events->add(subsurface::CloningRepo{});
    rig.events->add(subsurface::WalkingRepo{1});
    ASSERT_TRUE(test::spinUntil([&] { return rig.text("subsurface-status") == QStringLiteral("Walking 1 dive…"); }));
    rig.events->add(subsurface::ImportingDive{1, 1, QStringLiteral("Dive #57")});
    ASSERT_TRUE(test::spinUntil(
        [&] { return rig.text("subsurface-status") == QStringLiteral("Importing 1 / 1 — Dive #57"); }));
    test::saveScreenshot(rig.host, QStringLiteral("subsurface-section-importing"));
    rig.events->add(subsurface::BootstrapDone{{0, 12, 0, {}}});
    rig.events->close();
    ASSERT_TRUE(test::spinUntil([&] { return !rig.section->busy(); }));
    EXPECT_EQ(rig.message(), QStringLiteral("Imported 0 dives. 12 already in Keelbright."));
    EXPECT_EQ(rig.messageTimeout(), 6000);
    EXPECT_EQ(rig.text("subsurface-status"), QStringLiteral("Last synced: never"));
    EXPECT_FALSE(rig.find<ProgressButton>("subsurface-import")->isBusy());
    test::saveScreenshot(rig.host, QStringLiteral("subsurface-section-imported"));
}

TEST_F(SubsurfaceSyncSectionTest, ImportFailuresAndResultTexts)
{
    using namespace subsurface;
    const struct {
        std::shared_ptr<const SubsurfaceBootstrapException> error;
        QString message;
    } failures[] = {
        {std::make_shared<NoCredentialsBootstrapException>(QStringLiteral("none")),
         QStringLiteral("Save credentials first.")},
        {std::make_shared<AuthFailedBootstrapException>(QStringLiteral("401")),
         QStringLiteral("Subsurface rejected your credentials.")},
        {std::make_shared<PlatformNotSupportedBootstrapException>(QStringLiteral("no git")),
         QStringLiteral("Import isn’t supported on this platform.")},
        {std::make_shared<SubsurfaceBootstrapException>(QStringLiteral("clone failed: 503")),
         QStringLiteral("clone failed: 503")},
    };
    SectionRig rig;
    rig.saveAccount();
    rig.build();
    for (const auto& f : failures) {
        SCOPED_TRACE(f.message.toStdString());
        rig.clearMessage();
        rig.click("subsurface-import");
        ASSERT_TRUE(rig.answerDialog("subsurface-import-dialog", true));
        ASSERT_TRUE(test::spinUntil([&] { return rig.events && rig.section->busy(); }));
        rig.events->add(BootstrapFailed{f.error});
        rig.events->close();
        ASSERT_TRUE(test::spinUntil([&] { return !rig.section->busy(); }));
        EXPECT_EQ(rig.message(), f.message);
        rig.events.reset();
    }

    EXPECT_EQ(SubsurfaceSyncSection::formatBootstrapResult({1, 0, 0, {}}), QStringLiteral("Imported 1 dive."));
    EXPECT_EQ(SubsurfaceSyncSection::formatBootstrapResult({3, 2, 1, {}}),
              QStringLiteral("Imported 3 dives. 2 already in Keelbright. 1 unmappable (manual entries skipped)."));
    subsurface::SubsurfaceBootstrapResult unreadable{5, 0, 1, {}};
    unreadable.unreadableFolders = {QStringLiteral("2019/06/15-Sat-09=12=40")};
    EXPECT_EQ(SubsurfaceSyncSection::formatBootstrapResult(unreadable),
              QStringLiteral("Imported 5 dives. 1 unmappable (manual entries skipped). "
                             "1 folder unreadable: 2019/06/15-Sat-09=12=40."));
    unreadable.unmappable = 4;
    unreadable.unreadableFolders = {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"), QStringLiteral("d")};
    EXPECT_TRUE(SubsurfaceSyncSection::formatBootstrapResult(unreadable).endsWith(
        QStringLiteral("4 folders unreadable: a, b, c, …")));
}

// An upload time ahead of the clock (the clock was put back) shows its date
// and time; the block's other relative times match the Sync tab's.
TEST_F(SubsurfaceSyncSectionTest, AFutureUploadTimeShowsItsDateAndTime)
{
    SectionRig rig;
    rig.lastUpload = rig.now.toSecsSinceEpoch() + 3600;
    rig.build();
    EXPECT_EQ(rig.text("subsurface-status"), QStringLiteral("Last synced: 3/10/2024 09:05"));
    const QDateTime now = rig.now;
    EXPECT_EQ(SubsurfaceSyncSection::relativeTime(now.addSecs(-44), now), QStringLiteral("just now"));
    EXPECT_EQ(SubsurfaceSyncSection::relativeTime(now.addSecs(-3 * 60 - 59), now), QStringLiteral("3 min ago"));
}

// A keyring that cannot be read leaves the fields empty, keeps its own words
// for the debug log and tells the diver what is missing; the upload time
// still loads.
TEST_F(SubsurfaceSyncSectionTest, AnUnreadableKeyringIsNamedInWordsAndLogged)
{
    SectionRig rig;
    rig.keys.failure = QStringLiteral("no Secret Service");
    CapturedLines lines;
    rig.build();
    EXPECT_NE(lines.joined().find("Subsurface account read failed: Cannot read the Subsurface Cloud account in the "
                                  "system keyring: no Secret Service"),
              std::string::npos)
        << lines.joined();
    EXPECT_EQ(rig.message(), QStringLiteral("<none>"));
    EXPECT_EQ(rig.text("subsurface-keyring-problem"), subsurface::SubsurfaceKeyringException::diverText());
    EXPECT_TRUE(rig.find<QLineEdit>("subsurface-email")->text().isEmpty());
    EXPECT_EQ(rig.text("subsurface-status"), QStringLiteral("Last synced: never"));
}

// An upload time that cannot be read after a push is logged, and the push
// still ends.
TEST_F(SubsurfaceSyncSectionTest, AnUnreadableUploadTimeAfterAPushIsLogged)
{
    SectionRig rig;
    rig.saveAccount();
    CapturedLines lines;
    rig.build();
    rig.failLoads = true;
    rig.click("subsurface-push");
    ASSERT_TRUE(test::spinUntil([&] { return !rig.section->pushing(); }));
    EXPECT_NE(lines.joined().find("Last Subsurface upload read failed: database is locked"), std::string::npos);
    EXPECT_TRUE(rig.find<QPushButton>("subsurface-push")->isEnabled());
    EXPECT_EQ(rig.text("subsurface-pushed"), QStringLiteral("Already up-to-date with Subsurface"));
}

// A save, a sync or an import that ends after the block is gone touches
// nothing: no message, no crash, and the rest of the run completes.
TEST_F(SubsurfaceSyncSectionTest, WorkThatEndsAfterTheBlockIsGoneTouchesNothing)
{
    {
        SlowKeyStore keys;
        keys.gate.start();
        SectionRig rig(&keys);
        rig.build();
        rig.find<QLineEdit>("subsurface-email")->setText(kEmail);
        rig.find<QLineEdit>("subsurface-password")->setText(kPassword);
        rig.click("subsurface-save");
        ASSERT_EQ(keys.writesStarted, 1);
        delete rig.section;
        keys.gate.finish();
        ASSERT_TRUE(test::spinUntil([&] { return keys.values.size() == 2; }));
        test::spinUntil([] { return false; }, 50);
        EXPECT_EQ(rig.message(), QStringLiteral("<none>"));
    }
    for (const char* button : {"subsurface-push", "subsurface-sync-now"}) {
        SCOPED_TRACE(button);
        SectionRig rig;
        rig.saveAccount();
        rig.build();
        rig.holdSync = true;
        rig.click(button);
        delete rig.section;
        rig.gate.finish();
        test::spinUntil([] { return false; }, 50);
        EXPECT_EQ(rig.syncCalls, 1);
        EXPECT_EQ(rig.message(), QStringLiteral("<none>"));
    }
    {
        SectionRig rig;
        rig.saveAccount();
        rig.build();
        rig.click("subsurface-import");
        ASSERT_TRUE(rig.answerDialog("subsurface-import-dialog", true));
        ASSERT_TRUE(test::spinUntil([&] { return rig.events != nullptr; }));
        delete rig.section;
        rig.events->add(subsurface::WalkingRepo{3});
        rig.events->add(subsurface::BootstrapDone{{3, 0, 0, {}}});
        rig.events->close();
        test::spinUntil([] { return false; }, 50);
        EXPECT_EQ(rig.message(), QStringLiteral("<none>"));
    }
}

// A dive held back because its folder already holds another dive's files
// says so, not that it was edited in Subsurface.
TEST_F(SubsurfaceSyncSectionTest, ADiveSkippedForAnOccupiedFolderSaysSo)
{
    SectionRig rig;
    rig.saveAccount();
    rig.outcomes.push_back([] {
        subsurface::AbortedDive aborted;
        aborted.dive.dcDiveNumber = 58;
        aborted.reason = subsurface::AbortReason::folderOccupied;
        aborted.details = {"<occupied 2024/03/09-Sat-09=00=00>"};
        return SubsurfaceSyncResult{0, 0, {aborted}};
    });
    rig.build();
    rig.click("subsurface-push");
    ASSERT_TRUE(test::spinUntil([&] { return !rig.section->pushing(); }));
    EXPECT_EQ(rig.text("subsurface-aborted-dive"),
              QStringLiteral("• #58 — folder already used in Subsurface (<occupied 2024/03/09-Sat-09=00=00>)"));
}

// The first read of the last upload time fails: the block ends its waiting
// line all the same, and a later read fills it in.
TEST_F(SubsurfaceSyncSectionTest, AFailedFirstReadOfTheLastUploadDoesNotWaitForGood)
{
    SectionRig rig;
    rig.saveAccount();
    rig.failLoads = true;
    rig.lastUpload = rig.now.addSecs(-50).toSecsSinceEpoch();
    rig.build();
    EXPECT_TRUE(rig.section->hydrated());
    EXPECT_EQ(rig.text("subsurface-status"), QStringLiteral("Last synced: never"));
    rig.failLoads = false;
    // A failing push: only the reloaded upload time can move the line.
    rig.outcomes.push_back([]() -> SubsurfaceSyncResult { throw std::runtime_error("network unreachable"); });
    rig.click("subsurface-push");
    ASSERT_TRUE(test::spinUntil([&] { return !rig.section->pushing(); }));
    EXPECT_EQ(rig.text("subsurface-status"), QStringLiteral("Last synced: 50 sec ago"));
}

} // namespace

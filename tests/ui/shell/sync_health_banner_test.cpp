// The sync health banner and its column: each rating's text, colour and
// icon (the colours read back from the rendered strip), hidden for ok, an
// empty report or a failed poll, a click that polls, and the shell that polls
// while its backend client holds a session.
#include "ui/shell/sync_health_banner.h"

#include "data/preferences_store.h"
#include "platform/settings/settings_notifier.h"
#include "support/debug_lines.h"
#include "support/qt/loopback_http_server.h"
#include "support/qt/manual_flow_clock.h"
#include "support/qt/memory_key_store.h"
#include "support/qt/run_task.h"
#include "support/qt/screenshot.h"
#include "support/temp_dir.h"
#include "sync/cloud/backend_client.h"
#include "sync/cloud/http_client.h"
#include "sync/cloud/sync_health_client.h"
#include "sync/cloud/sync_health_service.h"
#include "ui/components/painted_label.h"
#include "ui/shell/app_shell.h"
#include "ui/shell/sync_health_banner_column.h"
#include "ui/theme/active_theme_builder.h"
#include "ui/theme/bundled_fonts.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QMainWindow>
#include <QTest>

#include <gtest/gtest.h>

namespace kb::ui {
namespace {

using cloud::SyncHealthService;
using cloud::SyncHealthSlot;

// Answers each fetch with the report the test set, read as the real client
// reads the backend's rows.
class ScriptedHealthClient : public cloud::SyncHealthClient {
public:
    // Never suspends, so the answer is ready as soon as the call returns. A throw, here or from
    // fromJson on a malformed row, is kept in the task and reaches whoever awaits it, which is how
    // a test makes a poll fail. The call is counted before that, so failed fetches count too.
    QCoro::Task<std::vector<SyncHealthSlot>> fetch() override
    {
        ++calls;
        const QJsonValue answer = next;
        if (!answer.isArray())
            throw std::invalid_argument("sync_health_check did not answer with a list");
        std::vector<SyncHealthSlot> read;
        for (const QJsonValue& row : answer.toArray())
            read.push_back(SyncHealthSlot::fromJson(row.toObject()));
        co_return read;
    }

    // Held as a plain JSON value rather than an array, so that a test can also script an answer
    // that is no list.
    QJsonValue next = QJsonArray{};
    int calls = 0;
};

// One row as the backend reports it. The slot name is the same throughout, so in a report of two
// rows only status, size and order tell them apart.
QJsonObject slotRow(const char* status, double retainedMb)
{
    return QJsonObject{{"slot_name", "keelbright_sync"}, {"wal_status", status}, {"retained_mb", retainedMb}};
}

class SyncHealthBannerTest : public testing::Test {
protected:
    SyncHealthBannerTest()
        : store(QString::fromStdString(dir.file("preferences.json").string()))
        , settings(store)
        , client(std::make_shared<ScriptedHealthClient>())
        , service(std::make_unique<SyncHealthService>(client, SyncHealthService::kDefaultInterval, clock))
    {
        registerBundledFonts();
        settings.load();
        theme = std::make_unique<ActiveThemeBuilder>(settings, ActiveThemeBuilder::applyToApplication());
        body = new QLabel(QStringLiteral("Dives"));
        body->setAlignment(Qt::AlignCenter);
        column = new SyncHealthBannerColumn(*service, body);
        column->resize(480, 240);
        column->show();
    }
    // The column has no parent to delete it. The destructor's body runs before the members are
    // destroyed, so the theme and settings still exist while the column goes.
    ~SyncHealthBannerTest() override { delete column; }

    // Runs one whole poll with the given answer. The event pass afterwards lets the layout settle,
    // so that the strip's visibility and the body's position can be read straight away.
    void pollWith(const QJsonValue& report)
    {
        client->next = report;
        test::runTask(service->pollOnce());
        QCoreApplication::processEvents();
    }

    SyncHealthBanner& banner() { return *column->banner(); }
    QString text(const char* name) { return column->findChild<PaintedLabel*>(QString::fromLatin1(name))->text(); }

    // The order of the members matters, as they are initialised in it: the store needs the
    // directory, the settings need the store, and the service takes both the client and the clock.
    // They are destroyed in reverse.
    test::TempDir dir;
    PreferencesStore store;
    SettingsNotifier settings;
    std::unique_ptr<ActiveThemeBuilder> theme;
    // Time moves only when a test advances it, so the service's own interval cannot slip an extra
    // poll into the call counts.
    std::shared_ptr<test::ManualFlowClock> clock = std::make_shared<test::ManualFlowClock>();
    std::shared_ptr<ScriptedHealthClient> client;
    std::unique_ptr<SyncHealthService> service;
    QLabel* body = nullptr;
    SyncHealthBannerColumn* column = nullptr;
};

TEST_F(SyncHealthBannerTest, ShowsEachRatingInItsColourAndNothingWhenAllIsWell)
{
    const QString lostDetail =
        QStringLiteral("PowerSync will re-bootstrap on next reconnect. Your local data is safe.");
    const QString criticalDetail =
        QStringLiteral("Approaching the WAL retention cap. PowerSync may re-bootstrap soon.");
    const QString warnDetail = QStringLiteral("Keep the app open so PowerSync can drain the upload queue.");
    struct Case {
        const char* name;
        QJsonArray report;
        const char* title; // null: hidden
        QString detail;
        QRgb colour;
        const char* icon;
    };
    // The first two cases show how two slots become one strip: a lost slot wins over an extended
    // one listed before it, but a reserved slot at 800 MB keeps the strip when a lost one follows.
    // The others pin the limits for a reserved slot: 767.9 MB is still a warning and is shown as
    // 767, cut off rather than rounded, 768 is critical, and 255.5 shows nothing.
    const Case cases[] = {
        {"lost_after_a_warning", QJsonArray{slotRow("extended", 300), slotRow("lost", 10)}, "Sync queue invalidated",
         lostDetail, 0xFFB71C1C, "sync-health-icon-error"},
        {"critical_before_lost", QJsonArray{slotRow("reserved", 800), slotRow("lost", 0)},
         "Sync queue critical (800 MB)", criticalDetail, 0xFFB71C1C, "sync-health-icon-error"},
        {"warn_767", QJsonArray{slotRow("reserved", 767.9)}, "Sync queue building up (767 MB)", warnDetail,
         0xFFE65100, "sync-health-icon-warning"},
        {"critical_768", QJsonArray{slotRow("reserved", 768)}, "Sync queue critical (768 MB)", criticalDetail,
         0xFFB71C1C, "sync-health-icon-error"},
        {"ok_255", QJsonArray{slotRow("reserved", 255.5)}, nullptr, {}, 0, nullptr},
        {"empty_report", QJsonArray{}, nullptr, {}, 0, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        pollWith(c.report);
        // The image is more than a record: the colour checks below read their pixels from it.
        const QImage shot = test::saveScreenshot(*column, QStringLiteral("sync_health_banner_") + c.name);
        EXPECT_EQ(SyncHealthBanner::showsFor(*service), c.title != nullptr);
        if (!c.title) {
            // No strip: the body starts at the top.
            EXPECT_FALSE(banner().isVisible());
            EXPECT_EQ(body->geometry().top(), 0);
            EXPECT_NE(shot.pixel(4, 4), QColor::fromRgba(0xFFB71C1C).rgb());
            continue;
        }
        ASSERT_TRUE(banner().isVisible());
        EXPECT_EQ(text("sync-health-title"), QString::fromUtf8(c.title));
        EXPECT_EQ(text("sync-health-detail"), c.detail);
        // The icon's object name differs by rating, so finding the child by that name tells which
        // icon is shown.
        EXPECT_NE(column->findChild<QWidget*>(QString::fromLatin1(c.icon)), nullptr);
        EXPECT_NE(column->findChild<QWidget*>(QStringLiteral("sync-health-refresh")), nullptr);
        // The strip fills the width at the top, the body below it.
        EXPECT_EQ(QColor(shot.pixel(4, 4)), QColor::fromRgba(c.colour));
        // Together with the pixel at the left, this one near the right edge shows that the colour
        // spans the column's whole width, clear of icon and text.
        EXPECT_EQ(QColor(shot.pixel(shot.width() - 3, 4)), QColor::fromRgba(c.colour));
        // Equality leaves neither a gap nor an overlap between strip and body.
        EXPECT_EQ(body->geometry().top(), banner().height());
    }
}

TEST_F(SyncHealthBannerTest, AFailedPollHidesTheStripAndKeepsTheSlots)
{
    pollWith(QJsonArray{slotRow("lost", 10)});
    ASSERT_TRUE(banner().isVisible());
    // Made after the good poll, so that only the failing poll's output is collected and the count
    // of one line below holds.
    test::DebugLines debug;
    // The row has no slot_name, so reading it throws and the whole fetch fails, although its
    // status alone would have been enough for a strip.
    pollWith(QJsonArray{QJsonObject{{"wal_status", "lost"}}});
    EXPECT_FALSE(banner().isVisible());
    EXPECT_EQ(body->geometry().top(), 0);
    // The one slot is the one from the first poll; the failure hides the strip without clearing
    // the last good snapshot.
    EXPECT_EQ(service->snapshot()->allSlots.size(), 1U);
    ASSERT_EQ(debug.lines.size(), 1U);
    EXPECT_EQ(debug.lines.front(), "SyncHealthService poll failed: sync_health_check row: slot_name is not a text");
    test::saveScreenshot(*column, QStringLiteral("sync_health_banner_failed_poll"));
}

TEST_F(SyncHealthBannerTest, AClickOrEnterPollsAtOnce)
{
    pollWith(QJsonArray{slotRow("reserved", 300)});
    ASSERT_TRUE(banner().isVisible());
    // Only the scripted answer changes here, with no poll run by the test, so the new title can
    // come only from the click.
    client->next = QJsonArray{slotRow("lost", 0)};
    // The click lands on the detail text, not on the strip itself, so a press on a child has to
    // count as well.
    QTest::mouseClick(column->findChild<QWidget*>(QStringLiteral("sync-health-detail")), Qt::LeftButton);
    QCoreApplication::processEvents();
    // One call from pollWith and one from the click; Enter makes it three further down.
    EXPECT_EQ(client->calls, 2);
    EXPECT_EQ(text("sync-health-title"), QStringLiteral("Sync queue invalidated"));

    // Drained: the next tap takes the strip away.
    client->next = QJsonArray{slotRow("reserved", 12)};
    QTest::keyClick(&banner(), Qt::Key_Return);
    QCoreApplication::processEvents();
    EXPECT_EQ(client->calls, 3);
    EXPECT_FALSE(banner().isVisible());
}

TEST_F(SyncHealthBannerTest, AServiceGoneLeavesTheStripHiddenAndATapHarmless)
{
    pollWith(QJsonArray{slotRow("lost", 10)});
    ASSERT_TRUE(banner().isVisible());
    service.reset();
    // Checked without an event pass, so the strip has to hide while the service is being
    // destroyed, not some time later.
    EXPECT_FALSE(banner().isVisible());
    QTest::mouseClick(&banner(), Qt::LeftButton);
    // The count can still be read because the test shares ownership of the client. It stays at the
    // one call made by pollWith.
    EXPECT_EQ(client->calls, 1);
}

// The shell over a backend client reached on loopback: a kept session, the
// health procedure, sign-out and sign-in.
class ShellSyncHealthTest : public testing::Test {
protected:
    ShellSyncHealthTest()
        : store(QString::fromStdString(dir.file("preferences.json").string()))
        , settings(store)
    {
        registerBundledFonts();
        settings.load();
        theme = std::make_unique<ActiveThemeBuilder>(settings, ActiveThemeBuilder::applyToApplication());
        // Answers by path, with 404 for anything else. The report is read through this when a
        // request comes in, so a test that changes it changes the next answer without a new
        // responder.
        server.setResponder([this](const test::RecordedHttpRequest& request) -> std::optional<test::HttpAnswer> {
            if (request.path.contains("/rest/v1/rpc/sync_health_check"))
                return test::HttpAnswer{200, "application/json", QJsonDocument(report).toJson()};
            if (request.path.contains("/auth/v1/logout"))
                return test::HttpAnswer{204, "application/json", {}};
            if (request.path.contains("grant_type=password"))
                return test::HttpAnswer{200, "application/json", QJsonDocument(sessionJson()).toJson()};
            return test::HttpAnswer{404, "application/json", "{}"};
        });
        // Stored before the client is built, but it becomes the current session only once a test
        // calls restoreSession.
        keys.values.insert(QStringLiteral("backend_session"), QJsonDocument(sessionJson()).toJson());
        backend = std::make_unique<cloud::BackendClient>(
            cloud::CloudConfig{QStringLiteral("http://127.0.0.1:%1").arg(server.port()), QStringLiteral("anon-key"),
                               {}, {}},
            http, keys);
    }

    static QJsonObject sessionJson()
    {
        return QJsonObject{{"access_token", "access-1"},
                           {"refresh_token", "refresh-1"},
                           {"expires_in", 3600},
                           {"user", QJsonObject{{"id", "diver-1"}, {"email", "diver@example.test"}}}};
    }

    // Counts the requests that reached the server, not what the service says of itself, so a poll
    // that was never sent cannot pass for one.
    int polls() const
    {
        return static_cast<int>(std::count_if(server.requests().begin(), server.requests().end(), [](const auto& r) {
            return r.path.contains("/rest/v1/rpc/sync_health_check");
        }));
    }

    test::TempDir dir;
    PreferencesStore store;
    SettingsNotifier settings;
    std::unique_ptr<ActiveThemeBuilder> theme;
    test::LoopbackHttpServer server;
    QJsonArray report{QJsonObject{{"slot_name", "keelbright_sync"}, {"wal_status", "lost"}, {"retained_mb", 3}}};
    test::MemoryKeyStore keys;
    cloud::HttpClient http;
    // Declared after the server, the key store and the HTTP client it is built on, so it is
    // destroyed before them.
    std::unique_ptr<cloud::BackendClient> backend;
    std::shared_ptr<test::ManualFlowClock> clock = std::make_shared<test::ManualFlowClock>();
};

TEST_F(ShellSyncHealthTest, PollsWithASessionAndShowsTheStripAboveTheWholeBody)
{
    // The session is restored before the shell is attached, so the service finds one at once and
    // is running without any sign-in.
    QCoro::waitFor(backend->restoreSession());
    ASSERT_TRUE(backend->currentSession());
    // A local of the test, so the window and the shell in it are gone before the fixture's
    // backend, settings and clock.
    QMainWindow window;
    window.resize(480, 800);
    auto* shell = new AppShell(settings, nullptr, nullptr);
    window.setCentralWidget(shell);
    cloud::SyncHealthService* health = shell->attachSyncHealth(*backend, clock);
    window.show();
    EXPECT_TRUE(health->running());
    // The answer comes over a real socket, so the event loop has to turn until the first snapshot
    // is there.
    ASSERT_TRUE(test::spinUntil([&] { return health->snapshot().has_value(); }));
    QCoreApplication::processEvents();

    auto* banner = window.findChild<SyncHealthBanner*>();
    ASSERT_NE(banner, nullptr);
    ASSERT_TRUE(banner->isVisible());
    const QImage shot = test::saveScreenshot(window, QStringLiteral("sync_health_banner_in_shell"));
    // Above the Dives app bar, from the window's top edge.
    EXPECT_EQ(QColor(shot.pixel(4, 4)), QColor::fromRgba(SyncHealthBanner::kCriticalColour));
    const QWidget* appBar = window.findChild<QWidget*>(QStringLiteral("shell-app-bar"));
    // The bar's position is mapped to the window's coordinates, as its own are relative to its
    // parent. Its top must lie at or below the strip's height.
    EXPECT_GE(appBar->mapTo(&window, QPoint(0, 0)).y(), banner->height());

    // Signed out: the timer goes, the last rating stays up.
    ASSERT_TRUE(QCoro::waitFor(backend->signOut()));
    EXPECT_FALSE(health->running());
    // Three intervals pass at once; a timer still running would have asked again, and the count
    // below would be more than 1.
    clock->advanceBy(3 * SyncHealthService::kDefaultInterval.count());
    QCoreApplication::processEvents();
    EXPECT_EQ(polls(), 1);
    EXPECT_TRUE(banner->isVisible());

    // Signed in: a poll at once, whose healthy report takes the strip away.
    report = QJsonArray{QJsonObject{{"slot_name", "keelbright_sync"}, {"wal_status", "reserved"}, {"retained_mb", 3}}};
    ASSERT_TRUE(QCoro::waitFor(backend->signInWithPassword(QStringLiteral("diver@example.test"), QStringLiteral("pw"))));
    EXPECT_TRUE(health->running());
    ASSERT_TRUE(test::spinUntil([&] { return !banner->isVisible(); }));
    // One poll from the start and exactly one from the sign-in.
    EXPECT_EQ(polls(), 2);
    test::saveScreenshot(window, QStringLiteral("sync_health_shell_healthy"));
}

TEST_F(ShellSyncHealthTest, WithoutASessionNothingIsAskedUntilSignIn)
{
    // The key store holds a session here too, but restoreSession is never called, so the client
    // has no current one. The scripted report says lost, so a stray poll could also bring up the
    // strip.
    QMainWindow window;
    auto* shell = new AppShell(settings, nullptr, nullptr);
    window.setCentralWidget(shell);
    cloud::SyncHealthService* health = shell->attachSyncHealth(*backend, clock);
    window.show();
    QCoreApplication::processEvents();
    EXPECT_FALSE(health->running());
    EXPECT_EQ(polls(), 0);
    EXPECT_FALSE(window.findChild<SyncHealthBanner*>()->isVisible());
}

} // namespace
} // namespace kb::ui

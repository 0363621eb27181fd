#include "platform/keep_awake/dbus_keep_awake.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusContext>
#include <QDBusMessage>

#include <gtest/gtest.h>

#include "support/qt/imported_dives_fixture.h"
#include "support/qt/run_task.h"

using namespace kb;
using kb::test::runTask;

namespace {

/// The desktop's screen saver as the test plays it: hands out cookies and
/// records what it is given back.
class FakeScreenSaver : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.ScreenSaver")
public:
    QStringList inhibitCalls;
    QList<uint> released;
    /// Inhibit calls are answered only when the test sends the reply.
    bool holdReplies = false;
    QList<QDBusMessage> held;
    uint nextCookie = 4711;

public Q_SLOTS:
    uint Inhibit(const QString& application, const QString& reason)
    {
        inhibitCalls << application + QStringLiteral(" / ") + reason;
        if (holdReplies) {
            setDelayedReply(true);
            held << message();
            return 0;
        }
        return nextCookie++;
    }
    void UnInhibit(uint cookie) { released << cookie; }
};

} // namespace

TEST(DbusKeepAwakeTest, WithoutABusEnablingFailsClearly)
{
    platform::DbusKeepAwake keepAwake(
        QDBusConnection::connectToBus(QStringLiteral("unix:path=/proc/kb-no-such-bus"), QStringLiteral("kb-no-bus-2")));
    try {
        runTask(keepAwake.enable());
        FAIL() << "enable succeeded without a bus";
    } catch (const platform::KeepAwakeError& e) {
        EXPECT_STREQ(e.what(), "no D-Bus session bus");
    }
    EXPECT_FALSE(keepAwake.isHeld());
    runTask(keepAwake.disable()); // nothing held: nothing to do
}

// Runs under dbus-run-session (a CTest entry of its own sets
// KB_DBUS_SESSION_TEST=1); elsewhere it would claim the desktop's own
// screen saver name, so it is skipped.
TEST(DbusKeepAwakeSessionBusTest, CookieComesBackOnRelease)
{
    if (qEnvironmentVariable("KB_DBUS_SESSION_TEST") != QStringLiteral("1"))
        GTEST_SKIP() << "needs a private session bus (dbus-run-session)";
    QDBusConnection service =
        QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("kb-fake-screensaver"));
    ASSERT_TRUE(service.isConnected()) << "no session bus";
    FakeScreenSaver screenSaver;
    ASSERT_TRUE(service.registerObject(platform::DbusKeepAwake::kPath, &screenSaver, QDBusConnection::ExportAllSlots));
    ASSERT_TRUE(service.registerService(platform::DbusKeepAwake::kService));

    platform::DbusKeepAwake keepAwake;
    runTask(keepAwake.enable());
    EXPECT_TRUE(keepAwake.isHeld());
    EXPECT_EQ(keepAwake.cookie(), 4711u);
    ASSERT_EQ(screenSaver.inhibitCalls.size(), 1);
    EXPECT_TRUE(
        screenSaver.inhibitCalls.front().endsWith(QStringLiteral(" / Downloading dives from the dive computer")));
    runTask(keepAwake.enable()); // held already: one request
    EXPECT_EQ(screenSaver.inhibitCalls.size(), 1);

    runTask(keepAwake.disable());
    EXPECT_FALSE(keepAwake.isHeld());
    EXPECT_EQ(screenSaver.released, QList<uint>{4711});


    // The analyzer's request names its own reason. A stop that comes before
    // the cookie has arrived releases the cookie when it comes; a second
    // start while the first is on its way sends nothing more.
    platform::DbusKeepAwake analyzer(QDBusConnection::sessionBus(), std::chrono::milliseconds(5000),
                                     platform::DbusKeepAwake::kAnalyzerReason);
    screenSaver.holdReplies = true;
    auto enabling = analyzer.enable();
    ASSERT_TRUE(test::spinUntil([&] { return screenSaver.held.size() == 1; }));
    EXPECT_TRUE(screenSaver.inhibitCalls.back().endsWith(QStringLiteral(" / Logging gas analyses from the analyzer")));
    runTask(analyzer.enable());
    runTask(analyzer.disable());
    EXPECT_FALSE(analyzer.isHeld());
    ASSERT_TRUE(service.send(screenSaver.held.takeFirst().createReply(QVariant::fromValue(uint(4800)))));
    runTask(std::move(enabling));
    EXPECT_FALSE(analyzer.isHeld());
    EXPECT_EQ(screenSaver.released, (QList<uint>{4711, 4800}));
    EXPECT_EQ(screenSaver.inhibitCalls.size(), 2);

    // Stop and start again before the cookie: the request stays held.
    auto again = analyzer.enable();
    ASSERT_TRUE(test::spinUntil([&] { return screenSaver.held.size() == 1; }));
    runTask(analyzer.disable());
    runTask(analyzer.enable());
    ASSERT_TRUE(service.send(screenSaver.held.takeFirst().createReply(QVariant::fromValue(uint(4801)))));
    runTask(std::move(again));
    EXPECT_EQ(analyzer.cookie(), 4801u);
    runTask(analyzer.disable());
    EXPECT_EQ(screenSaver.released, (QList<uint>{4711, 4800, 4801}));

    service.unregisterService(platform::DbusKeepAwake::kService);
    QDBusConnection::disconnectFromBus(QStringLiteral("kb-fake-screensaver"));
}

#include "dbus_keep_awake_test.moc"

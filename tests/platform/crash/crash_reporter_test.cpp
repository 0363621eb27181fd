/*
 * Sends crash reports to an HTTP server on this machine and reads back what arrived. A reporter is
 * built from a key and a folder: ordinary messages and exceptions are posted directly after a
 * filter for network noise, while a fatal event is first written to a file in the folder and
 * posted by start in the next run. The file goes away only once the service has accepted it, which
 * the delivered signal reports. The last test crashes a forked child to see that the file really
 * gets written.
 */
#include "platform/crash/crash_reporter.h"

#include "support/qt/loopback_http_server.h"
#include "support/temp_dir.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace kb::platform {
namespace {

// The part before the @ is the public key and the last path segment is the project; both are
// looked for in the request later.
QString loopbackDsn(quint16 port) { return QStringLiteral("http://publickey@127.0.0.1:%1/42").arg(port); }

QJsonObject bodyOf(const test::RecordedHttpRequest& request) { return QJsonDocument::fromJson(request.body).object(); }

TEST(CrashReporter, TwoMoveProblemsGoAsOneMessageToTheProjectsStore)
{
    test::LoopbackHttpServer server;
    test::TempDir dir;
    CrashReporter reporter({loopbackDsn(server.port()), QStringLiteral("dev.keelbright")},
                           QString::fromStdString(dir.path().string()));
    ASSERT_TRUE(reporter.enabled());

    // What start-up sends for a move that left two problems behind.
    reporter.captureMessage(QStringLiteral("App data not fully moved out of Documents: a; b"));
    ASSERT_TRUE(server.waitForRequests(1));

    const test::RecordedHttpRequest& request = server.requests().first();
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.path, "/api/42/store/");
    EXPECT_TRUE(request.header("X-Sentry-Auth").contains("sentry_key=publickey"));
    const QJsonObject body = bodyOf(request);
    EXPECT_EQ(body.value("message").toObject().value("formatted").toString(),
              QStringLiteral("App data not fully moved out of Documents: a; b"));
    // Made of the app id, the version and the build number, so this text has to change together
    // with the version.
    EXPECT_EQ(body.value("release").toString(), QStringLiteral("dev.keelbright@1.1.0+45"));
    EXPECT_EQ(body.value("environment").toString(), QStringLiteral("release"));
}

TEST(CrashReporter, NetworkNoiseIsDroppedBeforeSending)
{
    struct Case {
        std::optional<QString> thrown;
        std::optional<QString> type;
        bool sent;
    };
    // The match is case-sensitive, as the lower-case entry shows, and an event without text or
    // type is sent too.
    const Case cases[] = {
        {QStringLiteral("SocketException: Connection refused"), std::nullopt, false},
        {std::nullopt, QStringLiteral("AuthRetryableFetchException"), false},
        {QStringLiteral("ClientException: Failed host lookup: 'x'"), QStringLiteral("Other"), false},
        // The thrown text wins over the type name when there is one.
        {QStringLiteral("StateError"), QStringLiteral("SocketException"), true},
        {QStringLiteral("socketexception"), std::nullopt, true},
        {std::nullopt, std::nullopt, true},
    };
    for (const Case& c : cases) {
        CrashEvent event;
        event.thrownText = c.thrown;
        event.exceptionType = c.type;
        EXPECT_EQ(shouldSendCrashEvent(event), c.sent) << c.thrown.value_or("-").toStdString();
    }

    test::LoopbackHttpServer server;
    test::TempDir dir;
    CrashReporter reporter({loopbackDsn(server.port()), QStringLiteral("app")},
                           QString::fromStdString(dir.path().string()));
    // Only the type is filled in, so the filter has to judge by it; false means that nothing was
    // sent.
    EXPECT_FALSE(reporter.capture(CrashEvent{QStringLiteral("error"), {}, QStringLiteral("SocketException"), {}, {}}));
    reporter.captureException(QStringLiteral("boom"), QStringLiteral("StateError"));
    ASSERT_TRUE(server.waitForRequests(1));
    // Allows another 200 ms, so that a dropped event that was merely late would still be noticed.
    EXPECT_FALSE(server.waitForRequests(2, 200));
    const QJsonObject entry =
        bodyOf(server.requests().first()).value("exception").toObject().value("values").toArray().first().toObject();
    EXPECT_EQ(entry.value("type").toString(), QStringLiteral("StateError"));
    EXPECT_EQ(entry.value("value").toString(), QStringLiteral("boom"));
}

TEST(CrashReporter, APendingFatalEventIsSentAtTheNextStartAndThenRemoved)
{
    test::LoopbackHttpServer server;
    test::TempDir dir;
    const QString folder = QString::fromStdString(dir.path().string());
    CrashReporter reporter({loopbackDsn(server.port()), QStringLiteral("app")}, folder);
    CrashEvent fatal;
    fatal.level = QStringLiteral("fatal");
    fatal.thrownText = QStringLiteral("std::out_of_range: vector");
    // Stands in for an earlier run that crashed: the file is already there before start is called.
    CrashReporter::writePendingFatal(reporter.pendingFilePath(), fatal);

    // Created before start, so that the signal cannot be missed.
    QSignalSpy delivered(&reporter, &CrashReporter::delivered);
    reporter.start();
    ASSERT_TRUE(server.waitForRequests(1));
    // The server having seen the request is not enough. The file may only be removed after the
    // answer, so the test waits for the signal before it looks.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !delivered.isEmpty(); }, 5000));
    EXPECT_TRUE(delivered.first().first().toBool());
    EXPECT_EQ(bodyOf(server.requests().first()).value("level").toString(), QStringLiteral("fatal"));
    EXPECT_FALSE(QFile::exists(reporter.pendingFilePath()));
}

TEST(CrashReporter, APendingEventTheServiceRefusedStaysForTheNextStart)
{
    // This server answers with status 500, so the event reaches it but does not count as
    // delivered.
    test::LoopbackHttpServer server(500);
    test::TempDir dir;
    CrashReporter reporter({loopbackDsn(server.port()), QStringLiteral("app")},
                           QString::fromStdString(dir.path().string()));
    CrashReporter::writePendingFatal(reporter.pendingFilePath(),
                                     CrashEvent{QStringLiteral("fatal"), QStringLiteral("qFatal"), {}, {}, {}});
    QSignalSpy delivered(&reporter, &CrashReporter::delivered);
    reporter.start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !delivered.isEmpty(); }, 5000));
    EXPECT_FALSE(delivered.first().first().toBool());
    EXPECT_TRUE(QFile::exists(reporter.pendingFilePath()));
}

TEST(CrashReporter, AnEmptyOrUnsafeKeySendsNothing)
{
    EXPECT_FALSE(crashStoreUrl(QString()));
    EXPECT_FALSE(crashStoreUrl(QStringLiteral("   ")));
    EXPECT_FALSE(crashStoreUrl(QStringLiteral("http://key@example.org/1"))); // clear text off this machine
    EXPECT_FALSE(crashStoreUrl(QStringLiteral("https://example.org/1"))); // no key
    EXPECT_FALSE(crashStoreUrl(QStringLiteral("https://key@example.org/"))); // no project
    // A path before the project is kept, so /sub/7 becomes /sub/api/7/store/. The key does not
    // appear in the address; it travels in a header.
    EXPECT_EQ(crashStoreUrl(QStringLiteral("https://key@o1.example.org/sub/7"))->toString(),
              QStringLiteral("https://o1.example.org/sub/api/7/store/"));

    test::LoopbackHttpServer server;
    test::TempDir dir;
    CrashReporter reporter({QString(), QStringLiteral("app")}, QString::fromStdString(dir.path().string()));
    EXPECT_FALSE(reporter.enabled());
    reporter.start();
    reporter.captureMessage(QStringLiteral("hello"));
    EXPECT_FALSE(server.waitForRequests(1, 200));
}

TEST(CrashReporterDeathTest, TerminateLeavesAPendingFatalEvent)
{
    // Forked, so the child writes into the folder this process made.
    GTEST_FLAG_SET(death_test_style, "fast");
    test::TempDir dir;
    const QString folder = QString::fromStdString(dir.path().string());
    // The path is spelled out because the reporter exists only in the child process.
    const QString pending = QStringLiteral("%1/crash-pending.json").arg(folder);
    // The child's memory is gone when it dies, so the file is the only thing that carries the
    // result back. The empty pattern accepts any output.
    EXPECT_DEATH(
        {
            CrashReporter reporter({QStringLiteral("http://k@127.0.0.1:9/1"), QStringLiteral("app")}, folder);
            reporter.start();
            try {
                throw std::runtime_error("unhandled in a slot");
            } catch (...) {
                // Called inside the handler, while the exception is still the current one, so that
                // its text and type can be recorded.
                std::terminate();
            }
        },
        "");
    QFile file(pending);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const auto event = CrashEvent::fromJson(QJsonDocument::fromJson(file.readAll()).object());
    ASSERT_TRUE(event);
    EXPECT_EQ(event->level, QStringLiteral("fatal"));
    EXPECT_EQ(event->thrownText.value_or(QString()), QStringLiteral("unhandled in a slot"));
    // The type is stored under its readable name, not the mangled one that typeid gives with GCC
    // or Clang.
    EXPECT_EQ(event->exceptionType.value_or(QString()), QStringLiteral("std::runtime_error"));
}

} // namespace
} // namespace kb::platform

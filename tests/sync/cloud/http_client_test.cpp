// The HTTP client's own rules: API calls never follow a redirect, and a
// transfer that takes too long ends with a transport error; servers scripted
// to trickle, flood or cut an answer short never make a call succeed or hold
// it past its deadline.
#include "sync/cloud/cloud_test_support.h"

#include "support/qt/loopback_http_server.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <functional>

namespace kb::test {
namespace {

// Answers every request with a 307 to `target`.
class Redirector : public QObject {
public:
    explicit Redirector(QByteArray target)
        : m_target(std::move(target))
    {
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = m_server.nextPendingConnection()) {
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    if (!socket->readAll().contains("\r\n\r\n"))
                        return;
                    socket->write("HTTP/1.1 307 Temporary Redirect\r\nLocation: " + m_target +
                                  "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
                    socket->disconnectFromHost();
                });
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
        m_server.listen(QHostAddress::LocalHost, 0);
    }
    [[nodiscard]] quint16 port() const { return m_server.serverPort(); }

private:
    QByteArray m_target;
    QTcpServer m_server;
};

TEST(HttpClient, RedirectsAreNotFollowed)
{
    LoopbackHttpServer elsewhere(200);
    Redirector redirector("http://127.0.0.1:" + QByteArray::number(elsewhere.port()) + "/rest/v1/cylinders");
    ClientRig rig(cloud::CloudConfig{
        QStringLiteral("http://127.0.0.1:%1").arg(redirector.port()), QStringLiteral("public-key"), {}, {}});
    const auto result = QCoro::waitFor(rig.client.upsert(QStringLiteral("cylinders"), QJsonObject{{"id", "x"}}));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().httpStatus(), 307);
    EXPECT_EQ(result.error().code(), QStringLiteral("307"));
    EXPECT_FALSE(elsewhere.waitForRequests(1, 200));
}

TEST(HttpClient, ATransferPastItsTimeLimitEndsWithATransportError)
{
    TestBackendLane lane(QJsonObject{{"latency_ms", 1500}});
    KB_REQUIRE_LANE(lane);
    cloud::HttpClientOptions options;
    options.transferTimeoutMs = 200;
    ClientRig rig(lane.config(), options);
    const auto result = QCoro::waitFor(rig.client.signInWithPassword(TestBackendLane::freshEmail(), kPassword));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), cloud::BackendError::Kind::Transport);
    EXPECT_TRUE(result.error().message().contains(QStringLiteral("/auth/v1/token")));
    EXPECT_FALSE(result.error().message().contains(QStringLiteral("grant_type")));
    EXPECT_FALSE(result.error().message().contains(kPassword));
}

// Answers every request by a script that writes to the socket as it likes.
class ScriptedHttpServer : public QObject {
public:
    using Script = std::function<void(QTcpSocket*)>;
    explicit ScriptedHttpServer(Script script)
        : m_script(std::move(script))
    {
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = m_server.nextPendingConnection()) {
                auto seen = std::make_shared<QByteArray>();
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket, seen] {
                    const bool complete = seen->contains("\r\n\r\n");
                    *seen += socket->readAll();
                    if (!complete && seen->contains("\r\n\r\n"))
                        m_script(socket);
                });
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
        m_server.listen(QHostAddress::LocalHost, 0);
    }
    [[nodiscard]] QUrl url(const char* path) const
    {
        return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(m_server.serverPort()).arg(QLatin1String(path)));
    }

private:
    Script m_script;
    QTcpServer m_server;
};

// One byte every 40 ms of an announced 60: never silent for long, but the
// whole answer would take 2.4 s.
void trickleOneByteAtATime(QTcpSocket* socket)
{
    socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 60\r\n\r\n");
    auto* timer = new QTimer(socket);
    auto sent = std::make_shared<int>(0);
    QObject::connect(timer, &QTimer::timeout, socket, [socket, timer, sent] {
        socket->write(*sent == 0 ? "\"" : "x");
        if (++*sent == 59) {
            socket->write("\"");
            timer->stop();
            socket->disconnectFromHost();
        }
    });
    timer->start(40);
}

// 2 MiB of one JSON text, then the end of the answer.
void floodTwoMebibytes(QTcpSocket* socket)
{
    socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\n\r\n\"");
    const QByteArray block(64 * 1024, 'x');
    for (int i = 0; i < 32; ++i)
        socket->write(block);
    socket->write("\"");
    socket->disconnectFromHost();
}

// An announced 1000 bytes, 9 sent, then the connection closed.
void truncateAfterNineBytes(QTcpSocket* socket)
{
    socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 1000\r\n\r\n[1,2,3,4]");
    socket->disconnectFromHost();
}

TEST(HttpClient, TricklingFloodingAndTruncatingServersFailTheCall)
{
    // Only the trickle meets the short deadline; the others get room for a
    // loaded machine, and each reason says which guard ended the call.
    struct MisbehaviourCase {
        const char* name;
        ScriptedHttpServer::Script script;
        int deadlineMs;
        const char* reason;
    };
    for (const MisbehaviourCase& c : {
             MisbehaviourCase{"trickle", trickleOneByteAtATime, 500, "no complete answer within 500 ms"},
             MisbehaviourCase{"flood", floodTwoMebibytes, 30000, "the answer is larger than 1048576 bytes"},
             MisbehaviourCase{"truncate", truncateAfterNineBytes, 30000, "the answer broke off after its status"},
         }) {
        ScriptedHttpServer server(c.script);
        cloud::HttpClientOptions options;
        options.transferTimeoutMs = 60000;
        options.requestDeadlineMs = c.deadlineMs;
        options.maxAnswerBytes = 1024 * 1024;
        cloud::HttpClient http(options);
        const cloud::HttpResponse response =
            QCoro::waitFor(http.send(cloud::HttpRequest{"POST", server.url("/rest/v1/rpc/f?secret=1"), {}, "{}"}));
        ASSERT_FALSE(response.answered()) << c.name << ": succeeded with " << response.body.size() << " bytes";
        EXPECT_FALSE(response.succeeded()) << c.name;
        EXPECT_THAT(response.transportError->toStdString(), testing::HasSubstr(c.reason)) << c.name;
        EXPECT_THAT(response.transportError->toStdString(), testing::HasSubstr("/rest/v1/rpc/f")) << c.name;
        EXPECT_THAT(response.transportError->toStdString(), testing::Not(testing::HasSubstr("secret"))) << c.name;
    }

    // The backend client reports each as a transport failure.
    ScriptedHttpServer truncating(truncateAfterNineBytes);
    const QUrl base = truncating.url("");
    ClientRig rig(cloud::CloudConfig{base.toString(QUrl::StripTrailingSlash), QStringLiteral("public-key"), {}, {}});
    const auto result = QCoro::waitFor(rig.client.rpc(QStringLiteral("sync_health_check"), QJsonObject{}));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), cloud::BackendError::Kind::Transport);

    // Within the limits the same servers' answers arrive whole.
    ScriptedHttpServer flooding(floodTwoMebibytes);
    cloud::HttpClientOptions roomy;
    roomy.maxAnswerBytes = 3 * 1024 * 1024;
    cloud::HttpClient http(roomy);
    const cloud::HttpResponse whole =
        QCoro::waitFor(http.send(cloud::HttpRequest{"GET", flooding.url("/rest/v1/x"), {}, {}}));
    ASSERT_TRUE(whole.succeeded()) << whole.transportError.value_or(QString()).toStdString();
    EXPECT_EQ(whole.body.size(), 2 * 1024 * 1024 + 2);
}

} // namespace
} // namespace kb::test

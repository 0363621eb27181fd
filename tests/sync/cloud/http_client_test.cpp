// The HTTP client's own rules: API calls never follow a redirect, and a
// transfer that takes too long ends with a transport error.
#include "sync/cloud/cloud_test_support.h"

#include "support/qt/loopback_http_server.h"

#include <QTcpServer>
#include <QTcpSocket>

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

} // namespace
} // namespace kb::test

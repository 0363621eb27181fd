// The loopback relay every git network step goes through: it is no open
// proxy for the other processes of the machine, and a server that trickles
// bytes (never silent) can still be cancelled and is given up under the
// floor. Servers here are loopback sockets of the test's own.
#include "sync/subsurface_git/repo/git_stall_proxy.h"
#include "sync/subsurface_git/repo/subsurface_repo.h"

#include "support/qt/run_task.h"
#include "support/qt/trickling_server.h"
#include "support/temp_dir.h"

#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include <vector>

using namespace kb::subsurface;
using namespace std::chrono_literals;

namespace {

/// A client of the relay: sends a request and reads the head of the answer.
class RelayClient {
public:
    explicit RelayClient(quint16 port)
    {
        m_socket.connectToHost(QHostAddress::LocalHost, port);
        m_connected = m_socket.waitForConnected(10000);
    }

    /// The status line of the relay's answer to `request`, or "<none>".
    QByteArray ask(const QByteArray& request)
    {
        if (!m_connected)
            return "<not connected>";
        m_socket.write(request);
        m_socket.waitForBytesWritten(10000);
        QByteArray head;
        while (!head.contains("\r\n\r\n") && (m_socket.bytesAvailable() > 0 || m_socket.waitForReadyRead(10000)))
            head += m_socket.read(1);
        m_head = head;
        return head.left(head.indexOf("\r\n"));
    }
    [[nodiscard]] const QByteArray& head() const { return m_head; }
    QTcpSocket& socket() { return m_socket; }

private:
    QTcpSocket m_socket;
    bool m_connected = false;
    QByteArray m_head;
};

QByteArray connectRequest(const QByteArray& authority, const QByteArray& headers)
{
    return "CONNECT " + authority + " HTTP/1.1\r\nHost: " + authority + "\r\n" + headers + "\r\n";
}

QByteArray basicLogin(const QByteArray& userAndPassword)
{
    return "Proxy-Authorization: Basic " + userAndPassword.toBase64() + "\r\n";
}

QByteArray readExactly(QTcpSocket& socket, qsizetype size)
{
    QByteArray bytes;
    while (bytes.size() < size && (socket.bytesAvailable() > 0 || socket.waitForReadyRead(10000)))
        bytes += socket.read(size - bytes.size());
    return bytes;
}

TEST(GitStallProxy, LetsOnlyItsOwnStepReachOnlyItsOwnServer)
{
    auto wait = std::make_shared<GitNetworkWait>();
    GitStallProxy relay(wait);
    ASSERT_TRUE(relay.running());
    QTcpServer remote;
    QTcpServer other; // another service on the machine, reachable only on loopback
    ASSERT_TRUE(remote.listen(QHostAddress::LocalHost, 0) && other.listen(QHostAddress::LocalHost, 0));
    relay.allow(QStringLiteral("127.0.0.1"), remote.serverPort());
    const QByteArray port = relay.url().mid(relay.url().lastIndexOf(':') + 1);
    const QByteArray remoteAuthority = "127.0.0.1:" + QByteArray::number(remote.serverPort());
    const QByteArray login = basicLogin(relay.user() + ':' + relay.token());

    struct Refused {
        const char* name;
        QByteArray request;
        QByteArray status;
    };
    const Refused refused[] = {
        {"a_connection_without_the_token", connectRequest(remoteAuthority, {}), "HTTP/1.1 407 Proxy Authentication Required"},
        {"a_guessed_token", connectRequest(remoteAuthority, basicLogin(relay.user() + ":" + QByteArray(32, '0'))),
         "HTTP/1.1 407 Proxy Authentication Required"},
        {"the_token_with_another_user", connectRequest(remoteAuthority, basicLogin("git:" + relay.token())),
         "HTTP/1.1 407 Proxy Authentication Required"},
        {"another_port", connectRequest("127.0.0.1:" + QByteArray::number(other.serverPort()), login),
         "HTTP/1.1 403 Forbidden"},
        {"another_name_for_the_host", connectRequest("localhost:" + QByteArray::number(remote.serverPort()), login),
         "HTTP/1.1 403 Forbidden"},
        {"a_plain_proxy_request", "GET http://" + remoteAuthority + "/ HTTP/1.1\r\n" + login + "\r\n",
         "HTTP/1.1 501 Not Implemented"},
    };
    for (const Refused& c : refused) {
        SCOPED_TRACE(c.name);
        RelayClient client(port.toUShort());
        EXPECT_EQ(client.ask(c.request), c.status);
        // Refused before any connection is made: neither server hears of it.
        EXPECT_FALSE(remote.waitForNewConnection(0));
        EXPECT_FALSE(other.waitForNewConnection(0));
    }
    {
        RelayClient client(port.toUShort());
        client.ask(connectRequest(remoteAuthority, {}));
        EXPECT_TRUE(client.head().contains("\r\nProxy-Authenticate: Basic ")) << "the library is told to log in";
    }
    EXPECT_EQ(wait->received() + wait->sent(), 0) << "refused traffic is not the step's";

    // The step's own tunnel: bytes pass both ways and count.
    RelayClient own(port.toUShort());
    EXPECT_EQ(own.ask(connectRequest(remoteAuthority, login)), "HTTP/1.1 200 Connection established");
    ASSERT_TRUE(remote.waitForNewConnection(10000));
    QTcpSocket* server = remote.nextPendingConnection();
    own.socket().write("ping");
    own.socket().waitForBytesWritten(10000);
    EXPECT_EQ(readExactly(*server, 4), "ping");
    server->write("pong!");
    server->waitForBytesWritten(10000);
    EXPECT_EQ(readExactly(own.socket(), 5), "pong!");
    EXPECT_EQ(wait->sent(), 4);
    EXPECT_EQ(wait->received(), 5);

    // At most the tunnels a step needs.
    std::vector<std::unique_ptr<RelayClient>> more;
    for (int i = 1; i < GitStallProxy::kMaxTunnels; ++i) {
        more.push_back(std::make_unique<RelayClient>(port.toUShort()));
        EXPECT_EQ(more.back()->ask(connectRequest(remoteAuthority, login)), "HTTP/1.1 200 Connection established");
    }
    RelayClient oneTooMany(port.toUShort());
    EXPECT_EQ(oneTooMany.ask(connectRequest(remoteAuthority, login)), "HTTP/1.1 403 Forbidden");
    ASSERT_TRUE(relay.upstreamError().has_value());
    EXPECT_EQ(*relay.upstreamError(),
              QStringLiteral("refused a connection to %1: more than 8 connections in one step").arg(QString::fromLatin1(remoteAuthority)));
}

// Another process of the machine that opens connections to the relay and
// holds them, saying nothing, takes none of the step's own: those it makes
// still get their tunnels.
TEST(GitStallProxy, IdleConnectionsHeldByAnotherProcessLeaveTheStepItsTunnels)
{
    auto wait = std::make_shared<GitNetworkWait>();
    GitStallProxy relay(wait);
    ASSERT_TRUE(relay.running());
    QTcpServer remote;
    ASSERT_TRUE(remote.listen(QHostAddress::LocalHost, 0));
    relay.allow(QStringLiteral("127.0.0.1"), remote.serverPort());
    const QByteArray port = relay.url().mid(relay.url().lastIndexOf(':') + 1);

    // More idle connections than the relay ever lets wait at once.
    QProcess holder;
    holder.start(QStringLiteral("bash"),
                 {QStringLiteral("-c"),
                  QStringLiteral("for i in $(seq 40); do exec {fd}<>/dev/tcp/127.0.0.1/%1 || exit 1; done; "
                                 "echo held; exec sleep 60")
                      .arg(QString::fromLatin1(port))});
    ASSERT_TRUE(holder.waitForReadyRead(20000)) << holder.readAllStandardError().toStdString();
    ASSERT_EQ(holder.readAllStandardOutput().trimmed(), "held");

    const QByteArray login = basicLogin(relay.user() + ':' + relay.token());
    const QByteArray authority = "127.0.0.1:" + QByteArray::number(remote.serverPort());
    for (int tunnel = 0; tunnel < 3; ++tunnel) {
        SCOPED_TRACE(tunnel);
        RelayClient own(port.toUShort());
        EXPECT_EQ(own.ask(connectRequest(authority, login)), "HTTP/1.1 200 Connection established");
        ASSERT_TRUE(remote.waitForNewConnection(10000));
        delete remote.nextPendingConnection();
    }
    EXPECT_FALSE(relay.upstreamError().has_value()) << relay.upstreamError()->toStdString();
    EXPECT_EQ(holder.state(), QProcess::Running) << "the connections were still held";
    holder.kill();
    holder.waitForFinished(10000);
}

class FixedCredentials : public SubsurfaceCredentialsSource {
public:
    QCoro::Task<std::optional<SubsurfaceCredentials>> read() override
    {
        co_return SubsurfaceCredentials{QStringLiteral("diver@example.invalid"), QStringLiteral("secret")};
    }
};

QCoro::Task<> cloneInBackground(SubsurfaceRepo* repo, std::optional<QString>* ended)
{
    try {
        auto cloning = repo->ensureCloned();
        co_await std::move(cloning);
        *ended = QStringLiteral("<no failure>");
    } catch (const GitException& error) {
        *ended = error.toString();
    }
}

// A server that trickles a byte a second is never silent. Once the step has
// run for the notice time the diver is told how little came and offered
// Cancel, which ends it; left alone, it is given up once a whole window
// passed under the floor. (The times are shortened: the application's are
// 30 s, and 1 KB/s over two minutes.)
TEST(GitStallProxy, ATricklingServerCanBeCancelledAndIsGivenUpUnderTheFloor)
{
    kb::test::TricklingServer server(1s);
    ASSERT_NE(server.port(), 0);
    kb::test::TempDir temp;
    const QString url = QStringLiteral("https://127.0.0.1:%1/git/diver@example.invalid").arg(server.port());
    const auto repoIn = [&](const char* folder) {
        return std::make_unique<SubsurfaceRepo>(QString::fromStdString((temp.path() / folder).string()), url,
                                                QStringLiteral("Selkar"), QStringLiteral("no-reply@keelbright.invalid"),
                                                std::make_shared<FixedCredentials>());
    };
    const QString failure = QStringLiteral("GitNoAnswerException: Receiving slowly: ");

    {
        // Neither silence nor the floor ends it within the minute: only Cancel.
        GitNetworkWatch watch(GitWaitLimits{3s, 60s, 1024, 60s});
        const auto repo = repoIn("cancelled");
        repo->setNetworkWatch(&watch);
        std::optional<QString> ended;
        auto cloning = cloneInBackground(repo.get(), &ended);
        // Until the first bytes come the notice speaks of no answer.
        ASSERT_TRUE(kb::test::spinUntil(
            [&] { return ended || (watch.stalled() && watch.stallText().startsWith(QStringLiteral("Receiving slowly: "))); },
            60000))
            << watch.stallText().toStdString();
        ASSERT_FALSE(ended) << ended->toStdString();
        EXPECT_TRUE(watch.stallText().endsWith(QStringLiteral(" s\u2026"))) << watch.stallText().toStdString();
        watch.cancel();
        ASSERT_TRUE(kb::test::spinUntil([&] { return ended.has_value(); }, 10000)) << "Cancel ends the step";
        EXPECT_TRUE(ended->startsWith(failure) && ended->endsWith(QStringLiteral("; cancelled.")))
            << ended->toStdString();
        EXPECT_FALSE(watch.stalled());
        EXPECT_FALSE(repo->isAlreadyCloned());
    }
    {
        // Silence would take a minute; under 1 KB/s over 5 s ends it.
        GitNetworkWatch watch(GitWaitLimits{60s, 60s, 1024, 5s});
        const auto repo = repoIn("given_up");
        repo->setNetworkWatch(&watch);
        std::optional<QString> ended;
        auto cloning = cloneInBackground(repo.get(), &ended);
        ASSERT_TRUE(kb::test::spinUntil([&] { return ended.has_value(); }, 30000)) << "the floor ends the step";
        EXPECT_TRUE(ended->startsWith(failure) &&
                    ended->endsWith(QStringLiteral(", under 1 KB/s for 5 s; the attempt was stopped. Try again later.")))
            << ended->toStdString();
        EXPECT_FALSE(repo->isAlreadyCloned());
    }
    EXPECT_GE(server.connections(), 1) << "the trickling server was reached";
}

} // namespace

// The loopback relay every git network step goes through: it is no open
// proxy for the other processes of the machine, another process flooding it
// with connections neither stalls the step nor blurs its figures, and a
// server that trickles bytes (never silent) can still be cancelled and is
// given up under the floor. Servers here are loopback sockets of the test's
// own; the other processes are children of the test, on loopback only, and
// bounded in connections and time.
#include "sync/subsurface_git/repo/git_stall_proxy.h"
#include "sync/subsurface_git/repo/subsurface_repo.h"

#include "platform/git_ssl_certs.h"
#include "support/qt/run_task.h"
#include "support/qt/trickling_server.h"
#include "support/temp_dir.h"
#include "support/qt/git_https_server.h"

#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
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

quint16 portOf(const GitStallProxy& relay) { return relay.url().mid(relay.url().lastIndexOf(':') + 1).toUShort(); }

// ---- Other processes of the machine.

/// What another process reports of its connections to the relay.
struct ConnectionFigures {
    long made = 0; ///< connections it made
    long answered = 0; ///< of them, those the relay answered with any byte
    long cut = 0; ///< of them, those the relay closed or reset
};

/// Another process: a child of the test that keeps none of the test's
/// descriptors but two pipes, runs `body` and reports its figures. A body
/// makes system calls only (the child has one thread, and a lock another
/// thread held at the fork stays held), watches `stopFd` (it ends when the
/// test is done) and bounds itself in connections and time; the child is
/// killed by its pid at the latest when the object goes.
class OtherProcess {
public:
    using Body = ConnectionFigures (*)(const void* arguments, int stopFd);

    OtherProcess(Body body, const void* arguments)
    {
        int stop[2];
        int result[2];
        if (::pipe2(stop, O_CLOEXEC) != 0)
            return;
        if (::pipe2(result, O_CLOEXEC) != 0) {
            ::close(stop[0]);
            ::close(stop[1]);
            return;
        }
        m_pid = ::fork();
        if (m_pid == 0) {
            // Nothing of the test's sockets stays open in the child: the
            // relay's closes must close.
            const int keep[] = {std::min(stop[0], result[1]), std::max(stop[0], result[1])};
            ::close_range(3, static_cast<unsigned>(keep[0] - 1), 0);
            ::close_range(static_cast<unsigned>(keep[0] + 1), static_cast<unsigned>(keep[1] - 1), 0);
            ::close_range(static_cast<unsigned>(keep[1] + 1), ~0U, 0);
            const ConnectionFigures figures = body(arguments, stop[0]);
            [[maybe_unused]] const auto written = ::write(result[1], &figures, sizeof figures);
            ::_exit(0);
        }
        ::close(stop[0]);
        ::close(result[1]);
        m_stop = stop[1];
        m_result = result[0];
        if (m_pid < 0) {
            ::close(m_stop);
            ::close(m_result);
        }
    }
    ~OtherProcess() { finish(); }
    OtherProcess(const OtherProcess&) = delete;
    OtherProcess& operator=(const OtherProcess&) = delete;

    [[nodiscard]] bool started() const { return m_pid > 0; }

    /// Tells the child to stop and gives its figures (none when it gave
    /// none within 30 s).
    std::optional<ConnectionFigures> finish()
    {
        if (m_pid <= 0)
            return m_figures;
        ::close(m_stop);
        pollfd answer{m_result, POLLIN, 0};
        ConnectionFigures figures;
        if (::poll(&answer, 1, 30000) == 1 && ::read(m_result, &figures, sizeof figures) == sizeof figures)
            m_figures = figures;
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
        ::close(m_result);
        m_pid = -1;
        return m_figures;
    }

private:
    pid_t m_pid = -1;
    int m_stop = -1;
    int m_result = -1;
    std::optional<ConnectionFigures> m_figures;
};

sockaddr_in loopback(std::uint8_t last, quint16 port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl((127U << 24) | last);
    return address;
}

long monotonicSeconds()
{
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec;
}

struct FloodArguments {
    quint16 port;
    int held; ///< connections held open at once (at most 64)
    long maxConnections;
    long maxSeconds;
};

/// Holds `held` connections to the relay and opens a new one as soon as one
/// is closed, until stopped or a bound is reached.
ConnectionFigures flood(const void* raw, int stopFd)
{
    const auto& arguments = *static_cast<const FloodArguments*>(raw);
    const auto open = [&] {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        const sockaddr_in relay = loopback(1, arguments.port);
        if (fd >= 0 && ::connect(fd, reinterpret_cast<const sockaddr*>(&relay), sizeof relay) != 0 &&
            errno != EINPROGRESS) {
            ::close(fd);
            return -1;
        }
        return fd;
    };
    ConnectionFigures figures;
    pollfd fds[65];
    const int held = std::min(arguments.held, 64);
    fds[0] = {stopFd, POLLIN, 0};
    for (int i = 1; i <= held; ++i) {
        fds[i] = {open(), POLLIN, 0};
        ++figures.made;
    }
    const long deadline = monotonicSeconds() + arguments.maxSeconds;
    while (figures.made < arguments.maxConnections && monotonicSeconds() < deadline) {
        if (::poll(fds, static_cast<nfds_t>(held + 1), 100) < 0 && errno != EINTR)
            break;
        if (fds[0].revents)
            break;
        for (int i = 1; i <= held; ++i) {
            if (fds[i].fd >= 0) {
                if (!fds[i].revents)
                    continue;
                char byte = 0;
                const ssize_t got = ::recv(fds[i].fd, &byte, 1, MSG_DONTWAIT);
                if (got > 0) {
                    ++figures.answered;
                    continue;
                }
                if (got < 0 && (errno == EAGAIN || errno == EINTR))
                    continue;
                ::close(fds[i].fd);
                ++figures.cut;
            }
            fds[i].fd = open();
            fds[i].revents = 0;
            ++figures.made;
        }
    }
    for (int i = 1; i <= held; ++i) {
        if (fds[i].fd >= 0)
            ::close(fds[i].fd);
    }
    return figures;
}

struct SpoofArguments {
    quint16 port;
    int tries; ///< at most 200
};

/// Connects to the relay from 127.0.0.2, 127.0.0.3, … with the relay's own
/// port as its source port, as a process would that hopes to be taken for
/// the relay's own connection, and asks for a tunnel.
ConnectionFigures spoof(const void* raw, int /*stopFd*/)
{
    const auto& arguments = *static_cast<const SpoofArguments*>(raw);
    ConnectionFigures figures;
    const sockaddr_in relay = loopback(1, arguments.port);
    for (int i = 0; i < std::min(arguments.tries, 200); ++i) {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        const int one = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        const sockaddr_in source = loopback(static_cast<std::uint8_t>(2 + i), arguments.port);
        if (::bind(fd, reinterpret_cast<const sockaddr*>(&source), sizeof source) != 0 ||
            ::connect(fd, reinterpret_cast<const sockaddr*>(&relay), sizeof relay) != 0) {
            ::close(fd);
            continue;
        }
        ++figures.made;
        const char request[] = "CONNECT 127.0.0.1:1 HTTP/1.1\r\nHost: 127.0.0.1:1\r\n\r\n";
        ::send(fd, request, sizeof request - 1, MSG_NOSIGNAL);
        pollfd answer{fd, POLLIN, 0};
        char byte = 0;
        if (::poll(&answer, 1, 5000) == 1 && ::recv(fd, &byte, 1, 0) > 0)
            ++figures.answered;
        else
            ++figures.cut;
        ::close(fd);
    }
    return figures;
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

// The relay's own connections are told from other processes' by the peer's
// socket, found by its exact addresses and ports: a process that binds
// another loopback address with the relay's own port as its source (so that
// the ports alone would name the relay's accepted socket, which is this
// process's) is reset before it is answered, whichever source the relay
// reads. Where the source lists no socket for a connection (an emulated
// /proc), nothing is known: the connection is let in and the login decides,
// and the step's own connections are never closed for it.
TEST(GitStallProxy, AConnectionIsTheStepsOnlyWhenItsPeerIsASocketOfThisProcess)
{
    kb::test::TempDir temp;
    const std::string empty = (temp.path() / "net").string();
    std::filesystem::create_directories(empty);
    for (const char* table : {"tcp", "tcp6"}) {
        std::ofstream(empty + "/" + table)
            << "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n";
    }
    constexpr int kTries = 100;
    struct Source {
        const char* name;
        GitRelayPeerSources sources;
        long spoofedAnswered; ///< of kTries
    };
    const Source sources[] = {
        {"the_kernels_lookup", {}, 0},
        {"the_kernels_tables", {false, "/proc/net"}, 0},
        {"tables_listing_no_socket", {false, empty}, kTries},
    };
    for (const Source& source : sources) {
        SCOPED_TRACE(source.name);
        auto wait = std::make_shared<GitNetworkWait>();
        GitStallProxy relay(wait, source.sources);
        ASSERT_TRUE(relay.running());
        QTcpServer remote;
        ASSERT_TRUE(remote.listen(QHostAddress::LocalHost, 0));
        relay.allow(QStringLiteral("127.0.0.1"), remote.serverPort());

        const SpoofArguments arguments{portOf(relay), kTries};
        OtherProcess spoofer(spoof, &arguments);
        ASSERT_TRUE(spoofer.started());
        const std::optional<ConnectionFigures> figures = spoofer.finish();
        ASSERT_TRUE(figures.has_value());
        EXPECT_EQ(figures->made, kTries);
        EXPECT_EQ(figures->answered, source.spoofedAnswered);
        EXPECT_EQ(relay.foreignConnectionsReset(), kTries - source.spoofedAnswered);

        RelayClient own(portOf(relay));
        const QByteArray authority = "127.0.0.1:" + QByteArray::number(remote.serverPort());
        EXPECT_EQ(own.ask(connectRequest(authority, basicLogin(relay.user() + ':' + relay.token()))),
                  "HTTP/1.1 200 Connection established");
        EXPECT_TRUE(remote.waitForNewConnection(10000));
    }
}

// Where no connection's maker can be told (the kernel's lookup denied and
// its tables listing no socket, as in some sandboxes), another process that
// holds as many silent connections as it may and reopens each one closed
// takes none of the places of the step's own: each of the step's CONNECTs
// is heard and gets its tunnel, as many as a step may open.
TEST(GitStallProxy, WhereNoMakerCanBeToldAFloodNeverTakesThePlacesOfTheStepsOwn)
{
    kb::test::TempDir temp;
    const std::string empty = (temp.path() / "net").string();
    std::filesystem::create_directories(empty);
    for (const char* table : {"tcp", "tcp6"}) {
        std::ofstream(empty + "/" + table)
            << "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n";
    }
    auto wait = std::make_shared<GitNetworkWait>();
    GitStallProxy relay(wait, GitRelayPeerSources{false, empty});
    ASSERT_TRUE(relay.running());
    QTcpServer remote;
    ASSERT_TRUE(remote.listen(QHostAddress::LocalHost, 0));
    relay.allow(QStringLiteral("127.0.0.1"), remote.serverPort());

    // Two processes: more silent connections than may wait at once.
    const FloodArguments arguments{portOf(relay), 64, 500000, 60};
    OtherProcess first(flood, &arguments);
    OtherProcess second(flood, &arguments);
    ASSERT_TRUE(first.started() && second.started());
    QThread::msleep(300);

    const QByteArray login = basicLogin(relay.user() + ':' + relay.token());
    const QByteArray authority = "127.0.0.1:" + QByteArray::number(remote.serverPort());
    for (int tunnel = 0; tunnel < GitStallProxy::kMaxTunnels; ++tunnel) {
        SCOPED_TRACE(tunnel);
        RelayClient own(portOf(relay));
        EXPECT_EQ(own.ask(connectRequest(authority, login)), "HTTP/1.1 200 Connection established");
        ASSERT_TRUE(remote.waitForNewConnection(10000));
        delete remote.nextPendingConnection();
    }
    EXPECT_FALSE(relay.upstreamError().has_value()) << relay.upstreamError()->toStdString();

    for (OtherProcess* other : {&first, &second}) {
        const std::optional<ConnectionFigures> figures = other->finish();
        ASSERT_TRUE(figures.has_value());
        EXPECT_EQ(figures->answered, 0) << "a silent connection is never answered";
        EXPECT_GE(figures->made, 64);
    }
    EXPECT_EQ(relay.foreignConnectionsReset(), 0) << "nothing could be told";
}

// Another process holding 20 connections to the relay and reopening each as
// soon as it is reset: the step's own tunnel is still served, the bytes it
// counts are exactly those that passed, and once the server falls silent
// the watchdog gives the step up on time, saying how long it really was
// silent (the limits are shortened: notice 1 s, then 1 s more).
TEST(GitStallProxy, AFloodFromAnotherProcessNeitherHoldsTheStepNorBlursItsFigures)
{
    auto wait = std::make_shared<GitNetworkWait>(GitWaitLimits{1s, 1s, 1, 60s});
    GitStallProxy relay(wait);
    ASSERT_TRUE(relay.running());
    QTcpServer remote;
    ASSERT_TRUE(remote.listen(QHostAddress::LocalHost, 0));
    relay.allow(QStringLiteral("127.0.0.1"), remote.serverPort());
    const FloodArguments arguments{portOf(relay), 20, 500000, 60};
    OtherProcess flooder(flood, &arguments);
    ASSERT_TRUE(flooder.started());

    RelayClient own(portOf(relay));
    const QByteArray authority = "127.0.0.1:" + QByteArray::number(remote.serverPort());
    ASSERT_EQ(own.ask(connectRequest(authority, basicLogin(relay.user() + ':' + relay.token()))),
              "HTTP/1.1 200 Connection established");
    ASSERT_TRUE(remote.waitForNewConnection(10000));
    QTcpSocket* server = remote.nextPendingConnection();
    const QByteArray down(128 * 1024, 'd');
    const QByteArray up(16 * 1024, 'u');
    server->write(down);
    while (server->bytesToWrite() > 0 && server->waitForBytesWritten(10000)) { }
    own.socket().write(up);
    while (own.socket().bytesToWrite() > 0 && own.socket().waitForBytesWritten(10000)) { }
    EXPECT_EQ(readExactly(own.socket(), down.size()), down);
    EXPECT_EQ(readExactly(*server, up.size()), up);
    // The relay counts what it passed just after passing it.
    EXPECT_TRUE(kb::test::spinUntil([&] { return wait->received() == down.size() && wait->sent() == up.size(); }))
        << wait->received() << " received, " << wait->sent() << " sent";

    QElapsedTimer silent;
    silent.start();
    ASSERT_TRUE(kb::test::spinUntil([&] { return wait->ended() != GitNetworkWait::End::none; }, 20000));
    const qint64 tookMs = silent.elapsed();
    EXPECT_EQ(wait->ended(), GitNetworkWait::End::gaveUp);
    EXPECT_EQ(
        wait->endText(),
        QStringLiteral("No answer from the Subsurface server for 2 s; the attempt was stopped. Try again later."));
    EXPECT_LT(tookMs, 3500) << "given up past the rule";
    // The library's connection is cut: its blocked read returns.
    EXPECT_TRUE(own.socket().waitForDisconnected(10000) || own.socket().state() == QAbstractSocket::UnconnectedState);

    const std::optional<ConnectionFigures> figures = flooder.finish();
    ASSERT_TRUE(figures.has_value());
    EXPECT_GT(figures->cut, 20) << "the flood's connections are reset as they come";
    EXPECT_EQ(figures->answered, 0) << "the flood is never answered";
    EXPECT_GT(relay.foreignConnectionsReset(), 20);
}

class FixedCredentials : public SubsurfaceCredentialsSource {
public:
    explicit FixedCredentials(QString email = QStringLiteral("diver@example.invalid"),
                              QString password = QStringLiteral("secret"))
        : m_credentials{std::move(email), std::move(password)}
    {
    }
    QCoro::Task<std::optional<SubsurfaceCredentials>> read() override { co_return m_credentials; }

private:
    SubsurfaceCredentials m_credentials;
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

/// The loopback HTTPS git server, started and trusted by the library; why
/// not, or empty.
QString startTrusted(kb::test::GitHttpsServer& server)
{
    const QString problem = server.start();
    if (!problem.isEmpty())
        return problem;
    const std::optional<std::string> untrusted =
        kb::platform::configureGitSslCerts({server.certificate().toStdString()});
    return untrusted ? QString::fromStdString(*untrusted) : QString();
}

SubsurfaceRepo cloneOf(const kb::test::GitHttpsServer& server, const QString& name, const kb::test::TempDir& temp)
{
    return SubsurfaceRepo(
        QString::fromStdString((temp.path() / "clone").string()), server.urlFor(name), QStringLiteral("Selkar"),
        QStringLiteral("no-reply@keelbright.invalid"),
        std::make_shared<FixedCredentials>(kb::test::GitHttpsServer::kUser, kb::test::GitHttpsServer::kPassword));
}

// A first clone through the relay while another process floods it with
// connections: the clone's tunnels are served and the clone lands whole,
// under the application's own limits. The server reports progress alone
// for a few seconds before its pack, so the flood runs through the step.
TEST(GitStallProxy, ACloneGoesThroughWhileAnotherProcessFloodsTheRelay)
{
    kb::test::GitHttpsServer server;
    const QString problem = startTrusted(server);
    ASSERT_TRUE(problem.isEmpty()) << problem.toStdString();
    // 384 KB that do not compress: many reads of the relay's.
    QString big;
    std::uint32_t state = 12345;
    for (int line = 0; line < 6144; ++line) {
        for (int word = 0; word < 8; ++word) {
            state = state * 1664525U + 1013904223U;
            big += QStringLiteral("%1").arg(state, 8, 16, QLatin1Char('0'));
        }
        big += QLatin1Char('\n');
    }
    const QString name = QStringLiteral("flooded");
    server.createSeeded(name, {{QStringLiteral("big.txt"), big}});
    server.reportProgressBeforeEachPack(name, 12);

    kb::test::TempDir temp;
    GitNetworkWatch watch;
    SubsurfaceRepo repo = cloneOf(server, name, temp);
    repo.setNetworkWatch(&watch);
    std::optional<QString> ended;
    auto cloning = cloneInBackground(&repo, &ended);
    quint16 relayPort = 0;
    ASSERT_TRUE(kb::test::spinUntil(
        [&] {
            for (const auto& step : watch.running())
                relayPort = std::max(relayPort, step->relayPort());
            return relayPort != 0 || ended.has_value();
        },
        30000));
    ASSERT_NE(relayPort, 0) << "the clone ended before its relay was seen: " << ended->toStdString();

    const FloodArguments arguments{relayPort, 20, 500000, 90};
    OtherProcess flooder(flood, &arguments);
    ASSERT_TRUE(flooder.started());
    ASSERT_TRUE(kb::test::spinUntil([&] { return ended.has_value(); }, 90000)) << watch.stallText().toStdString();
    const std::optional<ConnectionFigures> figures = flooder.finish();

    EXPECT_EQ(ended->toStdString(), "<no failure>");
    QFile cloned(repo.localDir() + QStringLiteral("/big.txt"));
    ASSERT_TRUE(cloned.open(QIODevice::ReadOnly));
    EXPECT_TRUE(cloned.readAll() == big.toUtf8()) << "the clone landed whole";
    ASSERT_TRUE(figures.has_value());
    EXPECT_GT(figures->cut, 20) << "the flood reached the relay while the clone ran";
    EXPECT_EQ(figures->answered, 0);
}

// A server whose count keeps rising but that never sends its pack is given
// up once the progress ceiling has passed under the floor, and the failure
// says so with true figures. (The ceiling is shortened to 2 s and the
// window lengthened so that only the ceiling can end the step; the server
// counts for 10 s.)
TEST(GitStallProxy, AServerThatOnlyCountsIsGivenUpAtTheProgressCeilingSayingSo)
{
    kb::test::GitHttpsServer server;
    const QString problem = startTrusted(server);
    ASSERT_TRUE(problem.isEmpty()) << problem.toStdString();
    const QString name = QStringLiteral("counting");
    server.createSeeded(name, {{QStringLiteral("a.txt"), QStringLiteral("one\n")}});
    server.reportProgressBeforeEachPack(name, 40);

    kb::test::TempDir temp;
    GitNetworkWatch watch(GitWaitLimits{30s, 60s, 1024, 60s, 2s});
    SubsurfaceRepo repo = cloneOf(server, name, temp);
    repo.setNetworkWatch(&watch);
    std::optional<QString> ended;
    QElapsedTimer clock;
    clock.start();
    auto cloning = cloneInBackground(&repo, &ended);
    ASSERT_TRUE(kb::test::spinUntil([&] { return ended.has_value(); }, 60000));
    const qint64 tookMs = clock.elapsed();
    const QRegularExpression said(QStringLiteral(
        "^GitNoAnswerException: Receiving( slowly)?: [0-9.]+ K?B in [0-9]+ s, under 1 KB/s for ([0-9]+) s with only "
        "the server's progress reports; the attempt was stopped\\. Try again later\\.$"));
    const QRegularExpressionMatch match = said.match(*ended);
    ASSERT_TRUE(match.hasMatch()) << ended->toStdString();
    EXPECT_GE(match.captured(2).toInt(), 2);
    EXPECT_LT(tookMs, 10000) << "given up before the server stopped counting";
    EXPECT_FALSE(repo.isAlreadyCloned());
}

} // namespace

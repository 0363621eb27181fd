#include "sync/subsurface_git/repo/git_stall_proxy.h"

#include "util/debug_log.h"
#include "util/unique_fd.h"

#include <QRandomGenerator>

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <list>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace kb::subsurface {
namespace {

constexpr std::size_t kBufferLimit = 256 * 1024;
constexpr std::size_t kRequestLimit = 16 * 1024;
constexpr int kPollMs = 100;
/// This process's connections that have not asked for a tunnel yet (or
/// were refused and are draining): beyond these, a new one is closed at
/// once. Other processes' connections are never pending (see accept()).
constexpr std::size_t kMaxPending = 16;
constexpr const char* kUser = "keelbright";
/// How long a connection may take to ask for its tunnel, and how long a
/// refused one is given to read the refusal.
constexpr std::chrono::seconds kPendingLimit{10};
constexpr std::chrono::seconds kRefusedLimit{2};

/// An address the server's name resolved to.
struct UpstreamAddress {
    sockaddr_storage address;
    socklen_t length;
};

/// One connection of the library, relayed to the server.
struct Tunnel {
    enum class State { request, connecting, open, draining };
    State state = State::request;
    util::UniqueFd client;
    util::UniqueFd upstream;
    std::string request;
    std::string toUpstream;
    std::string toClient;
    std::vector<UpstreamAddress> addresses; ///< left to try
    QString target;
    bool clientEof = false;
    bool upstreamEof = false;
    bool clientShut = false;
    bool shutClientWhenFlushed = false;
    bool done = false;
    /// For a connection that has not got a tunnel (still asking, or
    /// refused): when it is closed whatever it does, so that connections
    /// held open by another process never crowd out the library's own.
    std::optional<std::chrono::steady_clock::time_point> deadline;
};

/// The inode of the TCP socket whose own end is `port` and whose peer's is
/// `peerPort`, from the kernel's table of one address family ("tcp" or
/// "tcp6" under /proc/net); 0 when the table has none (a socket already
/// closed has no inode), none when the table cannot be read.
std::optional<unsigned long> socketInode(const char* table, unsigned port, unsigned peerPort)
{
    std::ifstream file(std::string("/proc/net/") + table);
    if (!file)
        return std::nullopt;
    const auto portOf = [](std::string_view address) -> std::optional<unsigned> {
        const std::size_t colon = address.rfind(':');
        unsigned value = 0;
        if (colon == std::string_view::npos ||
            std::from_chars(address.data() + colon + 1, address.data() + address.size(), value, 16).ec != std::errc())
            return std::nullopt;
        return value;
    };
    std::string line;
    std::getline(file, line); // the column heads
    while (std::getline(file, line)) {
        // "sl local_address rem_address st tx:rx tr:when retrnsmt uid timeout inode …"
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
        if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode))
            continue;
        if (portOf(local) != port || portOf(remote) != peerPort)
            continue;
        unsigned long value = 0;
        if (std::from_chars(inode.data(), inode.data() + inode.size(), value).ec != std::errc())
            return 0;
        return value;
    }
    return 0;
}

/// Whether the loopback connection `fd` the relay accepted was made by this
/// process: the peer's socket, found in the kernel's table, is one of this
/// process's own descriptors. None when the tables cannot be read.
std::optional<bool> madeByThisProcess(int fd)
{
    sockaddr_in own{};
    sockaddr_in peer{};
    socklen_t ownLength = sizeof own;
    socklen_t peerLength = sizeof peer;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&own), &ownLength) != 0 ||
        ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerLength) != 0)
        return false; // gone already
    // The peer's socket: its own end is the peer's port, its peer ours. A
    // client of either address family may reach the relay's IPv4 port.
    const unsigned peerPort = ntohs(peer.sin_port);
    const unsigned ownPort = ntohs(own.sin_port);
    std::optional<unsigned long> inode = socketInode("tcp", peerPort, ownPort);
    if (!inode)
        return std::nullopt;
    if (*inode == 0)
        inode = socketInode("tcp6", peerPort, ownPort).value_or(0);
    if (*inode == 0)
        return false;
    const std::string wanted = "socket:[" + std::to_string(*inode) + "]";
    DIR* descriptors = ::opendir("/proc/self/fd");
    if (!descriptors)
        return std::nullopt;
    bool found = false;
    while (const dirent* entry = ::readdir(descriptors)) {
        char target[64];
        const ssize_t length = ::readlinkat(::dirfd(descriptors), entry->d_name, target, sizeof target);
        if (length > 0 && std::string_view(target, static_cast<std::size_t>(length)) == wanted) {
            found = true;
            break;
        }
    }
    ::closedir(descriptors);
    return found;
}

} // namespace

struct GitStallProxy::Impl {
    std::shared_ptr<GitNetworkWait> wait;
    QByteArray token;
    mutable std::mutex targetMutex;
    std::optional<std::pair<QString, quint16>> target;
    int tunnelsOpened = 0;
    util::UniqueFd listener;
    util::UniqueFd wake;
    quint16 port = 0;
    std::atomic<bool> stop{false};
    std::thread thread;
    mutable std::mutex errorMutex;
    std::optional<QString> upstreamError;
    std::list<Tunnel> tunnels;
    bool cut = false;

    void run();
    void accept();
    void readRequest(Tunnel& tunnel);
    void connectNext(Tunnel& tunnel);
    void finishConnect(Tunnel& tunnel);
    void refuse(Tunnel& tunnel, const char* status, const char* headers = "");
    [[nodiscard]] bool loggedIn(const std::string& head) const;
    [[nodiscard]] bool allowed(const QString& host, const QString& port) const;
    void cutAll();
    void setError(const QString& text)
    {
        const std::lock_guard lock(errorMutex);
        upstreamError = text;
    }
};

GitStallProxy::GitStallProxy(std::shared_ptr<GitNetworkWait> wait)
    : d(std::make_unique<Impl>())
{
    d->wait = std::move(wait);
    // 128 random bits from the system's generator, as hex: a login no other
    // process can guess.
    quint32 random[4];
    QRandomGenerator::system()->fillRange(random);
    d->token = QByteArray(reinterpret_cast<const char*>(random), sizeof random).toHex();
    d->listener.reset(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    d->wake.reset(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (!d->listener.valid() || !d->wake.valid() ||
        ::bind(d->listener.get(), reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(d->listener.get(), 16) != 0 ||
        ::getsockname(d->listener.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        util::debugLog(std::string("git relay: cannot open a loopback port: ") + std::strerror(errno));
        d->listener.reset();
        d->wake.reset();
        return;
    }
    d->port = ntohs(address.sin_port);
    Impl* impl = d.get();
    d->wait->setWaker([impl] {
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto written = ::write(impl->wake.get(), &one, sizeof one);
    });
    d->thread = std::thread([impl] { impl->run(); });
}

GitStallProxy::~GitStallProxy()
{
    if (d->thread.joinable()) {
        d->wait->setWaker({});
        d->stop = true;
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto written = ::write(d->wake.get(), &one, sizeof one);
        d->thread.join();
    }
    // The descriptors close with d, once the thread that used them is gone.
}

bool GitStallProxy::running() const { return d->thread.joinable(); }

QByteArray GitStallProxy::url() const { return "http://127.0.0.1:" + QByteArray::number(d->port); }

QByteArray GitStallProxy::user() const { return kUser; }

QByteArray GitStallProxy::token() const { return d->token; }

void GitStallProxy::allow(const QString& host, quint16 port)
{
    const std::lock_guard lock(d->targetMutex);
    d->target = std::make_pair(host, port);
}

std::optional<QString> GitStallProxy::upstreamError() const
{
    const std::lock_guard lock(d->errorMutex);
    return d->upstreamError;
}

void GitStallProxy::Impl::run()
{
    std::vector<pollfd> fds;
    std::vector<std::pair<Tunnel*, bool>> owners; // the tunnel of each entry, and whether it is the client side
    while (!stop) {
        if (!cut)
            wait->check();
        if (!cut && wait->ended() != GitNetworkWait::End::none)
            cutAll();

        fds.clear();
        owners.clear();
        fds.push_back({wake.get(), POLLIN, 0});
        owners.emplace_back(nullptr, false);
        if (listener.valid()) {
            fds.push_back({listener.get(), POLLIN, 0});
            owners.emplace_back(nullptr, true);
        }
        for (Tunnel& tunnel : tunnels) {
            short clientEvents = 0;
            short upstreamEvents = 0;
            switch (tunnel.state) {
            case Tunnel::State::request:
                clientEvents = POLLIN;
                break;
            case Tunnel::State::connecting:
                upstreamEvents = POLLOUT;
                break;
            case Tunnel::State::open:
                if (!tunnel.clientEof && tunnel.toUpstream.size() < kBufferLimit)
                    clientEvents |= POLLIN;
                if (!tunnel.toClient.empty())
                    clientEvents |= POLLOUT;
                if (!tunnel.upstreamEof && tunnel.toClient.size() < kBufferLimit)
                    upstreamEvents |= POLLIN;
                if (!tunnel.toUpstream.empty())
                    upstreamEvents |= POLLOUT;
                break;
            case Tunnel::State::draining:
                clientEvents = POLLIN;
                if (!tunnel.toClient.empty())
                    clientEvents |= POLLOUT;
                break;
            }
            if (clientEvents && tunnel.client.valid()) {
                fds.push_back({tunnel.client.get(), clientEvents, 0});
                owners.emplace_back(&tunnel, true);
            }
            if (upstreamEvents && tunnel.upstream.valid()) {
                fds.push_back({tunnel.upstream.get(), upstreamEvents, 0});
                owners.emplace_back(&tunnel, false);
            }
        }
        if (::poll(fds.data(), fds.size(), kPollMs) < 0 && errno != EINTR)
            break;

        for (std::size_t i = 0; i < fds.size(); ++i) {
            const short events = fds[i].revents;
            if (!events)
                continue;
            auto [tunnel, clientSide] = owners[i];
            if (!tunnel) {
                if (clientSide)
                    accept();
                else {
                    std::uint64_t count = 0;
                    [[maybe_unused]] const auto read = ::read(wake.get(), &count, sizeof count);
                }
                continue;
            }
            char buffer[16 * 1024];
            if (clientSide) {
                if (events & POLLOUT) {
                    const ssize_t sent = ::send(tunnel->client.get(), tunnel->toClient.data(), tunnel->toClient.size(), MSG_NOSIGNAL);
                    if (sent > 0) {
                        tunnel->toClient.erase(0, static_cast<std::size_t>(sent));
                    } else if (sent < 0 && errno != EAGAIN && errno != EINTR) {
                        tunnel->done = true;
                        continue;
                    }
                }
                if (events & (POLLIN | POLLHUP | POLLERR)) {
                    if (tunnel->state == Tunnel::State::request) {
                        readRequest(*tunnel);
                        continue;
                    }
                    const ssize_t got = ::recv(tunnel->client.get(), buffer, sizeof buffer, 0);
                    if (got > 0) {
                        if (tunnel->state == Tunnel::State::open)
                            tunnel->toUpstream.append(buffer, static_cast<std::size_t>(got));
                    } else if (got == 0 || (errno != EAGAIN && errno != EINTR)) {
                        tunnel->clientEof = true;
                        if (tunnel->state == Tunnel::State::draining)
                            tunnel->done = true;
                    }
                }
            } else if (tunnel->state == Tunnel::State::connecting) {
                finishConnect(*tunnel);
            } else {
                if (events & POLLOUT) {
                    const ssize_t sent =
                        ::send(tunnel->upstream.get(), tunnel->toUpstream.data(), tunnel->toUpstream.size(), MSG_NOSIGNAL);
                    if (sent > 0) {
                        tunnel->toUpstream.erase(0, static_cast<std::size_t>(sent));
                        wait->noteTransfer(0, sent);
                    } else if (sent < 0 && errno != EAGAIN && errno != EINTR) {
                        tunnel->upstreamEof = true;
                    }
                }
                if (events & (POLLIN | POLLHUP | POLLERR)) {
                    const ssize_t got = ::recv(tunnel->upstream.get(), buffer, sizeof buffer, 0);
                    if (got > 0) {
                        tunnel->toClient.append(buffer, static_cast<std::size_t>(got));
                        wait->noteTransfer(got, 0);
                    } else if (got == 0 || (errno != EAGAIN && errno != EINTR)) {
                        tunnel->upstreamEof = true;
                    }
                }
            }
        }

        for (Tunnel& tunnel : tunnels) {
            if (tunnel.state == Tunnel::State::open) {
                // The library's end closed: the server's side is told so.
                if (tunnel.clientEof && tunnel.toUpstream.empty() && tunnel.upstream.valid())
                    ::shutdown(tunnel.upstream.get(), SHUT_WR);
                // The server's end closed: once its last bytes are passed on,
                // the library reads the end, and what it writes is dropped.
                if (tunnel.upstreamEof) {
                    tunnel.upstream.reset();
                    tunnel.toUpstream.clear();
                    tunnel.state = Tunnel::State::draining;
                    tunnel.shutClientWhenFlushed = true;
                }
            }
            if (tunnel.shutClientWhenFlushed && tunnel.toClient.empty() && !tunnel.clientShut && tunnel.client.valid()) {
                ::shutdown(tunnel.client.get(), SHUT_WR);
                tunnel.clientShut = true;
            }
            if (tunnel.state == Tunnel::State::draining && tunnel.clientEof)
                tunnel.done = true;
        }
        // A finished tunnel's descriptors close as it goes.
        const auto now = std::chrono::steady_clock::now();
        tunnels.remove_if([now](const Tunnel& tunnel) { return tunnel.done || (tunnel.deadline && now >= *tunnel.deadline); });
    }
}

void GitStallProxy::Impl::accept()
{
    while (true) {
        const int client = ::accept4(listener.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (client < 0)
            return;
        // Only this process's git library has any business here: another
        // process's connection is closed before it can wait among the
        // pending ones, so idle connections held open elsewhere never crowd
        // out the library's own. Where the kernel's tables cannot be read,
        // every connection is let in and the login decides, as ever.
        if (madeByThisProcess(client) == false) {
            ::close(client);
            continue;
        }
        const auto pending = std::count_if(tunnels.begin(), tunnels.end(), [](const Tunnel& tunnel) {
            return tunnel.state == Tunnel::State::request || tunnel.state == Tunnel::State::draining;
        });
        if (static_cast<std::size_t>(pending) >= kMaxPending) {
            ::close(client);
            continue;
        }
        Tunnel& tunnel = tunnels.emplace_back();
        tunnel.client.reset(client);
        tunnel.deadline = std::chrono::steady_clock::now() + kPendingLimit;
    }
}

void GitStallProxy::Impl::readRequest(Tunnel& tunnel)
{
    char buffer[4096];
    const ssize_t got = ::recv(tunnel.client.get(), buffer, sizeof buffer, 0);
    if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR)) {
        tunnel.done = true;
        return;
    }
    if (got < 0)
        return;
    tunnel.request.append(buffer, static_cast<std::size_t>(got));
    const std::size_t headerEnd = tunnel.request.find("\r\n\r\n");
    if (headerEnd == std::string::npos) {
        if (tunnel.request.size() > kRequestLimit)
            refuse(tunnel, "431 Request Header Fields Too Large");
        return;
    }
    // "CONNECT host:port HTTP/1.1"; the library asks nothing else of a proxy
    // for an https remote.
    const std::string line = tunnel.request.substr(0, tunnel.request.find("\r\n"));
    const std::size_t firstSpace = line.find(' ');
    const std::size_t secondSpace = line.find(' ', firstSpace + 1);
    if (line.rfind("CONNECT ", 0) != 0 || secondSpace == std::string::npos) {
        refuse(tunnel, "501 Not Implemented");
        return;
    }
    // The step's own login first: without it the request is some other
    // process's, and it learns nothing more than that a login is wanted.
    if (!loggedIn(tunnel.request.substr(0, headerEnd))) {
        refuse(tunnel, "407 Proxy Authentication Required", "Proxy-Authenticate: Basic realm=\"git relay\"\r\n");
        return;
    }
    const std::string authority = line.substr(firstSpace + 1, secondSpace - firstSpace - 1);
    const std::size_t colon = authority.rfind(':');
    if (colon == std::string::npos || colon + 1 == authority.size()) {
        refuse(tunnel, "400 Bad Request");
        return;
    }
    std::string host = authority.substr(0, colon);
    const std::string port = authority.substr(colon + 1);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    const QString asked = QString::fromStdString(authority);
    if (!allowed(QString::fromStdString(host), QString::fromStdString(port))) {
        // The library asked for another server (a redirect): the step fails
        // saying so.
        setError(QStringLiteral("refused a connection to %1: only the remote's own server is reached").arg(asked));
        refuse(tunnel, "403 Forbidden");
        return;
    }
    if (tunnelsOpened >= GitStallProxy::kMaxTunnels) {
        setError(QStringLiteral("refused a connection to %1: more than %2 connections in one step")
                     .arg(asked)
                     .arg(GitStallProxy::kMaxTunnels));
        refuse(tunnel, "403 Forbidden");
        return;
    }
    ++tunnelsOpened;
    tunnel.deadline.reset();
    tunnel.target = QString::fromStdString(host);
    tunnel.toUpstream = tunnel.request.substr(headerEnd + 4);
    tunnel.request.clear();

    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const int resolved = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &found);
    if (resolved != 0) {
        setError(QStringLiteral("failed to resolve address for %1: %2")
                     .arg(tunnel.target, QString::fromLocal8Bit(::gai_strerror(resolved))));
        refuse(tunnel, "502 Bad Gateway");
        return;
    }
    for (const addrinfo* entry = found; entry; entry = entry->ai_next) {
        UpstreamAddress address{};
        std::memcpy(&address.address, entry->ai_addr, entry->ai_addrlen);
        address.length = entry->ai_addrlen;
        tunnel.addresses.push_back(address);
    }
    ::freeaddrinfo(found);
    connectNext(tunnel);
}

void GitStallProxy::Impl::connectNext(Tunnel& tunnel)
{
    while (!tunnel.addresses.empty()) {
        const UpstreamAddress next = tunnel.addresses.front();
        tunnel.addresses.erase(tunnel.addresses.begin());
        tunnel.upstream.reset(::socket(next.address.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
        if (!tunnel.upstream.valid())
            continue;
        if (::connect(tunnel.upstream.get(), reinterpret_cast<const sockaddr*>(&next.address), next.length) == 0) {
            finishConnect(tunnel);
            return;
        }
        if (errno == EINPROGRESS) {
            tunnel.state = Tunnel::State::connecting;
            return;
        }
        setError(QStringLiteral("failed to connect to %1: %2").arg(tunnel.target, QString::fromLocal8Bit(std::strerror(errno))));
    }
    tunnel.upstream.reset();
    refuse(tunnel, "502 Bad Gateway");
}

void GitStallProxy::Impl::finishConnect(Tunnel& tunnel)
{
    int error = 0;
    socklen_t length = sizeof error;
    if (::getsockopt(tunnel.upstream.get(), SOL_SOCKET, SO_ERROR, &error, &length) != 0)
        error = errno;
    if (error != 0) {
        setError(QStringLiteral("failed to connect to %1: %2").arg(tunnel.target, QString::fromLocal8Bit(std::strerror(error))));
        connectNext(tunnel);
        return;
    }
    {
        const std::lock_guard lock(errorMutex);
        upstreamError.reset();
    }
    tunnel.state = Tunnel::State::open;
    tunnel.toClient += "HTTP/1.1 200 Connection established\r\n\r\n";
    wait->noteActivity();
}

bool GitStallProxy::Impl::loggedIn(const std::string& head) const
{
    const QByteArray expected = QByteArray(kUser) + ':' + token;
    bool found = false;
    // Header lines after the request line; the name in any letter case.
    for (const QByteArray& line : QByteArray::fromStdString(head).split('\n').mid(1)) {
        const QByteArray trimmed = line.trimmed();
        const qsizetype colon = trimmed.indexOf(':');
        if (colon < 0 || trimmed.left(colon).trimmed().toLower() != "proxy-authorization")
            continue;
        const QList<QByteArray> value = trimmed.mid(colon + 1).trimmed().split(' ');
        if (value.size() != 2 || value[0].toLower() != "basic")
            return false;
        const QByteArray given = QByteArray::fromBase64(value[1]);
        if (given.size() != expected.size())
            return false;
        // Every byte compared, so the time taken tells nothing of the token.
        unsigned char difference = 0;
        for (qsizetype i = 0; i < given.size(); ++i)
            difference |= static_cast<unsigned char>(given[i] ^ expected[i]);
        found = difference == 0;
    }
    return found;
}

bool GitStallProxy::Impl::allowed(const QString& host, const QString& port) const
{
    const std::lock_guard lock(targetMutex);
    bool numeric = false;
    const uint asked = port.toUInt(&numeric);
    return target && numeric && asked == target->second && host.compare(target->first, Qt::CaseInsensitive) == 0;
}

void GitStallProxy::Impl::refuse(Tunnel& tunnel, const char* status, const char* headers)
{
    tunnel.state = Tunnel::State::draining;
    tunnel.deadline = std::chrono::steady_clock::now() + kRefusedLimit;
    tunnel.toClient =
        std::string("HTTP/1.1 ") + status + "\r\n" + headers + "Content-Length: 0\r\nConnection: close\r\n\r\n";
    tunnel.shutClientWhenFlushed = true;
}

void GitStallProxy::Impl::cutAll()
{
    cut = true;
    // Nothing new gets through: a fresh connection of the library is refused.
    listener.reset();
    for (Tunnel& tunnel : tunnels) {
        tunnel.upstream.reset();
        tunnel.toUpstream.clear();
        tunnel.toClient.clear();
        tunnel.state = Tunnel::State::draining;
        tunnel.shutClientWhenFlushed = true;
    }
}

} // namespace kb::subsurface

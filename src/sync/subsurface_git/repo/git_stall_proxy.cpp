#include "sync/subsurface_git/repo/git_stall_proxy.h"

#include "platform/process_descriptors.h"
#include "util/debug_log.h"
#include "util/unique_fd.h"

#include <QRandomGenerator>

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_set>
#include <vector>

namespace kb::subsurface {
namespace {

constexpr std::size_t kBufferLimit = 256 * 1024;
constexpr std::size_t kRequestLimit = 16 * 1024;
constexpr int kPollMs = 100;
/// How often the watchdog judges the step.
constexpr std::chrono::milliseconds kWatchEvery{100};
/// Connections the kernel holds for the relay until it takes them: room for
/// the library's own among a flood's, which the relay resets a few a round.
constexpr int kBacklog = 128;
/// This process's connections that have not asked for a tunnel yet (or
/// were refused and are draining): beyond these, a new one is reset at
/// once. Other processes' connections are never pending (see accept()).
constexpr std::size_t kMaxPending = 16;
/// Connections whose maker cannot be told (the kernel's lookup denied and
/// its tables empty, as in some sandboxes) wait apart from those: a flood of
/// them never takes a slot of the step's own. When they are all taken, a new
/// one takes the place of the one that has waited longest (a refused one
/// first). The step's own asks for its tunnel as it connects, so it is heard
/// at once (see accept()), and even when it is not, many more connections
/// must come before it is the one that has waited longest.
constexpr std::size_t kMaxUntoldPending = 64;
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
    /// Known to be this process's (not merely let in for want of knowing).
    bool told = false;
    /// For a connection that has not got a tunnel (still asking, or
    /// refused): when it is closed whatever it does, so that connections
    /// held open by another process never crowd out the library's own.
    std::optional<std::chrono::steady_clock::time_point> deadline;
};

/// One end of a loopback TCP connection: the IPv4 address as it sits in
/// memory (network order) and the port.
struct Endpoint {
    std::uint32_t address = 0;
    std::uint16_t port = 0;
    bool operator==(const Endpoint&) const = default;
};

/// What a lookup learnt of the socket at the other end of a connection.
struct PeerSocket {
    enum class Kind {
        found, ///< the socket, with its inode
        notFound, ///< no such socket (gone, or the source lists none): tells nothing
        unavailable, ///< the source cannot be used
    };
    Kind kind = Kind::unavailable;
    unsigned long inode = 0;
    std::optional<uid_t> uid;

    static PeerSocket none(Kind kind) { return {kind, 0, std::nullopt}; }
};

/// Whether an IPv6 address (four words as they sit in memory) is the mapped
/// form of `address`, as a dual-stack socket reaching the IPv4 port shows it.
bool mapsTo(const std::uint32_t* words, std::uint32_t address)
{
    return words[0] == 0 && words[1] == 0 && words[2] == htonl(0xffff) && words[3] == address;
}

/// The kernel's own lookup of one TCP socket by its exact addresses and
/// ports (NETLINK_SOCK_DIAG): one question, one answer, however many sockets
/// the machine holds.
class SocketDiag {
public:
    SocketDiag()
        : m_fd(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG))
    {
    }

    /// The socket whose own end is `local` and whose peer is `remote`.
    PeerSocket find(Endpoint local, Endpoint remote)
    {
        if (!m_fd.valid())
            return {};
        struct {
            nlmsghdr header;
            inet_diag_req_v2 request;
        } message{};
        message.header.nlmsg_len = sizeof message;
        message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
        message.header.nlmsg_flags = NLM_F_REQUEST;
        message.header.nlmsg_seq = ++m_sequence;
        inet_diag_req_v2& request = message.request;
        request.sdiag_family = AF_INET;
        request.sdiag_protocol = IPPROTO_TCP;
        request.idiag_states = ~0U;
        request.id.idiag_sport = htons(local.port);
        request.id.idiag_dport = htons(remote.port);
        request.id.idiag_src[0] = local.address;
        request.id.idiag_dst[0] = remote.address;
        request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
        request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
        sockaddr_nl kernel{};
        kernel.nl_family = AF_NETLINK;
        if (::sendto(m_fd.get(), &message, sizeof message, 0, reinterpret_cast<const sockaddr*>(&kernel),
                     sizeof kernel) < 0)
            return {};
        // The kernel answers while it takes the question: the answer waits.
        alignas(nlmsghdr) char buffer[4096];
        while (true) {
            const ssize_t got = ::recv(m_fd.get(), buffer, sizeof buffer, MSG_DONTWAIT);
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                return {};
            int left = static_cast<int>(got);
            for (auto* header = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(header, left);
                 header = NLMSG_NEXT(header, left)) {
                if (header->nlmsg_seq != m_sequence)
                    continue; // an answer to an earlier question
                if (header->nlmsg_type == NLMSG_ERROR) {
                    const auto* error = static_cast<const nlmsgerr*>(NLMSG_DATA(header));
                    return PeerSocket::none(error->error == -ENOENT ? PeerSocket::Kind::notFound
                                                                    : PeerSocket::Kind::unavailable);
                }
                if (header->nlmsg_type != SOCK_DIAG_BY_FAMILY ||
                    header->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg)))
                    return {};
                const auto* found = static_cast<const inet_diag_msg*>(NLMSG_DATA(header));
                // The kernel falls back to a listening socket of the port
                // when no connection has these four: that is not the peer.
                const bool same = ntohs(found->id.idiag_sport) == local.port &&
                    ntohs(found->id.idiag_dport) == remote.port &&
                    (found->idiag_family == AF_INET6
                         ? mapsTo(found->id.idiag_src, local.address) && mapsTo(found->id.idiag_dst, remote.address)
                         : found->id.idiag_src[0] == local.address && found->id.idiag_dst[0] == remote.address);
                if (!same || found->idiag_inode == 0)
                    return PeerSocket::none(PeerSocket::Kind::notFound);
                return {PeerSocket::Kind::found, found->idiag_inode, found->idiag_uid};
            }
        }
    }

private:
    util::UniqueFd m_fd;
    std::uint32_t m_sequence = 0;
};

/// A hexadecimal field of the kernel's socket tables; none when it is not one.
std::optional<std::uint32_t> hexField(std::string_view text)
{
    std::uint32_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
    if (error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

/// Whether a table's "ADDRESS:PORT" field is `endpoint`. The address is
/// printed word by word as each word sits in memory: 8 digits in "tcp", 32
/// (a mapped IPv4 address) in "tcp6".
bool sameEndpoint(std::string_view field, Endpoint endpoint)
{
    const std::size_t colon = field.find(':');
    if (colon == std::string_view::npos || hexField(field.substr(colon + 1)) != endpoint.port)
        return false;
    const std::string_view address = field.substr(0, colon);
    if (address.size() == 8)
        return hexField(address) == endpoint.address;
    if (address.size() != 32)
        return false;
    std::uint32_t words[4];
    for (int i = 0; i < 4; ++i) {
        const std::optional<std::uint32_t> word = hexField(address.substr(static_cast<std::size_t>(i) * 8, 8));
        if (!word)
            return false;
        words[i] = *word;
    }
    return mapsTo(words, endpoint.address);
}

/// The same lookup in the kernel's socket tables, where the kernel's own
/// cannot be used: the row whose own end is `local` and whose peer is
/// `remote`, addresses and ports alike.
PeerSocket findInTables(const std::string& folder, Endpoint local, Endpoint remote)
{
    bool readable = false;
    for (const char* table : {"tcp", "tcp6"}) {
        std::ifstream file(folder + "/" + table);
        if (!file)
            continue;
        readable = true;
        std::string line;
        std::getline(file, line); // the column heads
        while (std::getline(file, line)) {
            // "sl local_address rem_address st tx:rx tr:when retrnsmt uid timeout inode …"
            std::string_view rest(line);
            std::string_view fields[10];
            int count = 0;
            while (count < 10) {
                const std::size_t start = rest.find_first_not_of(' ');
                if (start == std::string_view::npos)
                    break;
                rest.remove_prefix(start);
                const std::size_t length = std::min(rest.find(' '), rest.size());
                fields[count++] = rest.substr(0, length);
                rest.remove_prefix(length);
            }
            if (count < 10 || !sameEndpoint(fields[1], local) || !sameEndpoint(fields[2], remote))
                continue;
            unsigned long inode = 0;
            uid_t uid = 0;
            if (std::from_chars(fields[9].data(), fields[9].data() + fields[9].size(), inode).ec != std::errc() ||
                inode == 0)
                return PeerSocket::none(PeerSocket::Kind::notFound);
            if (std::from_chars(fields[7].data(), fields[7].data() + fields[7].size(), uid).ec != std::errc())
                return {PeerSocket::Kind::found, inode, std::nullopt};
            return {PeerSocket::Kind::found, inode, uid};
        }
    }
    return PeerSocket::none(readable ? PeerSocket::Kind::notFound : PeerSocket::Kind::unavailable);
}

/// The sockets this process holds, read from its descriptors when a
/// connection's peer is not among those read before.
class OwnSockets {
public:
    /// Whether the socket `inode` is one of this process's; none when the
    /// descriptors cannot be read. A socket the list made earlier does not
    /// hold is looked for again: the library may have opened it since, and
    /// taking it for another process's would cut the step's own connection.
    /// The relay accepts only a few connections a round, so a flood costs at
    /// most that many reads a round.
    std::optional<bool> holds(unsigned long inode)
    {
        if (m_inodes.contains(inode))
            return true;
        if (!read())
            return std::nullopt;
        return m_inodes.contains(inode);
    }

private:
    bool read()
    {
        const std::optional<std::vector<std::string>> targets = platform::descriptorTargets("/proc/self");
        if (!targets)
            return false;
        m_inodes.clear();
        constexpr std::string_view prefix = "socket:[";
        for (const std::string_view link : *targets) {
            if (!link.starts_with(prefix) || !link.ends_with(']'))
                continue;
            unsigned long inode = 0;
            if (std::from_chars(link.data() + prefix.size(), link.data() + link.size() - 1, inode).ec == std::errc())
                m_inodes.insert(inode);
        }
        return true;
    }

    std::unordered_set<unsigned long> m_inodes;
};

/// Closes a connection with a reset rather than a goodbye: a refused
/// connection leaves no waiting socket behind on this side, however many a
/// flood makes.
void reset(int fd)
{
    const linger now{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &now, sizeof now);
    ::close(fd);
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

    // Telling this process's connections from other processes'.
    GitRelayPeerSources sources;
    SocketDiag diag;
    bool diagWorks = false;
    OwnSockets ownSockets;
    std::atomic<std::int64_t> foreignReset{0};

    // The watchdog's thread.
    std::thread watchdog;
    std::mutex watchMutex;
    std::condition_variable watchWake;

    void run();
    void watch();
    void accept();
    enum class Maker { thisProcess, another, unknown };
    [[nodiscard]] Maker madeBy(int fd);
    template <typename Waiting>
    void dropLongestWaiting(Waiting waiting);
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

GitStallProxy::GitStallProxy(std::shared_ptr<GitNetworkWait> wait, GitRelayPeerSources sources)
    : d(std::make_unique<Impl>())
{
    d->wait = std::move(wait);
    d->sources = std::move(sources);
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
        ::listen(d->listener.get(), kBacklog) != 0 ||
        ::getsockname(d->listener.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        util::debugLog(std::string("git relay: cannot open a loopback port: ") + std::strerror(errno));
        d->listener.reset();
        d->wake.reset();
        return;
    }
    d->port = ntohs(address.sin_port);
    // The kernel's lookup is trusted only once it finds the relay's own
    // listening socket; else (an older kernel, a sandbox) the tables serve.
    if (d->sources.socketDiag) {
        struct stat own { };
        const PeerSocket listening = d->diag.find({address.sin_addr.s_addr, d->port}, {});
        d->diagWorks = ::fstat(d->listener.get(), &own) == 0 && listening.kind == PeerSocket::Kind::found &&
            listening.inode == own.st_ino;
        if (!d->diagWorks)
            util::debugLog("git relay: the kernel's socket lookup cannot be used; reading its socket tables");
    }
    d->wait->setRelayPort(d->port);
    Impl* impl = d.get();
    d->wait->setWaker([impl] {
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto written = ::write(impl->wake.get(), &one, sizeof one);
    });
    d->thread = std::thread([impl] { impl->run(); });
    d->watchdog = std::thread([impl] { impl->watch(); });
}

GitStallProxy::~GitStallProxy()
{
    if (d->thread.joinable()) {
        d->wait->setWaker({});
        {
            const std::lock_guard lock(d->watchMutex);
            d->stop = true;
        }
        d->watchWake.notify_all();
        d->watchdog.join();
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

std::int64_t GitStallProxy::foreignConnectionsReset() const { return d->foreignReset.load(); }

void GitStallProxy::Impl::watch()
{
    // The step is judged here, not on the relay's thread: however busy that
    // is (a flood of connections, a slow name lookup), a silent or crawling
    // step ends on time and its figures are the real ones.
    std::unique_lock lock(watchMutex);
    while (!stop) {
        watchWake.wait_for(lock, kWatchEvery);
        if (stop)
            break;
        lock.unlock();
        wait->check();
        lock.lock();
    }
}

void GitStallProxy::Impl::run()
{
    std::vector<pollfd> fds;
    std::vector<std::pair<Tunnel*, bool>> owners; // the tunnel of each entry, and whether it is the client side
    while (!stop) {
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
    // A few a round, then the tunnels are served: under a flood the backlog
    // is seldom empty, and the step's own bytes must keep moving.
    for (int taken = 0; taken < kAcceptsPerRound; ++taken) {
        const int client = ::accept4(listener.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (client < 0)
            return;
        // Only this process's git library has any business here: another
        // process's connection is reset before it can wait among the pending
        // ones. One that cannot be told is let in, and the login decides.
        const Maker maker = madeBy(client);
        if (maker == Maker::another) {
            // Counted before the reset, so that whoever sees the reset finds
            // it counted.
            ++foreignReset;
            reset(client);
            continue;
        }
        const bool told = maker == Maker::thisProcess;
        const auto waiting = [told](const Tunnel& tunnel) {
            return !tunnel.done && tunnel.told == told &&
                (tunnel.state == Tunnel::State::request || tunnel.state == Tunnel::State::draining);
        };
        const auto pending = static_cast<std::size_t>(std::count_if(tunnels.begin(), tunnels.end(), waiting));
        if (told && pending >= kMaxPending) {
            reset(client);
            continue;
        }
        if (!told && pending >= kMaxUntoldPending)
            dropLongestWaiting(waiting);
        Tunnel& tunnel = tunnels.emplace_back();
        tunnel.client.reset(client);
        tunnel.told = told;
        tunnel.deadline = std::chrono::steady_clock::now() + kPendingLimit;
        // Under a flood a connection waits in the kernel's queue, where the
        // library's request arrives before the relay takes it: heard now, it
        // leaves the pending ones at once.
        readRequest(tunnel);
    }
}

template <typename Waiting>
void GitStallProxy::Impl::dropLongestWaiting(Waiting waiting)
{
    // The list holds the connections in the order they came.
    auto chosen = std::find_if(tunnels.begin(), tunnels.end(), [&waiting](const Tunnel& tunnel) {
        return waiting(tunnel) && tunnel.state == Tunnel::State::draining;
    });
    if (chosen == tunnels.end())
        chosen = std::find_if(tunnels.begin(), tunnels.end(), waiting);
    if (chosen == tunnels.end())
        return;
    // Its descriptor goes now, its entry with the round's finished ones; a
    // readiness this round still reports for it finds no descriptor.
    reset(chosen->client.release());
    chosen->done = true;
}

GitStallProxy::Impl::Maker GitStallProxy::Impl::madeBy(int fd)
{
    sockaddr_in own{};
    sockaddr_in peer{};
    socklen_t ownLength = sizeof own;
    socklen_t peerLength = sizeof peer;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&own), &ownLength) != 0 ||
        ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerLength) != 0 || peer.sin_family != AF_INET)
        return Maker::unknown; // gone already: its first read ends it
    // The peer's socket: its own end is our peer, its peer our own end.
    const Endpoint peerEnd{peer.sin_addr.s_addr, ntohs(peer.sin_port)};
    const Endpoint ownEnd{own.sin_addr.s_addr, ntohs(own.sin_port)};
    PeerSocket found;
    if (diagWorks)
        found = diag.find(peerEnd, ownEnd);
    if (found.kind == PeerSocket::Kind::unavailable)
        found = findInTables(sources.procNet, peerEnd, ownEnd);
    if (found.kind != PeerSocket::Kind::found)
        return Maker::unknown;
    // Another user's socket is never ours; no descriptor need be read.
    if (found.uid && *found.uid != ::geteuid())
        return Maker::another;
    const std::optional<bool> ours = ownSockets.holds(found.inode);
    if (!ours)
        return Maker::unknown;
    return *ours ? Maker::thisProcess : Maker::another;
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

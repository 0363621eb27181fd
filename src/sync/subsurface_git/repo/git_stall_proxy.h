// A relay on loopback between libgit2 and the git server, for one network
// step: libgit2 reaches the server through it as through an HTTP proxy
// ("CONNECT host:port"), so TLS still runs end to end between the library
// and the server and the certificate is checked as before. The relay's own
// thread passes the bytes on and tells the step's GitNetworkWait each time
// some move; its watchdog, on a thread of its own, gives the step up once it
// has been silent or slow too long, so a step is judged on time whatever the
// relay's thread is doing. When the step ends (given up or cancelled) the
// relay cuts every connection: the library's blocked read then returns and
// the git call fails at once.
//
// It never closes the library's side of a connection while the library may
// still write to it (only half-closes it and reads on), so no write of the
// library meets a closed socket.
//
// The port is open to every process of the machine while the step runs, so
// the relay is no open proxy: a connection made by another process is reset
// at once, so that connections held open or reopened elsewhere never crowd
// out the library's own. The peer's socket is found by one exact lookup of
// its four addresses and ports in the kernel (sock_diag), or in the kernel's
// socket tables where that lookup is not to be had, and is this process's
// when one of its descriptors is that socket. A socket that cannot be found
// tells nothing: the connection is let in and the login decides. Every
// connection must log in with the step's own random token (HTTP Basic,
// Proxy-Authorization: only this process knows it, and hands it to the
// library through the proxy's credentials callback), may ask only for the
// step's own remote host and port, and the step gets at most the few tunnels
// its requests need. Anything else is refused and its bytes never count as
// the step's activity. A flood of connections cannot hold the relay: it
// takes a few new connections a round and then serves its tunnels.
#pragma once

#include "sync/subsurface_git/repo/git_network_wait.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace kb::subsurface {

/// Where the relay learns which process made a connection. The application
/// keeps the defaults; a test may stand in a table of its own or go without
/// the kernel's lookup.
struct GitRelayPeerSources {
    /// Ask the kernel for the peer's socket by its exact addresses and ports.
    bool socketDiag = true;
    /// The folder of the "tcp" and "tcp6" tables, read where the kernel's
    /// lookup cannot be used.
    std::string procNet = "/proc/net";
};

class GitStallProxy {
public:
    /// Tunnels one step may open: a smart-HTTP fetch or push makes two or
    /// three requests, a few more when the server closes its connections or
    /// asks for the credentials again.
    static constexpr int kMaxTunnels = 8;

    /// New connections taken in one round before the tunnels are served.
    static constexpr int kAcceptsPerRound = 8;

    explicit GitStallProxy(std::shared_ptr<GitNetworkWait> wait, GitRelayPeerSources sources = {});
    ~GitStallProxy();
    GitStallProxy(const GitStallProxy&) = delete;
    GitStallProxy& operator=(const GitStallProxy&) = delete;

    /// The one server this step reaches: the host as the remote's URL names
    /// it (brackets of an IPv6 address left out) and its port. Until it is
    /// set, every tunnel is refused.
    void allow(const QString& host, quint16 port);

    /// False when no loopback port could be opened; the step then goes to
    /// the server directly, without a time limit.
    [[nodiscard]] bool running() const;
    /// "http://127.0.0.1:<port>", for the library's proxy options.
    [[nodiscard]] QByteArray url() const;
    /// The user name and the step's random token the library logs in with.
    [[nodiscard]] QByteArray user() const;
    [[nodiscard]] QByteArray token() const;
    /// Why the last connection to the server could not be made ("failed to
    /// connect to <host>: <reason>"), or why the relay refused the library's
    /// own request; or none.
    [[nodiscard]] std::optional<QString> upstreamError() const;
    /// Connections reset because another process made them.
    [[nodiscard]] std::int64_t foreignConnectionsReset() const;

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

} // namespace kb::subsurface

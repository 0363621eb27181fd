// A relay on loopback between libgit2 and the git server, for one network
// step: libgit2 reaches the server through it as through an HTTP proxy
// ("CONNECT host:port"), so TLS still runs end to end between the library
// and the server and the certificate is checked as before. The relay's own
// thread passes the bytes on, tells the step's GitNetworkWait each time some
// move, gives the step up once it has been silent too long, and, when the
// step ends (given up or cancelled), cuts every connection: the library's
// blocked read then returns and the git call fails at once.
//
// It never closes the library's side of a connection while the library may
// still write to it (only half-closes it and reads on), so no write of the
// library meets a closed socket.
//
// The port is open to every process of the machine while the step runs, so
// the relay is no open proxy: a connection made by another process (as the
// kernel's socket tables tell) is closed at once, so that idle connections
// held open elsewhere never crowd out the library's own; and every
// connection must log in with the step's own random token (HTTP Basic,
// Proxy-Authorization: only this process knows it, and hands it to the
// library through the proxy's credentials callback), may ask only for the
// step's own remote host and port, and the step gets at most the few tunnels
// its requests need. Anything else is refused and its bytes never count as
// the step's activity.
#pragma once

#include "sync/subsurface_git/repo/git_network_wait.h"

#include <QByteArray>
#include <QString>

#include <memory>
#include <optional>

namespace kb::subsurface {

class GitStallProxy {
public:
    /// Tunnels one step may open: a smart-HTTP fetch or push makes two or
    /// three requests, a few more when the server closes its connections or
    /// asks for the credentials again.
    static constexpr int kMaxTunnels = 8;

    explicit GitStallProxy(std::shared_ptr<GitNetworkWait> wait);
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

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

} // namespace kb::subsurface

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
#pragma once

#include "sync/subsurface_git/repo/git_network_wait.h"

#include <QByteArray>
#include <QString>

#include <memory>
#include <optional>

namespace kb::subsurface {

class GitStallProxy {
public:
    explicit GitStallProxy(std::shared_ptr<GitNetworkWait> wait);
    ~GitStallProxy();
    GitStallProxy(const GitStallProxy&) = delete;
    GitStallProxy& operator=(const GitStallProxy&) = delete;

    /// False when no loopback port could be opened; the step then goes to
    /// the server directly, without a time limit.
    [[nodiscard]] bool running() const;
    /// "http://127.0.0.1:<port>", for the library's proxy options.
    [[nodiscard]] QByteArray url() const;
    /// Why the last connection to the server could not be made ("failed to
    /// connect to <host>: <reason>"), or none.
    [[nodiscard]] std::optional<QString> upstreamError() const;

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

} // namespace kb::subsurface

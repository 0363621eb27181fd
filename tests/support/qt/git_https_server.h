// A git server over HTTPS on a free loopback port for the tests and the
// benchmarks that reach a Subsurface repository over the network:
// lighttpd (mod_openssl, mod_auth with a plain user file, mod_cgi, mod_alias,
// mod_setenv) serving "/git/<name>" by git-http-backend with basic auth. Its
// self-signed certificate is made at start and names 127.0.0.1 both as an IP
// and as a DNS entry, since libgit2 over mbedTLS ignores IP entries; libgit2
// trusts it through the certificate locations. A second, unrelated
// certificate stands for an unknown authority. The server is stopped by its
// pid. Repositories are made, seeded and moved by git's command line. The
// server's git runs pack-objects through a hook of the fixture's (see
// reportProgressBeforeEachPack).
#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>

#include <memory>

#include "support/temp_dir.h"

namespace kb::test {

class GitHttpsServer {
public:
    static inline const QString kUser = QStringLiteral("diver+keel@example.com");
    static inline const QString kPassword = QStringLiteral("s3cret pass!");

    GitHttpsServer() = default;
    ~GitHttpsServer() { stop(); }
    GitHttpsServer(const GitHttpsServer&) = delete;
    GitHttpsServer& operator=(const GitHttpsServer&) = delete;

    /// Makes the certificates and starts lighttpd; the error text, or empty.
    QString start();
    /// Ends lighttpd by its pid and waits for it.
    void stop();

    [[nodiscard]] QString host() const { return QStringLiteral("127.0.0.1:%1").arg(m_port); }
    [[nodiscard]] QString urlFor(const QString& name) const
    {
        return QStringLiteral("https://%1/git/%2").arg(host(), name);
    }
    [[nodiscard]] QString certificate() const { return root() + QStringLiteral("/server.pem"); }
    [[nodiscard]] QString unknownCertificate() const { return root() + QStringLiteral("/unknown.pem"); }
    /// The bare repository behind "/git/<name>".
    [[nodiscard]] QString barePath(const QString& name) const { return root() + QStringLiteral("/repos/") + name; }
    /// The requests of the access log for "/git/<name>" that got `status`.
    [[nodiscard]] int requestsWithStatus(const QString& name, int status) const;

    /// A new empty bare repository behind "/git/<name>".
    void createBare(const QString& name) const;
    /// A bare repository whose master holds `files` (path → text), committed
    /// by "Other Diver".
    void createSeeded(const QString& name, const QList<std::pair<QString, QString>>& files) const;
    /// A pre-receive hook that declines every push to `name`.
    void declinePushes(const QString& name) const;
    /// Before each pack it serves of `name` over HTTPS, the server reports
    /// progress alone `reports` times, a quarter of a second apart ("Counting
    /// objects: 1", "Counting objects: 2", …), as a server preparing a large
    /// pack does.
    void reportProgressBeforeEachPack(const QString& name, int reports) const;
    /// A pre-receive hook that reports progress alone `reports` times, a
    /// quarter of a second apart, before it accepts a push to `name`, as a
    /// server checking a large push does.
    void reportProgressBeforeAcceptingPushes(const QString& name, int reports) const;
    /// Commits `files` on master of `name` from another clone and pushes it,
    /// forced when `force` (history rewritten under our feet).
    void commitElsewhere(const QString& name, const QList<std::pair<QString, QString>>& files,
                         bool force = false) const;
    /// The id master points at in the bare repository (empty when none).
    [[nodiscard]] QString remoteHead(const QString& name) const;

    /// Runs git with a private configuration; fails the test on an error.
    QString git(const QStringList& arguments, const QString& workdir = {}) const;

private:
    [[nodiscard]] QString root() const { return QString::fromStdString(m_dir->path().string()); }

    std::unique_ptr<TempDir> m_dir = std::make_unique<TempDir>();
    std::unique_ptr<QProcess> m_server;
    int m_port = 0;
};

} // namespace kb::test

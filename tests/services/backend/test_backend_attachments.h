// The test backend's attachment-signing service and object store.
//
// POST /sign-upload, /sign-download and /delete take the account's bearer
// token (checked against the accounts) and a JSON object, as the real
// service does. Object keys are "<user id>/<dive id>/<uuid>-<file name>";
// an account may sign downloads of and delete only keys under its own id.
//
// Signed addresses point at /objects/<key>?exp=<epoch s>&sig=<hex>, where
// sig is an HMAC-SHA256 under a secret made at start over the method, the
// key, the expiry and (for a PUT) the declared Content-Length, so an expired
// or altered address, or a body of another length, is refused with 403. A
// key with an empty, "." or ".." segment is refused with 400. Objects live
// on disk, one file per key named by the key's SHA-256.
//
// Lane switches (POST/PATCH under /admin/v1/lanes):
//   signer_status    answer every signer request with this status (0: off)
//   signer_body      the raw body of such answers; with status 200 (or no
//                    status) it replaces the whole answer, e.g. "[]"
//   signer_override  an object merged into each normal answer; a null member
//                    removes that member (e.g. {"expires_at": null})
//   url_lifetime_s   lifetime of signed addresses (default 600; negative
//                    signs addresses that have already expired)
#pragma once

#include "test_backend.h"

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QString>

#include <functional>
#include <optional>

namespace kb::testbackend {

class AttachmentService {
public:
    /// The user id of a valid access token, none otherwise.
    using UserOfToken = std::function<std::optional<QString>(const QByteArray& token)>;

    AttachmentService(QString objectsDir, UserOfToken userOf);

    /// Whether `path` (lane prefix removed) is one of this service's.
    [[nodiscard]] static bool handles(const QByteArray& path);

    /// `origin` is the scheme, host and port the request came in on.
    Response handle(const Request& request, const QString& laneName, const QByteArray& path, const QByteArray& query,
                    const QString& origin);

    /// Applies the switches present in `changes` to the lane.
    void configure(const QString& laneName, const QJsonObject& changes);

private:
    struct Switches {
        int signerStatus = 0;
        std::optional<QByteArray> signerBody;
        QJsonObject signerOverride;
        int urlLifetimeSeconds = 600;
    };

    Response sign(const Request& request, const Switches& switches, const QString& laneName, const QByteArray& path,
                  const QString& origin);
    Response object(const Request& request, const QByteArray& path, const QByteArray& query);
    [[nodiscard]] QByteArray signature(const QByteArray& method, const QString& key, const QByteArray& expiry,
                                       const QByteArray& length) const;
    [[nodiscard]] QString signedUrl(const QString& origin, const QString& laneName, const QByteArray& method,
                                    const QString& key, qint64 expiry, const QByteArray& length) const;
    [[nodiscard]] QString objectFile(const QString& key) const;

    QString m_objectsDir;
    UserOfToken m_userOf;
    QByteArray m_secret;
    QHash<QString, Switches> m_lanes;
};

} // namespace kb::testbackend

/*
 * Issues time-limited signed addresses for attachments and stores, returns and deletes the objects
 * behind them. A client first posts to a signing path with a bearer token; sign() checks the user,
 * builds or checks the object key and answers with an address. The client then calls that address
 * without a token, and object() recomputes the signature from the request itself. Both halves
 * share one per-instance secret and the mapping from key to file, so no record of issued addresses
 * is kept. Per-lane switches set through configure() alter the signing answers and the address
 * lifetime, not the object calls.
 */
#include "test_backend_attachments.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QMessageAuthenticationCode>
#include <QRandomGenerator>
#include <QSaveFile>
#include <QUrl>
#include <QUuid>

namespace kb::testbackend {
namespace {

// Inclusive upper bound for size_bytes in an upload request.
constexpr qint64 kMaxUploadBytes = 26'214'400;

Response json(int status, const QJsonObject& object)
{
    return {status, QJsonDocument(object).toJson(QJsonDocument::Compact)};
}

Response error(int status, const QString& message) { return json(status, {{"error", message}}); }

// Parts without a name or without "=" are dropped, and a repeated name keeps its last value.
// Splitting happens before decoding, so an encoded "&" or "=" stays inside its value.
QHash<QString, QString> queryValues(const QByteArray& query)
{
    QHash<QString, QString> values;
    for (const QByteArray& part : query.split('&')) {
        const qsizetype equals = part.indexOf('=');
        if (equals > 0)
            values.insert(QString::fromUtf8(QByteArray::fromPercentEncoding(part.left(equals))),
                          QString::fromUtf8(QByteArray::fromPercentEncoding(part.mid(equals + 1))));
    }
    return values;
}

// A key the store can hold: no empty, "." or ".." segment and no NUL.
bool usableKey(const QString& key)
{
    if (key.isEmpty() || key.contains(QChar(0)))
        return false;
    // The split keeps empty parts, so "/a", "a/" and "a//b" are all refused.
    for (const QString& segment : key.split(QLatin1Char('/')))
        if (segment.isEmpty() || segment == QLatin1String(".") || segment == QLatin1String(".."))
            return false;
    return true;
}

// The round trip through an integer drops any fraction: 3.5 becomes 3 and no longer compares
// equal, while 3.0 passes.
bool wholeNumber(const QJsonValue& value)
{
    return value.isDouble() && value.toDouble() == static_cast<double>(static_cast<qint64>(value.toDouble()));
}

} // namespace

AttachmentService::AttachmentService(QString objectsDir, UserOfToken userOf)
    : m_objectsDir(std::move(objectsDir))
    , m_userOf(std::move(userOf))
{
    QDir().mkpath(m_objectsDir);
    m_secret.resize(32);
    // Eight 32-bit values fill exactly the 32 bytes reserved above. The secret is new for each
    // instance, so addresses signed by an earlier one stop matching.
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(m_secret.data()), 8);
}

// Must have accepted a path before handle() gets it: sign() treats any path other than the two
// sign ones as a delete.
bool AttachmentService::handles(const QByteArray& path)
{
    return path == "/sign-upload" || path == "/sign-download" || path == "/delete" || path.startsWith("/objects/");
}

void AttachmentService::configure(const QString& laneName, const QJsonObject& changes)
{
    // Creates the lane with default switches on first use. Keys absent from the changes keep their
    // earlier setting.
    Switches& switches = m_lanes[laneName];
    if (changes.contains("signer_status"))
        switches.signerStatus = changes.value("signer_status").toInt();
    if (changes.contains("signer_body")) {
        const QJsonValue body = changes.value("signer_body");
        // A JSON null switches the canned body off again, whereas an empty string is kept as an
        // empty body.
        switches.signerBody = body.isNull() ? std::nullopt : std::optional(body.toString().toUtf8());
    }
    if (changes.contains("signer_override"))
        switches.signerOverride = changes.value("signer_override").toObject();
    if (changes.contains("url_lifetime_s"))
        switches.urlLifetimeSeconds = changes.value("url_lifetime_s").toInt();
}

Response AttachmentService::handle(const Request& request, const QString& laneName, const QByteArray& path,
                                   const QByteArray& query, const QString& origin)
{
    if (path.startsWith("/objects/"))
        return object(request, path, query);
    return sign(request, m_lanes.value(laneName), laneName, path, origin);
}

// The length is part of the message for uploads and empty for downloads. A PUT of key "u/d/f" with
// 10 bytes and expiry 1000 signs "PUT", "u/d/f", "1000" and "10", joined by newlines.
QByteArray AttachmentService::signature(const QByteArray& method, const QString& key, const QByteArray& expiry,
                                        const QByteArray& length) const
{
    const QByteArray message = method + '\n' + key.toUtf8() + '\n' + expiry + '\n' + length;
    return QMessageAuthenticationCode::hash(message, m_secret, QCryptographicHash::Sha256).toHex();
}

QString AttachmentService::signedUrl(const QString& origin, const QString& laneName, const QByteArray& method,
                                     const QString& key, qint64 expiry, const QByteArray& length) const
{
    const QByteArray exp = QByteArray::number(expiry);
    // The address keeps the lane prefix, so the object call goes through the same lane. The lane
    // is not part of the signature.
    const QString lanePrefix = laneName.isEmpty() ? QString() : QStringLiteral("/t/") + laneName;
    return origin + lanePrefix + QStringLiteral("/objects/") +
        QString::fromLatin1(QUrl::toPercentEncoding(key, "/")) + QStringLiteral("?exp=") + QString::fromLatin1(exp) +
        QStringLiteral("&sig=") + QString::fromLatin1(signature(method, key, exp, length));
}

QString AttachmentService::objectFile(const QString& key) const
{
    // Hashing gives a flat name of 64 hex digits, so slashes, odd characters and the length of a
    // key never reach the file system.
    return m_objectsDir + QLatin1Char('/') +
        QString::fromLatin1(QCryptographicHash::hash(key.toUtf8(), QCryptographicHash::Sha256).toHex());
}

Response AttachmentService::sign(const Request& request, const Switches& switches, const QString& laneName,
                                 const QByteArray& path, const QString& origin)
{
    if (request.method != "POST")
        return error(405, QStringLiteral("method not allowed"));
    const QByteArray authorization = request.headers.value("authorization");
    const std::optional<QString> user =
        authorization.startsWith("Bearer ") ? m_userOf(authorization.mid(7)) : std::optional<QString>();
    if (!user)
        return error(401, QStringLiteral("invalid or expired token"));
    // The switches come after the token check, so a bad token still gets 401. They come before the
    // body is read, so a forced answer signs and deletes nothing.
    if (switches.signerStatus != 0 && switches.signerStatus != 200)
        return {switches.signerStatus, switches.signerBody.value_or(R"({"error":"refused by switch"})")};
    if (switches.signerBody)
        return {200, *switches.signerBody};

    const QJsonDocument document = QJsonDocument::fromJson(request.body);
    if (!document.isObject())
        return error(400, QStringLiteral("expected a JSON object"));
    const QJsonObject body = document.object();
    // A negative lifetime yields an address that has already expired.
    const qint64 expiry = QDateTime::currentSecsSinceEpoch() + switches.urlLifetimeSeconds;
    QJsonObject answer;
    if (path == "/sign-upload") {
        const QJsonValue dive = body.value("dive_id");
        const QJsonValue size = body.value("size_bytes");
        if (!dive.isString() || !body.value("filename").isString() || !body.value("mime_type").isString() ||
            !wholeNumber(size))
            return error(400, QStringLiteral("dive_id, filename, mime_type and size_bytes are required"));
        const QString diveId = dive.toString();
        // usableKey() allows slashes between segments, but the dive id has to stay a single
        // segment of the key.
        if (!usableKey(diveId) || diveId.contains(QLatin1Char('/')) || diveId.contains(QLatin1Char('\\')))
            return error(400, QStringLiteral("bad dive_id"));
        const qint64 length = static_cast<qint64>(size.toDouble());
        if (length < 0 || length > kMaxUploadBytes)
            return error(400, QStringLiteral("size_bytes out of range"));
        QString name = body.value("filename").toString();
        // Keeps the name within the last segment: "a/b.jpg" becomes "a_b.jpg".
        name.replace(QLatin1Char('/'), QLatin1Char('_')).replace(QLatin1Char('\\'), QLatin1Char('_'));
        if (name.isEmpty())
            name = QStringLiteral("file");
        // The leading user id is what the download and delete branch checks for ownership. The
        // UUID keeps two uploads of the same file name apart.
        const QString key =
            *user + QLatin1Char('/') + diveId + QLatin1Char('/') + QUuid::createUuid().toString(QUuid::WithoutBraces) +
            QLatin1Char('-') + name;
        answer = {{"object_key", key},
                  {"upload_url", signedUrl(origin, laneName, "PUT", key, expiry, QByteArray::number(length))},
                  {"expires_at", expiry}};
    } else {
        // The slash after the user id matters: without it, user "ab" would match keys of user
        // "abc". Missing, malformed and foreign keys share one answer.
        const QString key = body.value("object_key").toString();
        if (!body.value("object_key").isString() || !usableKey(key) ||
            !key.startsWith(*user + QLatin1Char('/')))
            return error(403, QStringLiteral("not an object of this account"));
        if (path == "/sign-download") {
            answer = {{"download_url", signedUrl(origin, laneName, "GET", key, expiry, {})}, {"expires_at", expiry}};
        } else {
            // The result is ignored, so deleting an object that is not there also answers
            // "deleted".
            QFile::remove(objectFile(key));
            answer = {{"deleted", true}};
        }
    }
    // Applied last, after any delete has been carried out. A null removes a field, and any other
    // value replaces or adds it.
    for (auto it = switches.signerOverride.begin(); it != switches.signerOverride.end(); ++it) {
        if (it.value().isNull())
            answer.remove(it.key());
        else
            answer.insert(it.key(), it.value());
    }
    return json(200, answer);
}

Response AttachmentService::object(const Request& request, const QByteArray& path, const QByteArray& query)
{
    const QString key = QString::fromUtf8(QByteArray::fromPercentEncoding(path.mid(qstrlen("/objects/"))));
    if (!usableKey(key))
        return error(400, QStringLiteral("invalid object key"));
    // The signature is the only credential here, so a client that sends its token along is told
    // so.
    if (request.headers.contains("authorization"))
        return error(400, QStringLiteral("a signed address takes no Authorization header"));
    const QHash<QString, QString> values = queryValues(query);
    const QByteArray exp = values.value(QStringLiteral("exp")).toLatin1();
    const QByteArray sig = values.value(QStringLiteral("sig")).toLatin1();
    bool numeric = false;
    const qint64 expiry = exp.toLongLong(&numeric);
    if (!numeric || sig.isEmpty())
        return error(403, QStringLiteral("missing signature"));
    QByteArray expected;
    // The declared length goes into the signature: an address signed for 1000 bytes fails with 403
    // when Content-Length says 1001.
    if (request.method == "PUT")
        expected = signature("PUT", key, exp, request.headers.value("content-length", "0"));
    else if (request.method == "GET")
        expected = signature("GET", key, exp, {});
    else
        return error(405, QStringLiteral("method not allowed"));
    // Compared as digests of both, so the comparison's time says nothing of
    // where they differ.
    if (QMessageAuthenticationCode::hash(sig, m_secret, QCryptographicHash::Sha256) !=
        QMessageAuthenticationCode::hash(expected, m_secret, QCryptographicHash::Sha256))
        return error(403, QStringLiteral("signature does not match"));
    // Expiry is checked once the signature has shown that exp is the signed value. An expiry of
    // 1000 still works at second 1000 and fails at 1001.
    if (expiry < QDateTime::currentSecsSinceEpoch())
        return error(403, QStringLiteral("request has expired"));

    if (request.method == "PUT") {
        // The data reaches the final name only on commit, so a failed write leaves an earlier
        // object under this key intact.
        QSaveFile file(objectFile(key));
        if (!file.open(QIODevice::WriteOnly) || file.write(request.body) != request.body.size() || !file.commit())
            return error(500, QStringLiteral("storing the object failed"));
        return {200, {}};
    }
    QFile file(objectFile(key));
    if (!file.open(QIODevice::ReadOnly))
        return error(404, QStringLiteral("no such object"));
    return {200, file.readAll()};
}

} // namespace kb::testbackend

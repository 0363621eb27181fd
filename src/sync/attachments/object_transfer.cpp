/*
 * Moves object bytes over the shared network manager: putObject() sends a body held in memory
 * through ChunkedBody, getObjectToFile() streams an answer into a file. Both report through
 * TransferResult and keep two outcomes apart: an HTTP answer of whatever status, and a transport
 * error, whose text has the address stripped of its query. The HttpClient, and for a download the
 * file, must outlive the awaited task.
 */
#include "sync/attachments/object_transfer.h"

#include <QCoro/QCoroNetworkReply>
#include <QFile>
#include <QMetaEnum>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>

#include <algorithm>
#include <cstring>

#include "sync/cloud/http_client.h"

namespace kb::attachments {
namespace {

constexpr qsizetype kErrorBodyLimit = 1024 * 1024;

QNetworkRequest transferRequest(cloud::HttpClient& http, const QUrl& url)
{
    QNetworkRequest request(url);
    // A redirect is not followed but comes back as an ordinary 3xx status, so the bytes go to no
    // address other than the given one.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    if (url.scheme() == QLatin1String("https"))
        request.setSslConfiguration(http.tlsConfiguration());
    return request;
}

// Qt's error texts may quote the whole address: every form of it gives way
// to the address without query, fragment or user info.
QString failureText(const QByteArray& method, const QUrl& url, QNetworkReply& reply)
{
    const QString safe = cloud::HttpClient::safeUrlText(url);
    QString reason = reply.errorString();
    for (const QString& form : {url.toString(), url.toString(QUrl::FullyEncoded), url.toDisplayString()})
        if (!form.isEmpty())
            reason.replace(form, safe);
    // Catches a query quoted apart from its address. It has to run second, because the full forms
    // above no longer match once their query is replaced.
    for (const QString& query : {url.query(QUrl::FullyEncoded), url.query(QUrl::PrettyDecoded)})
        if (!query.isEmpty())
            reason.replace(query, QStringLiteral("…"));
    const char* name = QMetaEnum::fromType<QNetworkReply::NetworkError>().valueToKey(reply.error());
    // The four-argument arg() fills all markers in one pass, so percent sequences in the address,
    // such as %20, are not taken for markers.
    return QStringLiteral("%1 %2: %3 (%4)")
        .arg(QString::fromLatin1(method), safe, reason, QString::fromLatin1(name ? name : "NetworkError"));
}

void readAnswer(QNetworkReply& reply, TransferResult& result)
{
    result.status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    result.contentType = reply.rawHeader("Content-Type");
}

} // namespace

// Splits a size into (offset, length) pairs: 10 bytes in chunks of 4 give (0,4), (4,4), (8,2), and
// size 0 gives none. The chunk must be positive, or the loop would not advance.
std::vector<std::pair<std::int64_t, std::int64_t>> bodyChunks(std::int64_t size, std::int64_t chunk)
{
    std::vector<std::pair<std::int64_t, std::int64_t>> chunks;
    for (std::int64_t offset = 0; offset < size; offset += chunk)
        chunks.emplace_back(offset, std::min(chunk, size - offset));
    return chunks;
}

ChunkedBody::ChunkedBody(QByteArray bytes, std::int64_t chunk, QObject* parent)
    : QIODevice(parent)
    , m_bytes(std::move(bytes))
    , m_chunk(chunk)
{
}

qint64 ChunkedBody::readData(char* data, qint64 maxSize)
{
    const qint64 at = pos();
    if (at >= m_bytes.size())
        return -1;
    // A read stops at the next chunk boundary, however much is asked for: with 10 bytes, chunks of
    // 4 and position 5, at most 3 bytes are returned.
    const qint64 chunkEnd = std::min<qint64>((at / m_chunk + 1) * m_chunk, m_bytes.size());
    const qint64 count = std::min(maxSize, chunkEnd - at);
    std::memcpy(data, m_bytes.constData() + at, static_cast<std::size_t>(count));
    return count;
}

QCoro::Task<TransferResult> putObject(cloud::HttpClient& http, QUrl url, QByteArray mediaType, QByteArray bytes)
{
    TransferResult result;
    QNetworkRequest request = transferRequest(http, url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, mediaType);
    request.setHeader(QNetworkRequest::ContentLengthHeader, static_cast<qint64>(bytes.size()));
    // The manager reads the body while the coroutine is suspended, so it lives in the coroutine's
    // frame until the reply has finished. The length is taken above, before the bytes are moved
    // out.
    ChunkedBody body(std::move(bytes));
    body.open(QIODevice::ReadOnly);
    QPointer<QNetworkReply> reply = http.manager().put(request, &body);
    co_await qCoro(reply.data()).waitForFinished();
    if (!reply) {
        result.transportError = QStringLiteral("PUT %1: aborted").arg(cloud::HttpClient::safeUrlText(url));
        co_return result;
    }
    reply->deleteLater();
    // Qt also sets an error for statuses such as 403, so the presence of a status, not error(),
    // tells whether the server answered.
    if (!reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid()) {
        result.transportError = failureText("PUT", url, *reply);
        co_return result;
    }
    readAnswer(*reply, result);
    result.body = reply->readAll();
    co_return result;
}

// The file must be open for writing; it is neither flushed nor closed here, and after a failure it
// may hold the first part of the object.
QCoro::Task<TransferResult> getObjectToFile(cloud::HttpClient& http, QUrl url, QFile& file, std::int64_t limit)
{
    TransferResult result;
    QPointer<QNetworkReply> reply = http.manager().get(transferRequest(http, url));
    std::optional<QString> writeError;
    const auto drain = [&] {
        if (!reply)
            return;
        const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        if (!status.isValid())
            return;
        const int code = status.toInt();
        const QByteArray chunk = reply->readAll();
        if (code < 200 || code > 299) {
            if (result.body.size() < kErrorBodyLimit)
                result.body += chunk.left(kErrorBodyLimit - result.body.size());
            return;
        }
        if (result.tooLarge || writeError)
            return;
        // The limit itself is allowed: with 90 of 100 bytes received, a chunk of 10 is written and
        // one of 11 is refused whole. The flag is set before abort(), so a drain() triggered by
        // the abort writes nothing.
        if (result.received + chunk.size() > limit) {
            result.tooLarge = true;
            reply->abort();
            return;
        }
        if (file.write(chunk) != chunk.size()) {
            writeError = file.errorString();
            reply->abort();
            return;
        }
        result.received += chunk.size();
    };
    const QMetaObject::Connection connection = QObject::connect(reply.data(), &QNetworkReply::readyRead, drain);
    co_await qCoro(reply.data()).waitForFinished();
    QObject::disconnect(connection);
    if (!reply) {
        result.transportError = QStringLiteral("GET %1: aborted").arg(cloud::HttpClient::safeUrlText(url));
        co_return result;
    }
    reply->deleteLater();
    // Checked before the reply's own state, because abort() leaves an error there that would hide
    // the real cause.
    if (result.tooLarge)
        co_return result;
    if (writeError) {
        result.transportError = QStringLiteral("writing the download failed: %1").arg(*writeError);
        co_return result;
    }
    if (!reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid()) {
        result.transportError = failureText("GET", url, *reply);
        co_return result;
    }
    drain();
    readAnswer(*reply, result);
    // A connection lost midway still shows a 2xx status, so the reply's error is what reveals a
    // truncated file.
    if (result.status >= 200 && result.status <= 299 && reply->error() != QNetworkReply::NoError)
        result.transportError = failureText("GET", url, *reply);
    co_return result;
}

} // namespace kb::attachments

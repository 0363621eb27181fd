/*
 * Fetches a site's small icon from a configured lookup service and remembers the answer per host.
 * The constructor drops a base address that is not allowed; after that requestUrl gives none and
 * fetch ends before any network use. Otherwise fetch tries the cache, sends one request, waits,
 * decodes the reply and stores the result, a failure as an empty entry.
 */
#include "ui/dive_detail/favicon_loader.h"

#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QUrlQuery>

#include <QCoro/QCoroNetworkReply>

#include "ui/dive_detail/media_image_decoder.h"
#include "ui/util/service_url.h"

namespace kb::ui {

FaviconLoader::FaviconLoader(std::optional<QUrl> baseUrl, int timeoutMs, QObject* parent)
    : QObject(parent)
    , m_timeoutMs(timeoutMs)
    , m_network(new QNetworkAccessManager(this))
{
    if (baseUrl && isAllowedServiceUrl(*baseUrl))
        m_base = baseUrl;
}

std::optional<QUrl> FaviconLoader::baseUrlFromEnvironment()
{
    const QByteArray value = qgetenv("KEELBRIGHT_FAVICON_URL").trimmed();
    if (value.isEmpty())
        return std::nullopt;
    return QUrl(QString::fromUtf8(value));
}

std::optional<QUrl> FaviconLoader::requestUrl(const QString& host) const
{
    if (!m_base)
        return std::nullopt;
    QUrl url = *m_base;
    QString path = url.path();
    // Trailing slashes go first so that a base path of "/icons/" gives "/icons/s2/favicons",
    // without a double slash.
    while (path.endsWith(QLatin1Char('/')))
        path.chop(1);
    url.setPath(path + QStringLiteral("/s2/favicons"));
    // The host comes from a stored link; QUrlQuery encodes whatever it holds.
    QUrlQuery query;
    // Encoded before it is added: a host text such as "a&b" travels as "a%26b" and stays one
    // value.
    query.addQueryItem(QStringLiteral("domain"), QString::fromUtf8(QUrl::toPercentEncoding(host)));
    query.addQueryItem(QStringLiteral("sz"), QStringLiteral("64"));
    url.setQuery(query);
    return url;
}

QCoro::Task<std::optional<QImage>> FaviconLoader::fetch(QString host)
{
    if (auto it = m_cache.constFind(host); it != m_cache.constEnd())
        co_return it.value();
    const std::optional<QUrl> url = requestUrl(host);
    if (!url)
        co_return std::nullopt;
    QNetworkRequest request(*url);
    request.setTransferTimeout(m_timeoutMs);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setMaximumRedirectsAllowed(3);
    QPointer<FaviconLoader> self(this);
    QNetworkReply* reply = m_network->get(request);
    const qint64 cap = kMaxReplyBytes;
    // `total` is -1 while the length is unknown, so then only the received count can trip the cap.
    // The abort ends the wait with an error, which leaves the result empty.
    QObject::connect(reply, &QNetworkReply::downloadProgress, reply, [reply, cap](qint64 received, qint64 total) {
        if (received > cap || total > cap)
            reply->abort();
    });
    co_await qCoro(reply).waitForFinished();
    std::optional<QImage> result;
    if (reply->error() == QNetworkReply::NoError) {
        // Asks for one byte more than the cap, so a body that is too long shows by its size
        // instead of being cut to fit.
        const QByteArray bytes = reply->read(cap + 1);
        if (bytes.size() <= cap) {
            QImage image = decodeSmallImage(bytes, 256);
            if (!image.isNull())
                result = image;
        }
    }
    reply->deleteLater();
    // Two fetches of a new host that overlap both miss the cache and both send a request; the
    // later answer replaces the earlier one.
    if (self)
        m_cache.insert(host, result);
    co_return result;
}

} // namespace kb::ui

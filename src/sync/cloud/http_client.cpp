/*
 * Sends HTTP requests through one network manager, either whole with send or as an open reply with
 * openStream. send collects the body under a size cap and a total deadline, and reports failures
 * as text in the response instead of throwing standard exceptions. Its callers must look at the
 * transport error before they use the status. Error texts show the URL without query, fragment or
 * user info, since those parts can carry tokens.
 */
#include "sync/cloud/http_client.h"

#include <QCoro/QCoroNetworkReply>
#include <QMetaEnum>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QSslConfiguration>
#include <QTimer>

namespace kb::cloud {
namespace {

// Qt's error strings quote the full URL, query and all: replace every form
// of it with the safe one.
QString scrubbed(QString text, const QUrl& url)
{
    const QString safe = HttpClient::safeUrlText(url);
    // The same URL can be quoted encoded, decoded or without its user info, so each spelling is
    // searched for.
    for (const QString& form : {url.toString(), url.toString(QUrl::FullyEncoded), url.toDisplayString(),
                                url.toString(QUrl::RemovePassword), url.toString(QUrl::RemoveUserInfo)}) {
        // An empty search string would match everywhere in the text.
        if (!form.isEmpty())
            text.replace(form, safe);
    }
    // This catches a query quoted without the rest of its URL.
    if (!url.query().isEmpty())
        text.replace(url.query(QUrl::FullyEncoded), QString::fromUtf8("…"));
    return text;
}

} // namespace

HttpClient::HttpClient(HttpClientOptions options)
    : m_options(std::move(options))
{
    // Redirects are not followed: a 302 reaches the caller as an answer, and headers set for one
    // host are not carried to another.
    m_manager.setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    m_manager.setTransferTimeout(m_options.transferTimeoutMs);
}

const QSslConfiguration& HttpClient::tlsConfiguration() const
{
    // Built at the first https request and kept, so later requests share one configuration.
    if (!m_tls) {
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.setPeerVerifyMode(QSslSocket::VerifyPeer);
        // A given list replaces the system's certificate authorities rather than adding to them.
        if (!m_options.caCertificates.isEmpty())
            tls.setCaCertificates(m_options.caCertificates);
        m_tls = std::move(tls);
    }
    return *m_tls;
}

HttpClient::~HttpClient() = default;

QString HttpClient::safeUrlText(const QUrl& url)
{
    return url.adjusted(QUrl::RemoveQuery | QUrl::RemoveFragment | QUrl::RemoveUserInfo).toString();
}

// Returns the reply while it is still running, so the caller reads its data, checks its status and
// errors, and disposes of it with deleteLater. The size cap and the total deadline of send do not
// apply here; only the idle timeout ends a silent stream.
QNetworkReply* HttpClient::openStream(const HttpRequest& request, int idleTimeoutMs)
{
    QNetworkRequest net(request.url);
    net.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    // Qt's transfer timeout is reset by every piece of data, so a stream
    // that sends keep-alive lines never runs into it.
    net.setTransferTimeout(idleTimeoutMs);
    for (const auto& [name, value] : request.headers)
        net.setRawHeader(name, value);
    if (request.url.scheme() == QLatin1String("https"))
        net.setSslConfiguration(tlsConfiguration());
    return m_manager.sendCustomRequest(net, request.method, request.body);
}

QCoro::Task<HttpResponse> HttpClient::send(HttpRequest request)
{
    HttpResponse response;
    const QString method = QString::fromLatin1(request.method);
    try {
        QNetworkRequest net(request.url);
        net.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
        net.setTransferTimeout(m_options.transferTimeoutMs);
        for (const auto& [name, value] : request.headers)
            net.setRawHeader(name, value);
        if (request.url.scheme() == QLatin1String("https"))
            net.setSslConfiguration(tlsConfiguration());

        // Only a GET without a body takes the plain call; a GET with a body goes out as a custom
        // request, which can carry one.
        QPointer<QNetworkReply> reply = request.body.isEmpty() && request.method == "GET"
            ? m_manager.get(net)
            : m_manager.sendCustomRequest(net, request.method, request.body);

        // The body is taken as it arrives, so that a flood is cut off at the
        // cap instead of piling up in the reply's buffer.
        QByteArray body;
        bool tooLarge = false;
        bool pastDeadline = false;
        const qint64 cap = m_options.maxAnswerBytes;
        const auto drain = [&reply, &body, &tooLarge, cap] {
            if (!reply || tooLarge)
                return;
            const QByteArray chunk = reply->readAll();
            // The sum is tested before the chunk is added: with a cap of 100, 80 bytes held and 30
            // arriving make 110, so the transfer is aborted and the body stays at 80. Exactly 100
            // still passes.
            if (body.size() + chunk.size() > cap) {
                // The flag is set before the abort because abort emits finished, which may resume
                // the waiting coroutine; it also makes later calls of drain return at once.
                tooLarge = true;
                reply->abort();
                return;
            }
            body += chunk;
        };
        // The timer is the context of both connections: they end with this
        // frame whatever way it ends.
        QTimer deadline;
        deadline.setSingleShot(true);
        QObject::connect(reply.data(), &QNetworkReply::readyRead, &deadline, drain);
        QObject::connect(&deadline, &QTimer::timeout, [&reply, &pastDeadline] {
            pastDeadline = true;
            if (reply)
                reply->abort();
        });
        // The transfer timeout starts over with each piece of data, so a slow trickle could
        // outlast it; this timer bounds the whole exchange.
        deadline.start(m_options.requestDeadlineMs);

        co_await qCoro(reply.data()).waitForFinished();
        deadline.stop();
        // From here on no signal runs drain, so the body changes only through the direct call
        // below.
        QObject::disconnect(reply.data(), nullptr, &deadline, nullptr);
        // The pointer is null if the reply was deleted during the wait, so this test comes before
        // any use of it.
        if (!reply) {
            response.transportError = QString::fromUtf8("%1 %2: aborted").arg(method, safeUrlText(request.url));
            co_return response;
        }
        reply->deleteLater();
        // An aborted reply also carries a network error, so the two flags are checked first to
        // name the real cause.
        if (tooLarge) {
            response.transportError = QString::fromUtf8("%1 %2: the answer is larger than %3 bytes")
                                          .arg(method, safeUrlText(request.url))
                                          .arg(cap);
            co_return response;
        }
        if (pastDeadline) {
            response.transportError = QString::fromUtf8("%1 %2: no complete answer within %3 ms")
                                          .arg(method, safeUrlText(request.url))
                                          .arg(m_options.requestDeadlineMs);
            co_return response;
        }
        // Takes the bytes still buffered when the reply finished. They can push the body past the
        // cap, so the flag is checked once more.
        drain();
        if (tooLarge) {
            response.transportError = QString::fromUtf8("%1 %2: the answer is larger than %3 bytes")
                                          .arg(method, safeUrlText(request.url))
                                          .arg(cap);
            co_return response;
        }
        // valueToKey gives null for a value the enum does not know, hence the fallback name.
        const char* name = QMetaEnum::fromType<QNetworkReply::NetworkError>().valueToKey(reply->error());
        const QString errorName = QString::fromLatin1(name ? name : "NetworkError");
        const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        if (status.isValid()) {
            // An HTTP answer, error status or not: the caller reads it. A
            // success whose body broke off is no success: the caller would
            // take a part for the whole.
            response.status = status.toInt();
            response.body = std::move(body);
            response.contentType = reply->rawHeader("Content-Type");
            // Qt sets an error for statuses such as 404 too, so only the 2xx range is tested. A
            // 404 goes back with its body and no transport error; a 200 cut off halfway keeps its
            // status and partial body but has the transport error set.
            if (response.status >= 200 && response.status <= 299 && reply->error() != QNetworkReply::NoError) {
                response.transportError = QString::fromUtf8("%1 %2: the answer broke off after its status (%3)")
                                              .arg(method, safeUrlText(request.url), errorName);
            }
            co_return response;
        }
        // No status arrived, so the request failed before any HTTP answer, for example on name
        // lookup, connection or TLS.
        response.transportError = QString::fromUtf8("%1 %2: %3 (%4)")
                                      .arg(method, safeUrlText(request.url),
                                           scrubbed(reply->errorString(), request.url), errorName);
    } catch (const std::exception& e) {
        response.transportError =
            QString::fromUtf8("%1 %2: %3").arg(method, safeUrlText(request.url), QString::fromUtf8(e.what()));
    }
    co_return response;
}

} // namespace kb::cloud

// The one HTTP client of the cloud code, over QNetworkAccessManager. TLS
// peers are always verified (against the system's CAs, or only against the
// CAs a test gives); every transfer has a time limit; API calls never follow
// redirects; nothing of a request's headers or body is logged, and error
// texts name the URL without its query or user info.
//
// An API call (send) is held to three more rules, so that a server cannot
// keep it or its memory: an overall deadline besides the limit on silence
// (a server that trickles one byte at a time still ends), a cap on the
// answer's size, and an answer cut short after its status (a connection
// closed before the announced length) is a transport error, not a success.
#pragma once

#include <QByteArray>
#include <QList>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPair>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QString>
#include <QUrl>

#include <QCoro/QCoroTask>

#include <optional>

namespace kb::cloud {

struct HttpRequest {
    QByteArray method; ///< "GET", "POST", "PATCH", "DELETE", …
    QUrl url;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
};

struct HttpResponse {
    int status = 0; ///< 0 when no answer came
    QByteArray body;
    QByteArray contentType; ///< the answer's Content-Type, as sent
    /// Set when no answer came (connection, TLS, timeout): a text safe to
    /// log, naming the method and the URL without query or user info.
    std::optional<QString> transportError;

    [[nodiscard]] bool answered() const { return !transportError; }
    [[nodiscard]] bool succeeded() const { return answered() && status >= 200 && status <= 299; }
};

struct HttpClientOptions {
    /// When not empty, the only certificate authorities trusted (tests give
    /// the CA they made); empty: the system's.
    QList<QSslCertificate> caCertificates;
    /// The longest silence of a transfer.
    int transferTimeoutMs = 30000;
    /// The longest an API call (send) may take in all, data or not.
    int requestDeadlineMs = 90000;
    /// The largest answer body an API call reads; past it the call fails.
    /// Attachment transfers have their own cap.
    qint64 maxAnswerBytes = 4 * 1024 * 1024;
};

class HttpClient {
public:
    explicit HttpClient(HttpClientOptions options = {});
    virtual ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    /// Sends one request and waits for its whole answer. Never throws. A
    /// redirect comes back as its own 3xx status. No answer within the
    /// deadline, an answer larger than the cap, or a successful status whose
    /// body was cut short gives a transport error.
    virtual QCoro::Task<HttpResponse> send(HttpRequest request);

    /// Starts one request whose answer is read as it arrives (a stream of
    /// lines): the caller reads the reply's data and owns the reply. The
    /// time limit counts only silence: every piece of data restarts it.
    [[nodiscard]] virtual QNetworkReply* openStream(const HttpRequest& request, int idleTimeoutMs);

    /// The URL as error texts may show it: no query, fragment or user info.
    [[nodiscard]] static QString safeUrlText(const QUrl& url);

    /// The manager the client sends through (the benchmark compares with it,
    /// the attachment transfers stream their bodies through it).
    [[nodiscard]] QNetworkAccessManager& manager() { return m_manager; }
    /// The TLS settings every https request of this client carries.
    /// Made on first use: it loads the TLS backend, which a client that
    /// never reaches an https address has no need of.
    [[nodiscard]] const QSslConfiguration& tlsConfiguration() const;
    [[nodiscard]] const HttpClientOptions& options() const { return m_options; }

private:
    HttpClientOptions m_options;
    mutable std::optional<QSslConfiguration> m_tls; ///< peer verification on, with the given CAs
    QNetworkAccessManager m_manager;
};

} // namespace kb::cloud

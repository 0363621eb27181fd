// The client of the cloud backend's HTTP API: e-mail and password accounts
// with a session that survives restarts (kept in the secure key store and
// restored without a request) and is refreshed about a minute before it
// expires; REST table calls and remote procedures with the session's token.
//
// Two rules keep the session safe:
// - user secrets (the session's token, passwords, refresh tokens) go only to
//   an https URL, or plain http on the loopback interface; elsewhere table
//   calls go with the public key alone and account calls are refused;
// - a single-use refresh token is sent once: concurrent refreshes share the
//   one request in flight, since a second use would revoke the session.
#pragma once

#include "sync/cloud/backend_error.h"
#include "sync/cloud/backend_session.h"
#include "sync/cloud/cloud_config.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QObject>
#include <QTimer>
#include <QUrl>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>

namespace kb::cloud {

class HttpClient;
class SecureKeyStore;
struct HttpResponse;

struct BackendClientOptions {
    /// Epoch seconds now; the system clock when empty.
    std::function<qint64()> nowSeconds;
    /// How often the session's expiry is looked at while signed in.
    int refreshTickMs = 10000;
    /// A session is refreshed once it expires within this many seconds.
    int refreshMarginSeconds = 60;
    /// The key of the session in the secure key store.
    QString sessionKey = QStringLiteral("backend_session");
};

class BackendClient : public QObject {
    Q_OBJECT
public:
    BackendClient(CloudConfig config, HttpClient& http, SecureKeyStore& keyStore, BackendClientOptions options = {},
                  QObject* parent = nullptr);
    ~BackendClient() override;

    [[nodiscard]] const CloudConfig& config() const { return m_config; }

    /// The current session, or none when signed out. No request.
    [[nodiscard]] std::optional<BackendSession> currentSession() const { return m_session; }

    /// Start-up: reads the kept session from the key store, without any
    /// request (so it works offline), and announces InitialSession.
    QCoro::Task<void> restoreSession();

    QCoro::Task<BackendResult<AuthResponse>> signUp(QString email, QString password);
    QCoro::Task<BackendResult<AuthResponse>> signInWithPassword(QString email, QString password);
    /// Revokes the session at the backend and forgets it. A session the
    /// backend no longer knows is forgotten too; when the backend cannot be
    /// reached the session stays and the error is returned.
    QCoro::Task<BackendResult<void>> signOut();
    /// Exchanges the refresh token for a new session. Calls made while one
    /// refresh is in flight wait for it and share its result. A refresh
    /// token the backend refuses signs the user out.
    QCoro::Task<BackendResult<BackendSession>> refreshSession();

    /// Upsert of one row: POST /rest/v1/<table>?on_conflict=id, merging.
    QCoro::Task<BackendResult<void>> upsert(QString table, QJsonObject row);
    QCoro::Task<BackendResult<void>> insert(QString table, QJsonObject row);
    /// PATCH /rest/v1/<table>?<column>=eq.<value>.
    QCoro::Task<BackendResult<void>> update(QString table, QJsonObject values, QString column, QString value);
    /// DELETE /rest/v1/<table>?<column>=eq.<value>.
    QCoro::Task<BackendResult<void>> remove(QString table, QString column, QString value);
    /// GET /rest/v1/<table>?select=*&<column>=eq.<value>: the rows the
    /// signed-in user may see.
    QCoro::Task<BackendResult<QJsonArray>> select(QString table, QString column, QString value);
    /// POST /rest/v1/rpc/<function> with the arguments; the answer's JSON
    /// (null for an empty answer).
    QCoro::Task<BackendResult<QJsonValue>> rpc(QString function, QJsonObject arguments);

    /// True when user secrets may be sent to this URL: https, or http to a
    /// loopback host.
    [[nodiscard]] static bool mayCarryUserSecrets(const QUrl& url);

signals:
    /// The session changed (or, for InitialSession, was restored); read it
    /// with currentSession().
    void authStateChanged(kb::cloud::AuthEvent event);

private:
    struct RefreshFlight;

    [[nodiscard]] qint64 now() const;
    [[nodiscard]] QUrl endpoint(const QString& pathAndQuery) const;
    QCoro::Task<BackendResult<AuthResponse>> authenticate(QString pathAndQuery, QJsonObject body, bool signUp);
    QCoro::Task<BackendResult<BackendSession>> performRefresh();
    QCoro::Task<BackendResult<QByteArray>> restCall(QByteArray method, QString pathAndQuery, QByteArray body,
                                                    QList<QPair<QByteArray, QByteArray>> extraHeaders);
    QCoro::Task<void> adoptSession(BackendSession session, AuthEvent event);
    QCoro::Task<void> forgetSession();
    QCoro::Task<void> refreshInBackground();
    void onTick();
    void updateTicking();

    CloudConfig m_config;
    HttpClient& m_http;
    SecureKeyStore& m_keyStore;
    BackendClientOptions m_options;
    std::optional<BackendSession> m_session;
    std::shared_ptr<RefreshFlight> m_refresh;
    QTimer m_tick;
};

/// Percent-encodes a path segment or query value (everything but letters,
/// digits and "-._~", so "+" becomes %2B).
[[nodiscard]] QByteArray encodeComponent(const QString& text);

} // namespace kb::cloud

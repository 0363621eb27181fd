/*
 * Talks to the backend over HTTP: account calls under /auth/v1, table and procedure calls under
 * /rest/v1. The held session is the state they share: restoreSession(), authenticate() and
 * performRefresh() fill it, forgetSession() empties it, and restCall() takes its access token as
 * the bearer. A timer renews it before it expires, and refreshes that overlap share one request.
 * Adopting or forgetting a session changes memory first, then the key store, and then emits
 * authStateChanged. Passwords and session tokens go out only to URLs that mayCarryUserSecrets()
 * accepts.
 */
#include "sync/cloud/backend_client.h"

#include "sync/cloud/http_client.h"
#include "sync/cloud/secure_key_store.h"
#include "util/debug_log.h"

#include <QDateTime>
#include <QHostAddress>
#include <QJsonDocument>

#include <coroutine>
#include <vector>

namespace kb::cloud {
namespace {

void logLine(const QString& line) { util::debugLog(line.toStdString()); }

QByteArray json(const QJsonObject& object) { return QJsonDocument(object).toJson(QJsonDocument::Compact); }

// QJsonDocument reads only objects and arrays; an answer may be any value.
QJsonValue parseAnyJson(const QByteArray& body)
{
    // An empty body reads as null, while text that is not JSON gives Undefined, so that callers
    // can tell "no value" from "not an answer".
    if (body.trimmed().isEmpty())
        return QJsonValue::Null;
    QJsonParseError error{};
    // The brackets make any value the element of an array: the body 5 becomes [5], which parses,
    // and at(0) gives the 5 back.
    const QJsonDocument document = QJsonDocument::fromJson("[" + body + "]", &error);
    if (error.error != QJsonParseError::NoError || !document.isArray())
        return QJsonValue::Undefined;
    return document.array().at(0);
}

QJsonObject credentials(const QString& email, const QString& password)
{
    return QJsonObject{{QStringLiteral("email"), email}, {QStringLiteral("password"), password}};
}

// A request with the public key as "apikey" and the given bearer token.
HttpRequest apiRequest(QByteArray method, const QUrl& url, const QByteArray& publicKey, const QByteArray& bearer,
                       QByteArray body)
{
    HttpRequest request;
    request.method = std::move(method);
    request.url = url;
    request.headers.append({QByteArray("apikey"), publicKey});
    request.headers.append({QByteArray("Authorization"), QByteArray("Bearer ") + bearer});
    request.headers.append({QByteArray("Accept"), QByteArray("application/json")});
    // Calls without a body (logout, table reads and deletes) declare no content type.
    if (!body.isEmpty())
        request.headers.append({QByteArray("Content-Type"), QByteArray("application/json")});
    request.body = std::move(body);
    return request;
}

QList<QPair<QByteArray, QByteArray>> prefer(const char* value) { return {{QByteArray("Prefer"), QByteArray(value)}}; }

QJsonObject refreshBody(const QString& token) { return QJsonObject{{QStringLiteral("refresh_token"), token}}; }

const char* kRefusedSecrets = "Refusing to send account secrets to a backend URL that is not https";

} // namespace

// The one refresh request in flight and everybody waiting for its result.
struct BackendClient::RefreshFlight {
    // Empty while the request runs. refreshSession() sets it before it wakes the waiters, so
    // await_resume() can dereference it.
    std::optional<BackendResult<BackendSession>> result;
    std::vector<std::coroutine_handle<>> waiters;

    // Suspends a caller until the flight has its result. It shares ownership of the flight,
    // because refreshSession() drops m_refresh before the waiters run and each of them still has
    // to copy the result.
    struct Awaiter {
        std::shared_ptr<RefreshFlight> flight;
        [[nodiscard]] bool await_ready() const noexcept { return flight->result.has_value(); }
        void await_suspend(std::coroutine_handle<> waiter) { flight->waiters.push_back(waiter); }
        BackendResult<BackendSession> await_resume() { return *flight->result; }
    };
};

// Encodes everything except letters, digits and "-._~", so that a name or value cannot end its
// place in the URL or add a parameter: "a&b" becomes "a%26b".
QByteArray encodeComponent(const QString& text) { return QUrl::toPercentEncoding(text); }

BackendClient::BackendClient(CloudConfig config, HttpClient& http, SecureKeyStore& keyStore,
                             BackendClientOptions options, QObject* parent)
    : QObject(parent)
    , m_config(std::move(config))
    , m_http(http)
    , m_keyStore(keyStore)
    , m_options(std::move(options))
{
    // Only the interval is set here; updateTicking() starts the timer once there is a session with
    // an expiry.
    m_tick.setInterval(m_options.refreshTickMs);
    connect(&m_tick, &QTimer::timeout, this, &BackendClient::onTick);
}

BackendClient::~BackendClient() = default;

qint64 BackendClient::now() const
{
    // An injected clock takes the place of the system's, both for reading sessions and for
    // deciding in onTick() when to refresh, so the two cannot disagree.
    return m_options.nowSeconds ? m_options.nowSeconds() : QDateTime::currentSecsSinceEpoch();
}

QUrl BackendClient::endpoint(const QString& pathAndQuery) const
{
    // Callers have already percent-encoded the variable parts, so the text is taken as encoded.
    // Strict mode gives an invalid URL for malformed text instead of repairing it, and
    // mayCarryUserSecrets() refuses an invalid URL.
    return QUrl::fromEncoded((m_config.backendUrl + pathAndQuery).toUtf8(), QUrl::StrictMode);
}

bool BackendClient::mayCarryUserSecrets(const QUrl& url)
{
    if (!url.isValid())
        return false;
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("https"))
        return true;
    if (scheme != QLatin1String("http"))
        return false;
    const QString host = url.host().toLower();
    if (host == QLatin1String("localhost"))
        return true;
    // Names are not looked up: a host that is not a literal address gives a null QHostAddress and
    // is refused.
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

// Loads the kept session. A missing entry, a failed read and an unreadable entry all end without a
// session but still reach the InitialSession event, so listeners can rely on it to learn that the
// restore is over. Only an unreadable entry is removed; after a failed read the stored one stays.
QCoro::Task<void> BackendClient::restoreSession()
{
    try {
        const SecureKeyStore::ReadResult kept = co_await m_keyStore.read(m_options.sessionKey);
        if (kept.error) {
            logLine(QString::fromUtf8("BackendClient.restoreSession failed: ") + *kept.error);
        } else if (kept.value) {
            const std::optional<BackendSession> session =
                BackendSession::fromJson(QJsonDocument::fromJson(*kept.value).object(), now());
            if (session) {
                m_session = session;
            } else {
                logLine(QString::fromUtf8("BackendClient.restoreSession: the kept session is unreadable; dropped"));
                co_await m_keyStore.remove(m_options.sessionKey);
            }
        }
    } catch (const std::exception& e) {
        logLine(QString::fromUtf8("BackendClient.restoreSession failed: ") + QString::fromUtf8(e.what()));
    }
    updateTicking();
    emit authStateChanged(AuthEvent::InitialSession);
}

// Not coroutines: they only pick the endpoint and body.
QCoro::Task<BackendResult<AuthResponse>> BackendClient::signUp(QString email, QString password)
{
    // The last argument allows for an answer with a user but no session, which only a sign-up may
    // give.
    return authenticate(QStringLiteral("/auth/v1/signup"), credentials(email, password), true);
}

QCoro::Task<BackendResult<AuthResponse>> BackendClient::signInWithPassword(QString email, QString password)
{
    return authenticate(QStringLiteral("/auth/v1/token?grant_type=password"), credentials(email, password), false);
}

// Sends the credentials and sorts the answer: a complete session is adopted and returned with its
// user, a broken one is an error, and a sign-up may yield a user alone. The public key is also the
// bearer, as these calls do not act for a signed-in user.
QCoro::Task<BackendResult<AuthResponse>> BackendClient::authenticate(QString pathAndQuery, QJsonObject body,
                                                                     bool signUp)
{
    const QUrl url = endpoint(pathAndQuery);
    if (!mayCarryUserSecrets(url)) {
        logLine(QString::fromUtf8("BackendClient: ") + QLatin1String(kRefusedSecrets) + QString::fromUtf8(": ") +
                HttpClient::safeUrlText(url));
        co_return BackendError(BackendError::Kind::Auth, QString::fromUtf8("insecure_url"),
                               QLatin1String(kRefusedSecrets));
    }
    const QByteArray key = m_config.publicKey.toUtf8();
    const HttpResponse response = co_await m_http.send(apiRequest("POST", url, key, key, json(body)));
    if (!response.answered())
        co_return BackendError::transport(*response.transportError);
    if (!response.succeeded())
        co_return BackendError::fromResponse(BackendError::Kind::Auth, response.status, response.body, false);

    const QJsonObject answer = QJsonDocument::fromJson(response.body).object();
    AuthResponse result;
    result.session = BackendSession::fromJson(answer, now());
    if (result.session) {
        result.user = result.session->user;
        // Awaited, so that the session is in use and SignedIn has been emitted before the caller
        // gets its answer.
        co_await adoptSession(*result.session, AuthEvent::SignedIn);
        co_return result;
    }
    // Must come before the sign-up branch: an answer with a token but no readable session could
    // otherwise pass for an account that still waits for its confirmation.
    if (answer.contains(QString::fromUtf8("access_token"))) {
        co_return BackendError(BackendError::Kind::Auth, QString::number(response.status),
                               QString::fromUtf8("The backend answered with an incomplete session"), {}, {},
                               response.status);
    }
    if (signUp) {
        // A new account that must confirm its e-mail first: a user, no session.
        const QJsonObject user = answer.value(QString::fromUtf8("user")).isObject()
            ? answer.value(QString::fromUtf8("user")).toObject()
            : answer;
        // The user is either nested under "user" or the answer itself. Without an id it does not
        // count, and the result stays empty.
        if (!user.value(QString::fromUtf8("id")).toString().isEmpty()) {
            BackendUser created{user.value(QString::fromUtf8("id")).toString(), std::nullopt};
            if (user.value(QString::fromUtf8("email")).isString())
                created.email = user.value(QString::fromUtf8("email")).toString();
            result.user = created;
        }
    }
    // May hold neither user nor session; AuthService reports that as "no user returned".
    co_return result;
}

// Ends the session at the backend first and forgets it here afterwards. If there is no answer, or
// one such as 500, the caller gets the error and the session stays held, so signing out can be
// tried again.
QCoro::Task<BackendResult<void>> BackendClient::signOut()
{
    // With nobody signed in this is a success without a request or an event.
    if (!m_session)
        co_return BackendResult<void>{};
    const QUrl url = endpoint(QString::fromUtf8("/auth/v1/logout"));
    if (mayCarryUserSecrets(url)) {
        const QByteArray token = m_session->accessToken.toUtf8();
        const HttpResponse response =
            co_await m_http.send(apiRequest("POST", url, m_config.publicKey.toUtf8(), token, {}));
        if (!response.answered())
            co_return BackendError::transport(*response.transportError, true);
        // 401/403/404: the backend no longer knows the session; it is gone
        // either way.
        if (!response.succeeded() && response.status != 401 && response.status != 403 && response.status != 404)
            co_return BackendError::fromResponse(BackendError::Kind::Auth, response.status, response.body, true);
    } else {
        logLine(QString::fromUtf8("BackendClient.signOut: not sending the session token to ") +
                HttpClient::safeUrlText(url) + QString::fromUtf8(" (not https); forgetting it locally"));
    }
    co_await forgetSession();
    co_return BackendResult<void>{};
}

// Lets one caller send the refresh while the others wait for the same result. The first call
// creates the flight and runs performRefresh(); calls that arrive before it ends suspend on the
// flight and receive a copy of its result, be it a session or an error.
QCoro::Task<BackendResult<BackendSession>> BackendClient::refreshSession()
{
    if (m_refresh) {
        // Join the refresh in flight: its refresh token is single-use. The
        // awaiter is a named local: GCC 12 destroys a braced temporary
        // awaiter twice, and the second release would hit a freed flight.
        RefreshFlight::Awaiter joining{m_refresh};
        BackendResult<BackendSession> shared = co_await joining;
        co_return shared;
    }
    auto flight = std::make_shared<RefreshFlight>();
    m_refresh = flight;
    BackendResult<BackendSession> result = co_await performRefresh();
    flight->result = result;
    // Released before any waiter runs, so that one asking for another refresh starts a new flight
    // instead of joining the finished one.
    if (m_refresh == flight)
        m_refresh.reset();
    // Waiters are resumed from the event loop rather than in this loop, so their code does not run
    // nested inside this coroutine. The list is emptied first, so each handle is resumed once.
    for (std::coroutine_handle<> waiter : std::exchange(flight->waiters, {})) {
        QMetaObject::invokeMethod(
            this, [waiter] { waiter.resume(); }, Qt::QueuedConnection);
    }
    co_return result;
}

// Sends the held refresh token and adopts the session that comes back. It must run through
// refreshSession(), which keeps two overlapping requests from spending the same token.
QCoro::Task<BackendResult<BackendSession>> BackendClient::performRefresh()
{
    if (!m_session)
        co_return BackendError(BackendError::Kind::Auth, QString::fromUtf8("no_session"),
                               QString::fromUtf8("Not signed in"));
    const QString sentToken = m_session->refreshToken;
    const QUrl url = endpoint(QString::fromUtf8("/auth/v1/token?grant_type=refresh_token"));
    if (!mayCarryUserSecrets(url)) {
        logLine(QString::fromUtf8("BackendClient: ") + QLatin1String(kRefusedSecrets) + QString::fromUtf8(": ") +
                HttpClient::safeUrlText(url));
        co_return BackendError(BackendError::Kind::Auth, QString::fromUtf8("insecure_url"),
                               QLatin1String(kRefusedSecrets));
    }
    const QByteArray key = m_config.publicKey.toUtf8();
    const HttpResponse response = co_await m_http.send(apiRequest("POST", url, key, key, json(refreshBody(sentToken))));
    // The session may change while the request is out, through a sign-out or a new sign-in. The
    // answer then belongs to an old session: it must neither replace the newer one nor, if it is a
    // refusal, end it.
    const bool stillSameSession = m_session && m_session->refreshToken == sentToken;
    if (!response.answered())
        co_return BackendError::transport(*response.transportError);
    if (!response.succeeded()) {
        BackendError error =
            BackendError::fromResponse(BackendError::Kind::Auth, response.status, response.body, false);
        // A 503 or a missing answer does not get here or ends nothing: the session stays held and
        // a later tick tries again.
        if (response.status >= 400 && response.status < 500 && stillSameSession) {
            // The backend refuses this refresh token for good: the session
            // is over.
            logLine(QString::fromUtf8("BackendClient.refreshSession: refresh refused, signing out: ") + error.text());
            co_await forgetSession();
        }
        co_return error;
    }
    const std::optional<BackendSession> session =
        BackendSession::fromJson(QJsonDocument::fromJson(response.body).object(), now());
    if (!session) {
        co_return BackendError(BackendError::Kind::Auth, QString::number(response.status),
                               QString::fromUtf8("The backend answered with an incomplete session"), {}, {},
                               response.status);
    }
    if (stillSameSession)
        co_await adoptSession(*session, AuthEvent::TokenRefreshed);
    co_return *session;
}

// Puts a new session into use. Memory changes before the write, so calls made meanwhile already
// carry the new token, and listeners find the session in place when the event arrives. A failed
// write is only logged: the session still works for this run.
QCoro::Task<void> BackendClient::adoptSession(BackendSession session, AuthEvent event)
{
    m_session = session;
    updateTicking();
    const std::optional<QString> error =
        co_await m_keyStore.write(m_options.sessionKey, QJsonDocument(session.toJson()).toJson(QJsonDocument::Compact));
    if (error)
        logLine(QString::fromUtf8("BackendClient: keeping the session failed: ") + *error);
    emit authStateChanged(event);
}

// The counterpart of adoptSession(): the session leaves memory first, so that no call started
// during the removal picks up its token. A failed removal is logged and does not hold back
// SignedOut.
QCoro::Task<void> BackendClient::forgetSession()
{
    m_session.reset();
    updateTicking();
    const std::optional<QString> error = co_await m_keyStore.remove(m_options.sessionKey);
    if (error)
        logLine(QString::fromUtf8("BackendClient: removing the kept session failed: ") + *error);
    emit authStateChanged(AuthEvent::SignedOut);
}

void BackendClient::updateTicking()
{
    // Ticks only while a session with a known expiry is held. A running timer is left alone,
    // because start() would begin its interval anew.
    if (m_session && m_session->expiresAt) {
        if (!m_tick.isActive())
            m_tick.start();
    } else {
        m_tick.stop();
    }
}

void BackendClient::onTick()
{
    // While a refresh is in flight the tick does nothing; otherwise every tick during a slow
    // request would add another waiter.
    if (!m_session || !m_session->expiresAt || m_refresh)
        return;
    // With a margin of 60 seconds and an expiry at 1000, the first tick at 940 or later starts the
    // refresh. The tick interval has to stay below the margin, or the session can expire between
    // two ticks.
    if (now() + m_options.refreshMarginSeconds >= *m_session->expiresAt)
        refreshInBackground();
}

// onTick() discards the returned task, and a QCoro task runs on without it, so nobody would see a
// failure; it is logged here instead.
QCoro::Task<void> BackendClient::refreshInBackground()
{
    try {
        const BackendResult<BackendSession> result = co_await refreshSession();
        if (!result)
            logLine(QString::fromUtf8("BackendClient.refreshSession failed: ") + result.error().text());
    } catch (const std::exception& e) {
        logLine(QString::fromUtf8("BackendClient.refreshSession failed: ") + QString::fromUtf8(e.what()));
    }
}

// The common path of all table and procedure calls. It sends the session's access token when there
// is a session and the URL may carry it, and otherwise the public key, so the call still goes out,
// but not as the user. It neither refreshes nor retries: a rejected token comes back as an error.
QCoro::Task<BackendResult<QByteArray>> BackendClient::restCall(QByteArray method, QString pathAndQuery, QByteArray body,
                                                               QList<QPair<QByteArray, QByteArray>> extraHeaders)
{
    const QUrl url = endpoint(pathAndQuery);
    QByteArray bearer = m_config.publicKey.toUtf8();
    // Handed to the error, so that it records whether the failed call carried the user's token or
    // just the public key.
    bool userToken = false;
    if (m_session) {
        if (mayCarryUserSecrets(url)) {
            bearer = m_session->accessToken.toUtf8();
            userToken = true;
        } else {
            logLine(QString::fromUtf8("BackendClient: not sending the session token to ") +
                    HttpClient::safeUrlText(url) +
                    QString::fromUtf8(" (not https); the call goes with the public key only"));
        }
    }
    HttpRequest request = apiRequest(std::move(method), url, m_config.publicKey.toUtf8(), bearer, std::move(body));
    request.headers.append(extraHeaders);
    const HttpResponse response = co_await m_http.send(std::move(request));
    if (!response.answered())
        co_return BackendError::transport(*response.transportError, userToken);
    if (!response.succeeded())
        co_return BackendError::fromResponse(BackendError::Kind::Rest, response.status, response.body, userToken);
    co_return response.body;
}

QCoro::Task<BackendResult<void>> BackendClient::upsert(QString table, QJsonObject row)
{
    // Together, on_conflict=id and merge-duplicates make the POST insert the row, or update the
    // one that already has its id. return=minimal keeps the row out of the answer.
    const auto result = co_await restCall(
        "POST", QString::fromUtf8("/rest/v1/") + encodeComponent(table) + QString::fromUtf8("?on_conflict=id"),
        json(row), prefer("resolution=merge-duplicates,return=minimal"));
    if (!result)
        co_return result.error();
    co_return BackendResult<void>{};
}

QCoro::Task<BackendResult<void>> BackendClient::insert(QString table, QJsonObject row)
{
    // Asks for no conflict handling, unlike upsert(), so a row that breaks a unique key comes back
    // as the backend's error.
    const auto result = co_await restCall("POST", QString::fromUtf8("/rest/v1/") + encodeComponent(table), json(row),
                                          prefer("return=minimal"));
    if (!result)
        co_return result.error();
    co_return BackendResult<void>{};
}

QCoro::Task<BackendResult<void>> BackendClient::update(QString table, QJsonObject values, QString column, QString value)
{
    // The filter reads "column equals value": table "notes", column "id" and value "7" give PATCH
    // /rest/v1/notes?id=eq.7. Every matching row changes, which can be several if the column is
    // not unique.
    const auto result =
        co_await restCall("PATCH",
                          QString::fromUtf8("/rest/v1/") + encodeComponent(table) + QLatin1Char('?') +
                              encodeComponent(column) + QString::fromUtf8("=eq.") + encodeComponent(value),
                          json(values), prefer("return=minimal"));
    if (!result)
        co_return result.error();
    co_return BackendResult<void>{};
}

QCoro::Task<BackendResult<void>> BackendClient::remove(QString table, QString column, QString value)
{
    // The filter is what limits the delete, and it takes every row that matches, as in update().
    const auto result =
        co_await restCall("DELETE",
                          QString::fromUtf8("/rest/v1/") + encodeComponent(table) + QLatin1Char('?') +
                              encodeComponent(column) + QString::fromUtf8("=eq.") + encodeComponent(value),
                          {}, prefer("return=minimal"));
    if (!result)
        co_return result.error();
    co_return BackendResult<void>{};
}

QCoro::Task<BackendResult<QJsonArray>> BackendClient::select(QString table, QString column, QString value)
{
    const auto result =
        co_await restCall("GET",
                          QString::fromUtf8("/rest/v1/") + encodeComponent(table) + QString::fromUtf8("?select=*&") +
                              encodeComponent(column) + QString::fromUtf8("=eq.") + encodeComponent(value),
                          {}, {});
    if (!result)
        co_return result.error();
    const QJsonValue rows = parseAnyJson(result.value());
    // No matching rows arrive as [], which is a success with an empty list. An empty body parses
    // as null and so counts as an error here.
    if (!rows.isArray())
        co_return BackendError(BackendError::Kind::Rest, QString::fromUtf8("200"),
                               QString::fromUtf8("The backend answered a table read with no list"), {}, {}, 200);
    co_return rows.toArray();
}

// Calls a procedure with its arguments as a JSON object and returns whatever JSON value it
// answers, a bare number or text included.
QCoro::Task<BackendResult<QJsonValue>> BackendClient::rpc(QString function, QJsonObject arguments)
{
    const auto result =
        co_await restCall("POST", QString::fromUtf8("/rest/v1/rpc/") + encodeComponent(function), json(arguments), {});
    if (!result)
        co_return result.error();
    const QJsonValue value = parseAnyJson(result.value());
    // An empty body has become null and passes as a value; only text that does not parse is an
    // error.
    if (value.isUndefined())
        co_return BackendError(BackendError::Kind::Rest, QString::fromUtf8("200"),
                               QString::fromUtf8("The backend answered a procedure call with no JSON"), {}, {}, 200);
    co_return value;
}

} // namespace kb::cloud

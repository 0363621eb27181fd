/*
 * Turns the backend client's answers into the outcomes of AuthResult and runs the owner-id
 * backfill before reporting a success. signIn() and signUp() take the same path: the client call,
 * the mapping of its answer, the backfill, then changed(). These two and signOut() hold a QPointer
 * to the service, because it may be destroyed while they are suspended, and check it before using
 * the service again.
 */
#include "sync/cloud/auth_service.h"

#include "sync/cloud/auth_client.h"
#include "sync/cloud/owner_id_backfiller.h"
#include "util/debug_log.h"
#include "util/error_text.h"

namespace kb::cloud {
namespace {

// An account error reads as the backend's own message; anything else (no
// answer, a table error) as its text form.
QString failureText(const BackendError& error) { return error.isAuth() ? error.message() : error.text(); }

} // namespace

AuthService::AuthService(AuthClient* client, OwnerIdBackfiller* backfiller, QObject* parent)
    : QObject(parent)
    , m_client(client)
    , m_backfiller(backfiller)
{
    // Listeners must bear a repeated changed(): a client that emits an event during a sign-in
    // triggers it here, and signIn() emits it again after the backfill.
    if (client)
        connect(client, &AuthClient::authStateChanged, this, [this](AuthEvent) { emit changed(); });
}

bool AuthService::isSignedIn() const { return m_client && m_client->currentSession().has_value(); }

std::optional<BackendUser> AuthService::currentUser() const
{
    if (!m_client)
        return std::nullopt;
    return m_client->currentUser();
}

QCoro::Task<AuthResult> AuthService::signIn(QString email, QString password)
{
    QPointer<AuthService> self(this);
    if (!m_client)
        co_return AuthFailure{kNotConfigured};
    try {
        auto task = m_client->signInWithPassword(std::move(email), std::move(password));
        const BackendResult<AuthResponse> answer = co_await std::move(task);
        if (!self)
            co_return AuthFailure{QStringLiteral("Sign-in failed: the application is closing")};
        if (!answer)
            co_return AuthFailure{failureText(answer.error())};
        if (!answer.value().user)
            co_return AuthFailure{QStringLiteral("Sign-in failed: no user returned")};
        const BackendUser user = *answer.value().user;
        auto backfill = runBackfill(user.id);
        co_await std::move(backfill);
        // The sign-in has already succeeded at this point, so a service destroyed during the
        // backfill still reports success; only the signal is left out.
        if (!self)
            co_return AuthSuccess{user};
        emit changed();
        co_return AuthSuccess{user};
    } catch (...) {
        // An exception from the client call becomes a failure with its text. One from the backfill
        // call does not arrive here, as runBackfill() catches it.
        co_return AuthFailure{QString::fromStdString(util::errorText(std::current_exception()))};
    }
}

QCoro::Task<AuthResult> AuthService::signUp(QString email, QString password)
{
    QPointer<AuthService> self(this);
    if (!m_client)
        co_return AuthFailure{kNotConfigured};
    try {
        auto task = m_client->signUp(std::move(email), std::move(password));
        const BackendResult<AuthResponse> answer = co_await std::move(task);
        if (!self)
            co_return AuthFailure{QStringLiteral("Sign-up failed: the application is closing")};
        if (!answer)
            co_return AuthFailure{failureText(answer.error())};
        // Comes before the success path, so that an account without a session is not reported as
        // signed in and gets no backfill.
        if (!answer.value().session && answer.value().user)
            co_return AuthEmailConfirmationRequired{};
        std::optional<BackendUser> user = answer.value().user;
        // The answer may carry its user only inside the session, which then serves as the
        // fallback.
        if (!user && answer.value().session)
            user = answer.value().session->user;
        if (!user)
            co_return AuthFailure{QStringLiteral("Sign-up failed: no user returned")};
        const BackendUser signedUp = *user;
        auto backfill = runBackfill(signedUp.id);
        co_await std::move(backfill);
        if (!self)
            co_return AuthSuccess{signedUp};
        emit changed();
        co_return AuthSuccess{signedUp};
    } catch (...) {
        co_return AuthFailure{QString::fromStdString(util::errorText(std::current_exception()))};
    }
}

QCoro::Task<std::optional<QString>> AuthService::signOut()
{
    QPointer<AuthService> self(this);
    if (!m_client)
        co_return kNotConfigured;
    auto task = m_client->signOut();
    const BackendResult<void> result = co_await std::move(task);
    // The failure path reads only the local result, so it needs no check of self.
    if (!result)
        co_return result.error().text();
    if (self)
        emit changed();
    co_return std::nullopt;
}

QCoro::Task<void> AuthService::runBackfill(QString userId)
{
    // Without a backfiller the sign-in simply goes on.
    if (!m_backfiller)
        co_return;
    const std::string id = userId.toStdString();
    try {
        auto task = m_backfiller->backfillIfNeeded(id);
        const std::int64_t count = co_await std::move(task);
        util::debugLog("OwnerIdBackfiller: " + std::to_string(count) + " rows would be stamped for " + id);
    } catch (...) {
        // The sign-in stands: the rows stay without an owner until the next
        // sign-in or the re-stamp tool.
        util::debugLog("OwnerIdBackfiller failed: " + util::errorText(std::current_exception()) + "\n");
    }
}

} // namespace kb::cloud

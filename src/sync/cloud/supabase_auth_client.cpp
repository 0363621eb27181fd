#include "sync/cloud/supabase_auth_client.h"

#include "sync/cloud/backend_client.h"

namespace kb::cloud {

SupabaseAuthClient::SupabaseAuthClient(BackendClient& client, QObject* parent)
    : AuthClient(parent)
    , m_client(client)
{
    connect(&m_client, &BackendClient::authStateChanged, this, &AuthClient::authStateChanged);
}

QCoro::Task<BackendResult<AuthResponse>> SupabaseAuthClient::signInWithPassword(QString email, QString password)
{
    // Through a local: GCC 12 leaks the awaited task's frame when the
    // co_await stands in the co_return (so in the two below too).
    BackendResult<AuthResponse> result = co_await m_client.signInWithPassword(std::move(email), std::move(password));
    co_return result;
}

QCoro::Task<BackendResult<AuthResponse>> SupabaseAuthClient::signUp(QString email, QString password)
{
    BackendResult<AuthResponse> result = co_await m_client.signUp(std::move(email), std::move(password));
    co_return result;
}

QCoro::Task<BackendResult<void>> SupabaseAuthClient::signOut()
{
    BackendResult<void> result = co_await m_client.signOut();
    co_return result;
}

std::optional<BackendSession> SupabaseAuthClient::currentSession() const { return m_client.currentSession(); }

} // namespace kb::cloud

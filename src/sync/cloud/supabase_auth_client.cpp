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
    co_return co_await m_client.signInWithPassword(std::move(email), std::move(password));
}

QCoro::Task<BackendResult<AuthResponse>> SupabaseAuthClient::signUp(QString email, QString password)
{
    co_return co_await m_client.signUp(std::move(email), std::move(password));
}

QCoro::Task<BackendResult<void>> SupabaseAuthClient::signOut() { co_return co_await m_client.signOut(); }

std::optional<BackendSession> SupabaseAuthClient::currentSession() const { return m_client.currentSession(); }

} // namespace kb::cloud

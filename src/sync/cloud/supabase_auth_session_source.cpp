/*
 * Gives the storage layer the backend client's session, cut down to user id, access token and
 * expiry, and passes refresh requests on to that client.
 */
#include "sync/cloud/supabase_auth_session_source.h"

#include "sync/cloud/backend_client.h"

namespace kb::cloud {

SupabaseAuthSessionSource::SupabaseAuthSessionSource(BackendClient& client)
    : m_client(client)
{
}

std::optional<db::AuthSession> SupabaseAuthSessionSource::currentSession() const
{
    const std::optional<BackendSession> session = m_client.currentSession();
    if (!session)
        return std::nullopt;
    return db::AuthSession{session->user.id.toStdString(), session->accessToken.toStdString(), session->expiresAt};
}

QCoro::Task<BackendResult<void>> SupabaseAuthSessionSource::refreshSession()
{
    const BackendResult<BackendSession> result = co_await m_client.refreshSession();
    // The session in the answer is dropped, since the result carries only success or the error.
    if (!result)
        co_return result.error();
    co_return BackendResult<void>{};
}

} // namespace kb::cloud

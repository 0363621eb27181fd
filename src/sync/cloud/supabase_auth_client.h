// The auth service's account client over the backend client.
#pragma once

#include "sync/cloud/auth_client.h"

namespace kb::cloud {

class BackendClient;

// Forwards its calls to the backend client and passes that client's auth state signal on as its
// own, so no session is kept here.
class SupabaseAuthClient : public AuthClient {
    Q_OBJECT
public:
    explicit SupabaseAuthClient(BackendClient& client, QObject* parent = nullptr);

    QCoro::Task<BackendResult<AuthResponse>> signInWithPassword(QString email, QString password) override;
    QCoro::Task<BackendResult<AuthResponse>> signUp(QString email, QString password) override;
    QCoro::Task<BackendResult<void>> signOut() override;
    [[nodiscard]] std::optional<BackendSession> currentSession() const override;

private:
    // Not owned; it must outlive this object.
    BackendClient& m_client;
};

} // namespace kb::cloud

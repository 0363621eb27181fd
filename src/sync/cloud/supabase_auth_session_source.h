// The backend client's session as the data access objects, the start-up
// copy, the connector and the attachment signer read it. Reading makes no
// request; only refreshSession asks the backend.
#pragma once

#include "sync/cloud/session_source.h"

namespace kb::cloud {

class BackendClient;

class SupabaseAuthSessionSource : public SessionSource {
public:
    explicit SupabaseAuthSessionSource(BackendClient& client);

    [[nodiscard]] std::optional<db::AuthSession> currentSession() const override;
    QCoro::Task<BackendResult<void>> refreshSession() override;

private:
    BackendClient& m_client;
};

} // namespace kb::cloud

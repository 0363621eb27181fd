// A cloud server that is configured but never reached: the account calls
// fail as an unreachable server would, and nobody is signed in. Enough for
// a screen that only asks whether this copy has a cloud at all.
#pragma once

#include <QCoro/QCoroTask>

#include "sync/cloud/auth_client.h"

namespace kb::test {

class SignedOutAuthClient : public cloud::AuthClient {
public:
    using cloud::AuthClient::AuthClient;

    QCoro::Task<cloud::BackendResult<cloud::AuthResponse>> signInWithPassword(QString, QString) override
    {
        co_return cloud::BackendError::transport(QStringLiteral("no server in this test"));
    }
    QCoro::Task<cloud::BackendResult<cloud::AuthResponse>> signUp(QString, QString) override
    {
        co_return cloud::BackendError::transport(QStringLiteral("no server in this test"));
    }
    QCoro::Task<cloud::BackendResult<void>> signOut() override { co_return cloud::BackendResult<void>{}; }
    [[nodiscard]] std::optional<cloud::BackendSession> currentSession() const override { return std::nullopt; }
};

} // namespace kb::test

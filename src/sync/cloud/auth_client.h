// The account operations the auth service uses, and the authentication
// events it follows.
#pragma once

#include "sync/cloud/backend_error.h"
#include "sync/cloud/backend_session.h"

#include <QObject>

#include <QCoro/QCoroTask>

#include <optional>

namespace kb::cloud {

class AuthClient : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    virtual QCoro::Task<BackendResult<AuthResponse>> signInWithPassword(QString email, QString password) = 0;
    virtual QCoro::Task<BackendResult<AuthResponse>> signUp(QString email, QString password) = 0;
    virtual QCoro::Task<BackendResult<void>> signOut() = 0;
    [[nodiscard]] virtual std::optional<BackendSession> currentSession() const = 0;
    /// The current session's user, or none when there is no session.
    [[nodiscard]] std::optional<BackendUser> currentUser() const
    {
        const std::optional<BackendSession> session = currentSession();
        if (!session)
            return std::nullopt;
        return session->user;
    }

signals:
    /// Every authentication event of the backend client.
    void authStateChanged(kb::cloud::AuthEvent event);
};

} // namespace kb::cloud

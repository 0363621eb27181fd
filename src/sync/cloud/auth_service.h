// The application's sign-in state over the backend's e-mail and password
// accounts: it signs in, signs up and signs out, tells who is signed in, and
// notifies (changed) on every authentication event of the backend client.
// After each successful sign-in or sign-up it gives every row without an
// owner to the user (the owner-id backfill); a restored session at start-up
// does not run it.
#pragma once

#include "sync/cloud/auth_result.h"

#include <QObject>
#include <QPointer>

#include <QCoro/QCoroTask>

#include <optional>

namespace kb::cloud {

class AuthClient;
class OwnerIdBackfiller;

class AuthService : public QObject {
    Q_OBJECT
public:
    /// The answer of every attempt when the build has no backend, and what
    /// the Sync tab says in place of a sign-in (isConfigured() false), so
    /// that the diver reads it before typing anything.
    static inline const QString kNotConfigured =
        QStringLiteral("Cloud sync isn\u2019t available in this copy of Keelbright: it was built without a cloud server.");

    /// `client` null: no backend is configured, nobody can sign in.
    AuthService(AuthClient* client, OwnerIdBackfiller* backfiller, QObject* parent = nullptr);

    [[nodiscard]] bool isConfigured() const { return m_client != nullptr; }
    [[nodiscard]] bool isSignedIn() const;
    [[nodiscard]] std::optional<BackendUser> currentUser() const;

    /// The caller passes the e-mail trimmed and the password as typed.
    /// Never throws: every failure is an AuthFailure.
    QCoro::Task<AuthResult> signIn(QString email, QString password);
    QCoro::Task<AuthResult> signUp(QString email, QString password);
    /// Signs out of the backend, then notifies. The backend's failure text
    /// when that failed (nothing is notified then).
    QCoro::Task<std::optional<QString>> signOut();

signals:
    void changed();

private:
    QCoro::Task<void> runBackfill(QString userId);

    AuthClient* m_client;
    OwnerIdBackfiller* m_backfiller;
};

} // namespace kb::cloud

// The backend's account session and user as the client keeps them.
#pragma once

#include <QJsonObject>
#include <QString>

#include <optional>

namespace kb::cloud {

struct BackendUser {
    QString id; ///< the owner id of every synced row
    std::optional<QString> email;
};

struct BackendSession {
    QString accessToken;
    QString refreshToken;
    std::optional<qint64> expiresAt; ///< epoch seconds
    BackendUser user;

    /// The form kept in the secure key store.
    [[nodiscard]] QJsonObject toJson() const;
    /// Reads the kept form, or an account answer ("access_token",
    /// "refresh_token", "expires_at" or "expires_in", "user"); none when a
    /// token or the user id is missing. `nowSeconds` serves "expires_in".
    [[nodiscard]] static std::optional<BackendSession> fromJson(const QJsonObject& json, qint64 nowSeconds);
};

/// What sign-in and sign-up answer: a session, or (sign-up awaiting the
/// e-mail confirmation) only the new user.
struct AuthResponse {
    std::optional<BackendSession> session;
    std::optional<BackendUser> user;
};

/// The authentication-state events of the backend client.
enum class AuthEvent { InitialSession, SignedIn, SignedOut, TokenRefreshed };

[[nodiscard]] const char* authEventName(AuthEvent event);

} // namespace kb::cloud

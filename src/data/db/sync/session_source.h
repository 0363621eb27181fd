// The sign-in session as the storage layer sees it: who is signed in, so that
// writers can stamp owner_id. The production source wraps the backend
// client's session (cloud sync); tests use a fake.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace kb::db {

/// The backend client's session, as far as the local layers need it.
struct AuthSession {
    std::string userId; ///< the signed-in account's id, stamped into owner_id
    std::string accessToken; ///< bearer token for the replication service
    std::optional<std::int64_t> expiresAtSeconds; ///< epoch seconds, when known
};

/// Source of the current sign-in session. Reading it makes no network request
/// and refreshes nothing.
class SessionSource {
public:
    virtual ~SessionSource() = default;

    /// The current session, or none when nobody is signed in.
    [[nodiscard]] virtual std::optional<AuthSession> currentSession() const = 0;

    /// The current session's user id, or none when signed out.
    [[nodiscard]] std::optional<std::string> currentUserId() const
    {
        std::optional<AuthSession> session = currentSession();
        if (!session) {
            return std::nullopt;
        }
        return session->userId;
    }
};

} // namespace kb::db

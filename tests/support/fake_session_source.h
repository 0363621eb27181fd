// A session source whose sign-in state the test sets directly.
#pragma once

#include <optional>
#include <string>

#include "data/db/sync/session_source.h"

namespace kb::test {

// Keeps one optional session in memory and hands out a copy of it at each read, so a sign-in or
// sign-out shows from the next call on. Expiry is stored but not compared with the clock: a
// session already past it is still returned.
class FakeSessionSource : public db::SessionSource {
public:
    FakeSessionSource() = default;
    explicit FakeSessionSource(std::string userId) { signIn(std::move(userId)); }

    void signIn(std::string userId, std::string token = "test-token",
                std::optional<std::int64_t> expiresAtSeconds = std::nullopt)
    {
        m_session = db::AuthSession{std::move(userId), std::move(token), expiresAtSeconds};
    }
    void signOut() { m_session.reset(); }

    [[nodiscard]] std::optional<db::AuthSession> currentSession() const override { return m_session; }

private:
    std::optional<db::AuthSession> m_session;
};

} // namespace kb::test

// What a sign-in or sign-up came to.
#pragma once

#include "sync/cloud/backend_session.h"

#include <QString>

#include <variant>

namespace kb::cloud {

/// Signed in (or signed up with a session at once).
struct AuthSuccess {
    BackendUser user;
};

/// The attempt failed; the message is shown to the diver as it is.
struct AuthFailure {
    QString message;
};

/// The account exists but has no session until its e-mail is confirmed.
struct AuthEmailConfirmationRequired {
};

using AuthResult = std::variant<AuthSuccess, AuthFailure, AuthEmailConfirmationRequired>;

} // namespace kb::cloud

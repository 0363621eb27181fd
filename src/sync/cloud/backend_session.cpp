/*
 * Converts an account session between its JSON form and BackendSession. One reader serves both the
 * kept session and a fresh account answer, so it accepts an absolute or a relative expiry and
 * stores the absolute one. A session without both tokens and a user id is refused as a whole,
 * while a missing e-mail or expiry is allowed.
 */
#include "sync/cloud/backend_session.h"

#include <algorithm>
#include <cmath>

namespace kb::cloud {
namespace {

// The farthest expiry kept, either way: milliseconds since the epoch stay
// within what a date can hold (and within 64 bits after times 1000), so a
// backend's absurd value saturates instead of wrapping into the past.
constexpr double kMaxExpirySeconds = 8'640'000'000'000.0;

// The value must not be NaN: clamp would let it through and the cast to an integer would be
// undefined. readExpiry checks this first.
qint64 saturatedSeconds(double seconds)
{
    return static_cast<qint64>(std::clamp(std::trunc(seconds), -kMaxExpirySeconds, kMaxExpirySeconds));
}

// An expiry from "expires_at" (epoch seconds) or "expires_in" (seconds from
// now); none when neither is a number.
std::optional<qint64> readExpiry(const QJsonValue& expiresAt, const QJsonValue& expiresIn, qint64 nowSeconds)
{
    if (expiresAt.isDouble() && !std::isnan(expiresAt.toDouble()))
        return saturatedSeconds(expiresAt.toDouble());
    // With now at 1000, an "expires_in" of 3600.9 gives 4600. It counts only when "expires_at" is
    // no number.
    if (expiresIn.isDouble() && !std::isnan(expiresIn.toDouble()))
        return saturatedSeconds(static_cast<double>(nowSeconds) + std::trunc(expiresIn.toDouble()));
    return std::nullopt;
}

std::optional<BackendUser> readUser(const QJsonObject& json)
{
    // An id that is not a string reads as empty and so counts as missing.
    const QString id = json.value(QStringLiteral("id")).toString();
    if (id.isEmpty())
        return std::nullopt;
    BackendUser user{id, std::nullopt};
    const QJsonValue email = json.value(QStringLiteral("email"));
    if (email.isString())
        user.email = email.toString();
    return user;
}

} // namespace

QJsonObject BackendSession::toJson() const
{
    QJsonObject userJson{{QStringLiteral("id"), user.id}};
    if (user.email)
        userJson.insert(QStringLiteral("email"), *user.email);
    QJsonObject json{{QStringLiteral("access_token"), accessToken},
                     {QStringLiteral("refresh_token"), refreshToken},
                     {QStringLiteral("user"), userJson}};
    // Written as the absolute time, so a restored session does not count its lifetime anew. An
    // expiry read by fromJson is small enough for a double to hold exactly.
    if (expiresAt)
        json.insert(QStringLiteral("expires_at"), static_cast<double>(*expiresAt));
    return json;
}

std::optional<BackendSession> BackendSession::fromJson(const QJsonObject& json, qint64 nowSeconds)
{
    BackendSession session;
    session.accessToken = json.value(QStringLiteral("access_token")).toString();
    session.refreshToken = json.value(QStringLiteral("refresh_token")).toString();
    if (session.accessToken.isEmpty() || session.refreshToken.isEmpty())
        return std::nullopt;
    const std::optional<BackendUser> user = readUser(json.value(QStringLiteral("user")).toObject());
    if (!user)
        return std::nullopt;
    session.user = *user;
    session.expiresAt =
        readExpiry(json.value(QStringLiteral("expires_at")), json.value(QStringLiteral("expires_in")), nowSeconds);
    return session;
}

const char* authEventName(AuthEvent event)
{
    switch (event) {
    case AuthEvent::InitialSession:
        return "InitialSession";
    case AuthEvent::SignedIn:
        return "SignedIn";
    case AuthEvent::SignedOut:
        return "SignedOut";
    case AuthEvent::TokenRefreshed:
        return "TokenRefreshed";
    }
    // Reached only by a value outside the enumeration; the switch has no default.
    return "InitialSession";
}

} // namespace kb::cloud

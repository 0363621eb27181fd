#include "sync/cloud/backend_session.h"

namespace kb::cloud {
namespace {

std::optional<BackendUser> readUser(const QJsonObject& json)
{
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
    const QJsonValue expiresAt = json.value(QStringLiteral("expires_at"));
    const QJsonValue expiresIn = json.value(QStringLiteral("expires_in"));
    if (expiresAt.isDouble())
        session.expiresAt = expiresAt.toInteger();
    else if (expiresIn.isDouble())
        session.expiresAt = nowSeconds + expiresIn.toInteger();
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
    return "InitialSession";
}

} // namespace kb::cloud

/*
 * Turns a failed backend call into one BackendError that can be thrown, stored in a BackendResult
 * or logged. fromResponse reads an answer's JSON body, transport covers calls without a usable
 * answer, and both end in the one constructor. That constructor and text() share composeText, so
 * what() and text() give the same wording.
 */
#include "sync/cloud/backend_error.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace kb::cloud {
namespace {

// Null and missing values give an empty string, which the callers below read as "not given". A
// number becomes digits, so a code of 400 turns into "400".
QString jsonText(const QJsonValue& value)
{
    if (value.isString())
        return value.toString();
    if (value.isDouble())
        return QString::number(value.toInteger());
    if (value.isObject())
        return QString::fromUtf8(QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact));
    if (value.isArray())
        return QString::fromUtf8(QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact));
    if (value.isBool())
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    return {};
}

QString composeText(const QString& message, const QString& code, const QString& details, const QString& hint)
{
    // The texts go into one arg() call, which fills all places at once; chained calls would also
    // replace a "%1" that stands inside a server message.
    return QStringLiteral("BackendError(message: %1, code: %2, details: %3, hint: %4)")
        .arg(message, code.isEmpty() ? QStringLiteral("null") : code,
             details.isEmpty() ? QStringLiteral("null") : details, hint.isEmpty() ? QStringLiteral("null") : hint);
}

} // namespace

// The base class is built first, so composeText still sees the full strings before the members
// move them away.
BackendError::BackendError(Kind kind, QString code, QString message, QString details, QString hint, int httpStatus,
                           bool sentWithUserToken)
    : std::runtime_error(composeText(message, code, details, hint).toStdString())
    , m_kind(kind)
    , m_code(std::move(code))
    , m_message(std::move(message))
    , m_details(std::move(details))
    , m_hint(std::move(hint))
    , m_httpStatus(httpStatus)
    , m_sentWithUserToken(sentWithUserToken)
{
}

BackendError BackendError::fromResponse(Kind kind, int httpStatus, const QByteArray& body, bool sentWithUserToken)
{
    // A body that is not a JSON object gives an empty object, so an HTML page with status 502 ends
    // as code "502" and message "HTTP 502".
    const QJsonObject object = QJsonDocument::fromJson(body).object();
    QString code = jsonText(object.value(QStringLiteral("code")));
    if (kind == Kind::Auth) {
        // Account errors name their kind in "error_code"; "code" there is
        // only the HTTP status again.
        const QString named = jsonText(object.value(QStringLiteral("error_code")));
        if (!named.isEmpty())
            code = named;
    }
    if (code.isEmpty())
        code = QString::number(httpStatus);
    QString message;
    for (const char* key : {"message", "msg", "error_description", "error"}) {
        message = jsonText(object.value(QLatin1String(key)));
        if (!message.isEmpty())
            break;
    }
    if (message.isEmpty())
        message = QStringLiteral("HTTP %1").arg(httpStatus);
    return {kind,
            code,
            message,
            jsonText(object.value(QStringLiteral("details"))),
            jsonText(object.value(QStringLiteral("hint"))),
            httpStatus,
            sentWithUserToken};
}

BackendError BackendError::transport(const QString& message, bool sentWithUserToken)
{
    return {Kind::Transport, {}, message, {}, {}, 0, sentWithUserToken};
}

QString BackendError::text() const { return composeText(m_message, m_code, m_details, m_hint); }

} // namespace kb::cloud

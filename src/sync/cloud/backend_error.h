// A failure of one backend call: what the server said (its error code, an
// SQLSTATE for table calls, and its message, details and hint), or why no
// answer came. Error texts never carry tokens, passwords or query strings.
#pragma once

#include <QByteArray>
#include <QString>

#include <optional>
#include <stdexcept>
#include <utility>
#include <variant>

namespace kb::cloud {

class BackendError : public std::runtime_error {
public:
    /// Rest: a table or procedure call was answered with an error; Auth: an
    /// account call was; Transport: no usable answer came (connection, TLS,
    /// timeout, a URL the client will not send secrets to).
    enum class Kind { Rest, Auth, Transport };

    BackendError(Kind kind, QString code, QString message, QString details = {}, QString hint = {}, int httpStatus = 0,
                 bool sentWithUserToken = false);

    /// The error of an answer with a status outside 200..299: the code is the
    /// body's "code" (a PostgreSQL SQLSTATE for table calls), else the HTTP
    /// status as digits.
    [[nodiscard]] static BackendError fromResponse(Kind kind, int httpStatus, const QByteArray& body,
                                                   bool sentWithUserToken);
    [[nodiscard]] static BackendError transport(const QString& message, bool sentWithUserToken = false);

    [[nodiscard]] Kind kind() const { return m_kind; }
    [[nodiscard]] bool isRest() const { return m_kind == Kind::Rest; }
    [[nodiscard]] bool isAuth() const { return m_kind == Kind::Auth; }
    [[nodiscard]] const QString& code() const { return m_code; }
    [[nodiscard]] const QString& message() const { return m_message; }
    [[nodiscard]] const QString& details() const { return m_details; }
    [[nodiscard]] const QString& hint() const { return m_hint; }
    /// 0 when no answer came.
    [[nodiscard]] int httpStatus() const { return m_httpStatus; }
    /// True when the request carried a signed-in user's token (not only the
    /// public key).
    [[nodiscard]] bool sentWithUserToken() const { return m_sentWithUserToken; }

    /// "BackendError(message: …, code: …, details: …, hint: …)".
    [[nodiscard]] QString text() const;

private:
    Kind m_kind;
    QString m_code;
    QString m_message;
    QString m_details;
    QString m_hint;
    int m_httpStatus;
    bool m_sentWithUserToken;
};

/// The value of a backend call, or its error. Backend calls return this
/// rather than throw, so a caller can await them from any coroutine or test.
template <typename T>
class BackendResult {
public:
    /// A default value, so that a result can wait in a coroutine's slot.
    BackendResult() = default;
    BackendResult(T value)
        : m_value(std::move(value))
    {
    } // NOLINT: implicit by design
    BackendResult(BackendError error)
        : m_value(std::move(error))
    {
    } // NOLINT

    [[nodiscard]] bool ok() const { return m_value.index() == 0; }
    explicit operator bool() const { return ok(); }
    [[nodiscard]] const T& value() const { return std::get<0>(m_value); }
    [[nodiscard]] T& value() { return std::get<0>(m_value); }
    [[nodiscard]] const BackendError& error() const { return std::get<1>(m_value); }

private:
    std::variant<T, BackendError> m_value;
};

template <>
class BackendResult<void> {
public:
    BackendResult() = default;
    BackendResult(BackendError error)
        : m_error(std::move(error))
    {
    } // NOLINT

    [[nodiscard]] bool ok() const { return !m_error; }
    explicit operator bool() const { return ok(); }
    [[nodiscard]] const BackendError& error() const { return *m_error; }

private:
    std::optional<BackendError> m_error;
};

} // namespace kb::cloud

// The failures of the attachment-signing service's client. Each one's what()
// is its text form, which reaches the diver inside an upload or download
// failure.
#pragma once

#include <cstdint>
#include <exception>
#include <string>

namespace kb::attachments {

/// The service answered, but not with what was asked for: a refusal other
/// than 401 (the status and the answer's body), or a 2xx answer of the
/// wrong shape (status 200 and what was wrong).
class SignerException : public std::exception {
public:
    SignerException(std::int64_t status, std::string message);

    [[nodiscard]] std::int64_t status() const { return m_status; }
    [[nodiscard]] const std::string& message() const { return m_message; }
    /// "SignerException(<status>): <message>"
    [[nodiscard]] const char* what() const noexcept override { return m_text.c_str(); }

private:
    std::int64_t m_status;
    std::string m_message;
    std::string m_text;
};

/// Status 401: the session token was not accepted.
class SignerAuthException : public std::exception {
public:
    explicit SignerAuthException(std::string body);

    [[nodiscard]] const std::string& body() const { return m_body; }
    /// "SignerAuthException: <body>"
    [[nodiscard]] const char* what() const noexcept override { return m_text.c_str(); }

private:
    std::string m_body;
    std::string m_text;
};

/// Nobody is signed in (or the session has no token): nothing was sent.
class SignerNoSessionException : public std::exception {
public:
    [[nodiscard]] const char* what() const noexcept override { return "SignerNoSessionException: not signed in"; }
};

} // namespace kb::attachments

// The one failure of an attachment transfer: which step failed and, when a
// lower layer gave a reason, that reason.
#pragma once

#include <exception>
#include <optional>
#include <string>

namespace kb::attachments {

class UploadFailedException : public std::exception {
public:
    explicit UploadFailedException(std::string message, std::optional<std::string> cause = std::nullopt);

    [[nodiscard]] const std::string& message() const { return m_message; }
    [[nodiscard]] const std::optional<std::string>& cause() const { return m_cause; }

    /// "UploadFailedException: <message>", followed by " (cause: <cause>)"
    /// when there is a cause.
    [[nodiscard]] const char* what() const noexcept override { return m_text.c_str(); }

private:
    std::string m_message;
    std::optional<std::string> m_cause;
    std::string m_text;
};

} // namespace kb::attachments

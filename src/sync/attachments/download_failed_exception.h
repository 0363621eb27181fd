// A download through a signed address that the object store answered with a
// status outside 200 to 299.
#pragma once

#include <cstdint>
#include <exception>
#include <string>

namespace kb::attachments {

class DownloadFailedException : public std::exception {
public:
    DownloadFailedException(std::string objectKey, std::int64_t status, std::string body);

    [[nodiscard]] const std::string& objectKey() const { return m_objectKey; }
    [[nodiscard]] std::int64_t status() const { return m_status; }
    [[nodiscard]] const std::string& body() const { return m_body; }
    /// "DownloadFailedException(<key>): <status> <body>"
    [[nodiscard]] const char* what() const noexcept override { return m_text.c_str(); }

private:
    std::string m_objectKey;
    std::int64_t m_status;
    std::string m_body;
    std::string m_text;
};

} // namespace kb::attachments

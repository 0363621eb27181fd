/*
 * Builds the whole what() text at construction: "disk" with the cause "full" gives
 * "UploadFailedException: disk (cause: full)".
 */
#include "sync/attachments/upload_failed_exception.h"

namespace kb::attachments {

UploadFailedException::UploadFailedException(std::string message, std::optional<std::string> cause)
    : m_message(std::move(message))
    , m_cause(std::move(cause))
{
    m_text = "UploadFailedException: " + m_message;
    if (m_cause)
        m_text += " (cause: " + *m_cause + ")";
}

} // namespace kb::attachments

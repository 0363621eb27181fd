/*
 * Composes the message once, from the initialised members because the parameters are already moved
 * from, so what() never has to allocate.
 */
#include "sync/attachments/download_failed_exception.h"

namespace kb::attachments {

DownloadFailedException::DownloadFailedException(std::string objectKey, std::int64_t status, std::string body)
    : m_objectKey(std::move(objectKey))
    , m_status(status)
    , m_body(std::move(body))
    , m_text("DownloadFailedException(" + m_objectKey + "): " + std::to_string(m_status) + " " + m_body)
{
}

} // namespace kb::attachments

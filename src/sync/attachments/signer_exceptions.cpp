/*
 * Composes the what() texts once, at construction, so that what() only hands out a stored pointer.
 */
#include "sync/attachments/signer_exceptions.h"

namespace kb::attachments {

// m_text is built from the members already filled, since the parameter has been moved from.
SignerException::SignerException(std::int64_t status, std::string message)
    : m_status(status)
    , m_message(std::move(message))
    , m_text("SignerException(" + std::to_string(m_status) + "): " + m_message)
{
}

SignerAuthException::SignerAuthException(std::string body)
    : m_body(std::move(body))
    , m_text("SignerAuthException: " + m_body)
{
}

} // namespace kb::attachments

/*
 * Builds the exception that ties a failed upload to its queued change, keeping the original
 * failure so that a handler can rethrow or inspect it.
 */
#include "sync/cloud/crud_upload_exception.h"

#include "util/error_text.h"

namespace kb::cloud {

// The base class is initialised first, so the message is composed from the change before the
// change is moved into its member.
CrudUploadException::CrudUploadException(db::CrudEntry change, std::exception_ptr cause, const std::string& causeText)
    : std::runtime_error(textOf(change, causeText))
    , m_change(std::move(change))
    , m_cause(std::move(cause))
{
}

CrudUploadException CrudUploadException::fromCurrent(db::CrudEntry change)
{
    // A backend error's what() is its text form.
    std::exception_ptr cause = std::current_exception();
    // The text has to be taken before the pointer is moved away in the return below.
    const std::string text = util::errorText(cause);
    return {std::move(change), std::move(cause), text};
}

std::string CrudUploadException::textOf(const db::CrudEntry& change, const std::string& causeText)
{
    return "CRUD upload failed on " + std::string(db::crudOpName(change.op)) + " " + change.table + " id=" + change.id +
        ": " + causeText;
}

} // namespace kb::cloud

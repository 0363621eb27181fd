#include "sync/cloud/crud_upload_exception.h"

#include "sync/cloud/backend_error.h"

namespace kb::cloud {

CrudUploadException::CrudUploadException(db::CrudEntry change, std::exception_ptr cause, const std::string& causeText)
    : std::runtime_error(textOf(change, causeText))
    , m_change(std::move(change))
    , m_cause(std::move(cause))
{
}

CrudUploadException CrudUploadException::fromCurrent(db::CrudEntry change)
{
    std::exception_ptr cause = std::current_exception();
    std::string text = "unknown error";
    try {
        if (cause)
            std::rethrow_exception(cause);
    } catch (const BackendError& error) {
        text = error.text().toStdString();
    } catch (const std::exception& error) {
        text = error.what();
    } catch (...) {
    }
    return {std::move(change), std::move(cause), text};
}

std::string CrudUploadException::textOf(const db::CrudEntry& change, const std::string& causeText)
{
    return "CRUD upload failed on " + std::string(db::crudOpName(change.op)) + " " + change.table + " id=" + change.id +
        ": " + causeText;
}

} // namespace kb::cloud

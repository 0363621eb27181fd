// A queued change that failed in a way that may succeed later: the batch it
// belongs to stays queued and goes out again.
#pragma once

#include <exception>
#include <stdexcept>
#include <string>

#include "data/db/sync/powersync_database.h"

namespace kb::cloud {

class CrudUploadException : public std::runtime_error {
public:
    /// `cause` is the failure as caught; `causeText` its text form.
    CrudUploadException(db::CrudEntry change, std::exception_ptr cause, const std::string& causeText);

    /// For the failure being handled now (call inside a catch block).
    [[nodiscard]] static CrudUploadException fromCurrent(db::CrudEntry change);

    [[nodiscard]] const db::CrudEntry& change() const { return m_change; }
    [[nodiscard]] const std::exception_ptr& cause() const { return m_cause; }

    /// "CRUD upload failed on <op> <table> id=<id>: <cause>".
    [[nodiscard]] static std::string textOf(const db::CrudEntry& change, const std::string& causeText);

private:
    db::CrudEntry m_change;
    std::exception_ptr m_cause;
};

} // namespace kb::cloud

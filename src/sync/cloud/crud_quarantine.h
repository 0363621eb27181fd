// Where the upload sets aside queued changes the backend refused for good,
// so that the queue moves on and nothing is lost.
#pragma once

#include <QCoro/QCoroTask>

#include <cstdint>
#include <string>

#include "data/db/sync/powersync_database.h"

namespace kb::cloud {

class CrudQuarantine {
public:
    virtual ~CrudQuarantine() = default;

    /// Keeps one refused change with the refusal's text. Throws when it could
    /// not be stored: the caller must then leave the change queued.
    virtual QCoro::Task<void> record(db::CrudEntry change, std::string error) = 0;
    /// How many changes were set aside so far.
    virtual QCoro::Task<std::int64_t> count() = 0;
};

} // namespace kb::cloud

// The session as the backend connector needs it: the storage layer's
// current session plus a refresh that asks the backend.
#pragma once

#include "data/db/sync/session_source.h"
#include "sync/cloud/backend_error.h"

#include <QCoro/QCoroTask>

namespace kb::cloud {

class SessionSource : public db::SessionSource {
public:
    /// Asks the backend for a fresh session; the error when that failed.
    virtual QCoro::Task<BackendResult<void>> refreshSession() = 0;
};

} // namespace kb::cloud

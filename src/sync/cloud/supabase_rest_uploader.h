// Writes one queued change to the backend's REST table of the same name.
#pragma once

#include "sync/cloud/backend_error.h"

#include <QJsonObject>
#include <QString>

#include <QCoro/QCoroTask>

namespace kb::cloud {

class SupabaseRestUploader {
public:
    virtual ~SupabaseRestUploader() = default;

    /// Upsert of one row (merging on "id").
    virtual QCoro::Task<BackendResult<void>> upsert(QString table, QJsonObject row) = 0;
    /// Delete of the row whose "id" equals `id`.
    virtual QCoro::Task<BackendResult<void>> remove(QString table, QString id) = 0;
    /// Update of the row whose "id" equals `id` with `values`.
    virtual QCoro::Task<BackendResult<void>> update(QString table, QString id, QJsonObject values) = 0;
};

} // namespace kb::cloud

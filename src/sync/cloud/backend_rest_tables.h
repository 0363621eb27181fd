// The backend tables as the settings repair tools write them: upsert of one
// row, update and delete filtered on "id"; each call fails with the
// backend's error.
#pragma once

#include "sync/cloud/backend_error.h"

#include <QJsonObject>
#include <QString>

#include <QCoro/QCoroTask>

namespace kb::cloud {

class BackendRestTables {
public:
    virtual ~BackendRestTables() = default;

    virtual QCoro::Task<BackendResult<void>> upsert(QString table, QJsonObject row) = 0;
    virtual QCoro::Task<BackendResult<void>> update(QString table, QString id, QJsonObject values) = 0;
    virtual QCoro::Task<BackendResult<void>> remove(QString table, QString id) = 0;
};

} // namespace kb::cloud

// Deletes an owner's rows from one backend table; the cloud data wiper goes
// through it table by table.
#pragma once

#include "sync/cloud/backend_error.h"

#include <QString>

#include <QCoro/QCoroTask>

namespace kb::cloud {

class BackendClient;

class CloudOwnerDeleter {
public:
    virtual ~CloudOwnerDeleter() = default;
    /// Deletes the rows of `table` whose owner_id is `ownerId`.
    virtual QCoro::Task<BackendResult<void>> deleteOwnedRows(QString table, QString ownerId) = 0;
};

/// A REST delete filtered on owner_id.
class SupabaseCloudOwnerDeleter : public CloudOwnerDeleter {
public:
    explicit SupabaseCloudOwnerDeleter(BackendClient& client);
    QCoro::Task<BackendResult<void>> deleteOwnedRows(QString table, QString ownerId) override;

private:
    BackendClient& m_client;
};

} // namespace kb::cloud

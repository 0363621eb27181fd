/*
 * Turns an owner-wide delete into one remove call on the backend client and passes the client's
 * result back unchanged; the client must outlive this object.
 */
#include "sync/cloud/cloud_owner_deleter.h"

#include "sync/cloud/backend_client.h"

namespace kb::cloud {

SupabaseCloudOwnerDeleter::SupabaseCloudOwnerDeleter(BackendClient& client)
    : m_client(client)
{
}

QCoro::Task<BackendResult<void>> SupabaseCloudOwnerDeleter::deleteOwnedRows(QString table, QString ownerId)
{
    auto task = m_client.remove(std::move(table), QStringLiteral("owner_id"), std::move(ownerId));
    BackendResult<void> result = co_await std::move(task);
    co_return result;
}

} // namespace kb::cloud

#include "sync/cloud/supabase_client_rest_uploader.h"

#include "sync/cloud/backend_client.h"

namespace kb::cloud {

SupabaseClientRestUploader::SupabaseClientRestUploader(BackendClient& client)
    : m_client(client)
{
}

QCoro::Task<BackendResult<void>> SupabaseClientRestUploader::upsert(QString table, QJsonObject row)
{
    // Through a local: GCC 12 leaks the awaited task's frame when the
    // co_await stands in the co_return (so in the two below too).
    BackendResult<void> result = co_await m_client.upsert(std::move(table), std::move(row));
    co_return result;
}

QCoro::Task<BackendResult<void>> SupabaseClientRestUploader::remove(QString table, QString id)
{
    BackendResult<void> result = co_await m_client.remove(std::move(table), QString::fromUtf8("id"), std::move(id));
    co_return result;
}

QCoro::Task<BackendResult<void>> SupabaseClientRestUploader::update(QString table, QString id, QJsonObject values)
{
    BackendResult<void> result =
        co_await m_client.update(std::move(table), std::move(values), QString::fromUtf8("id"), std::move(id));
    co_return result;
}

} // namespace kb::cloud

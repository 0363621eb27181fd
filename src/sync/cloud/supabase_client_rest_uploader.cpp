#include "sync/cloud/supabase_client_rest_uploader.h"

#include "sync/cloud/backend_client.h"

namespace kb::cloud {

SupabaseClientRestUploader::SupabaseClientRestUploader(BackendClient& client)
    : m_client(client)
{
}

QCoro::Task<BackendResult<void>> SupabaseClientRestUploader::upsert(QString table, QJsonObject row)
{
    co_return co_await m_client.upsert(std::move(table), std::move(row));
}

QCoro::Task<BackendResult<void>> SupabaseClientRestUploader::remove(QString table, QString id)
{
    co_return co_await m_client.remove(std::move(table), QString::fromUtf8("id"), std::move(id));
}

QCoro::Task<BackendResult<void>> SupabaseClientRestUploader::update(QString table, QString id, QJsonObject values)
{
    co_return co_await m_client.update(std::move(table), std::move(values), QString::fromUtf8("id"), std::move(id));
}

} // namespace kb::cloud

#include "sync/cloud/repair_rest_tables.h"

#include <QJsonDocument>
#include <QJsonObject>

#include "sync/cloud/supabase_rest_uploader.h"

namespace kb::cloud {

namespace {

// The repair tools hold rows as the queue stores them; the client speaks Qt
// JSON. Going through the text keeps every value as the queue wrote it.
QJsonObject toJsonObject(const util::Json& row)
{
    return QJsonDocument::fromJson(QByteArray::fromStdString(util::toCompactJson(row))).object();
}

repair::RestCallError errorOf(const BackendResult<void>& result)
{
    if (result)
        return std::nullopt;
    return result.error().text().toStdString();
}

} // namespace

RepairRestTables::RepairRestTables(SupabaseRestUploader& uploader)
    : m_uploader(uploader)
{
}

QCoro::Task<repair::RestCallError> RepairRestTables::upsert(std::string table, util::Json row)
{
    if (!row.is_object())
        co_return std::string("a row to upsert must be a JSON object");
    // Each answer is awaited into a local first: GCC 12 leaks the awaited
    // task's frame when the co_await stands in the co_return.
    const BackendResult<void> answer = co_await m_uploader.upsert(QString::fromStdString(table), toJsonObject(row));
    repair::RestCallError error = errorOf(answer);
    co_return error;
}

QCoro::Task<repair::RestCallError> RepairRestTables::update(std::string table, std::string id, util::Json values)
{
    if (!values.is_object())
        co_return std::string("values to update must be a JSON object");
    const BackendResult<void> answer =
        co_await m_uploader.update(QString::fromStdString(table), QString::fromStdString(id), toJsonObject(values));
    repair::RestCallError error = errorOf(answer);
    co_return error;
}

QCoro::Task<repair::RestCallError> RepairRestTables::remove(std::string table, std::string id)
{
    const BackendResult<void> answer =
        co_await m_uploader.remove(QString::fromStdString(table), QString::fromStdString(id));
    repair::RestCallError error = errorOf(answer);
    co_return error;
}

} // namespace kb::cloud

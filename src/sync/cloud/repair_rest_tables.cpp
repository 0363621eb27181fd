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
    co_return errorOf(co_await m_uploader.upsert(QString::fromStdString(table), toJsonObject(row)));
}

QCoro::Task<repair::RestCallError> RepairRestTables::update(std::string table, std::string id, util::Json values)
{
    if (!values.is_object())
        co_return std::string("values to update must be a JSON object");
    co_return errorOf(
        co_await m_uploader.update(QString::fromStdString(table), QString::fromStdString(id), toJsonObject(values)));
}

QCoro::Task<repair::RestCallError> RepairRestTables::remove(std::string table, std::string id)
{
    co_return errorOf(co_await m_uploader.remove(QString::fromStdString(table), QString::fromStdString(id)));
}

} // namespace kb::cloud

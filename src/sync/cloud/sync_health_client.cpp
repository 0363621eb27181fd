/*
 * Turns one remote procedure call into rated-ready slots. The answer must pass as a successful
 * call, then as a list, then row by row as objects; the first check that fails throws, so a caller
 * gets the whole report or none of it.
 */
#include "sync/cloud/sync_health_client.h"

#include "sync/cloud/backend_client.h"

#include <stdexcept>
#include <string>

namespace kb::cloud {

SupabaseSyncHealthClient::SupabaseSyncHealthClient(BackendClient& backend)
    : m_backend(backend)
{
}

QCoro::Task<std::vector<SyncHealthSlot>> SupabaseSyncHealthClient::fetch()
{
    auto call = m_backend.rpc(QStringLiteral("sync_health_check"), QJsonObject{});
    const BackendResult<QJsonValue> answer = co_await std::move(call);
    if (!answer)
        throw answer.error();
    if (!answer.value().isArray())
        throw std::invalid_argument("sync_health_check did not answer with a list");
    const QJsonArray rows = answer.value().toArray();
    std::vector<SyncHealthSlot> read;
    read.reserve(static_cast<std::size_t>(rows.size()));
    for (qsizetype i = 0; i < rows.size(); ++i) {
        // The index counts from 0, so a bad first row is reported as row 0.
        if (!rows.at(i).isObject())
            throw std::invalid_argument("sync_health_check row " + std::to_string(i) + " is not an object");
        read.push_back(SyncHealthSlot::fromJson(rows.at(i).toObject()));
    }
    co_return read;
}

} // namespace kb::cloud

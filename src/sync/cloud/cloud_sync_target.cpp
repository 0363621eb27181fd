/*
 * Passes connect and disconnect on to the sync database and gives both one result shape: nothing
 * on success, text on failure. An exception from connect travels through the task to whoever
 * awaits it.
 */
#include "sync/cloud/cloud_sync_target.h"

#include "data/db/sync/powersync_database.h"
#include "util/error_text.h"

namespace kb::cloud {

PowerSyncCloudSyncTarget::PowerSyncCloudSyncTarget(db::PowerSyncDatabase& database)
    : m_database(database)
{
}

QCoro::Task<std::optional<std::string>> PowerSyncCloudSyncTarget::connect(
    std::shared_ptr<db::PowerSyncBackendConnector> connector)
{
    auto task = m_database.connect(std::move(connector));
    std::optional<std::string> failure = co_await std::move(task);
    co_return failure;
}

QCoro::Task<std::optional<std::string>> PowerSyncCloudSyncTarget::disconnect()
{
    // The database's disconnect is a plain call that reports no text, so an exception is its only
    // failure to translate here.
    try {
        m_database.disconnect();
    } catch (...) {
        co_return util::errorText(std::current_exception());
    }
    co_return std::nullopt;
}

} // namespace kb::cloud

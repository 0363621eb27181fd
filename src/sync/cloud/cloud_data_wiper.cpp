/*
 * Empties the account's cloud tables by awaiting one owner-filtered delete after another, so a
 * child table is finished before its parent is touched. The user id is read once at the start and
 * serves for every table. A refused delete and a thrown exception both come back as text, and
 * tables already emptied stay empty.
 */
#include "sync/cloud/cloud_data_wiper.h"

#include "sync/cloud/cloud_owner_deleter.h"
#include "util/error_text.h"

namespace kb::cloud {

CloudDataWiper::CloudDataWiper(std::shared_ptr<CloudOwnerDeleter> deleter, UserIdGetter currentUserId)
    : m_deleter(std::move(deleter))
    , m_currentUserId(std::move(currentUserId))
{
}

QCoro::Task<std::optional<std::string>> CloudDataWiper::wipeAllForCurrentUser()
{
    // A missing getter counts as signed out.
    const std::optional<QString> userId = m_currentUserId ? m_currentUserId() : std::nullopt;
    if (!userId)
        co_return std::nullopt;
    // The deleter stays alive for the whole wipe, whatever happens to us.
    std::shared_ptr<CloudOwnerDeleter> deleter = m_deleter;
    for (std::string_view table : kWipeOrder) {
        const QString name = QString::fromLatin1(table.data(), static_cast<qsizetype>(table.size()));
        BackendResult<void> result;
        try {
            auto task = deleter->deleteOwnedRows(name, *userId);
            result = co_await std::move(task);
        } catch (...) {
            co_return "delete from " + std::string(table) + " failed: " + util::errorText(std::current_exception());
        }
        if (!result)
            co_return result.error().text().toStdString();
    }
    co_return std::nullopt;
}

} // namespace kb::cloud

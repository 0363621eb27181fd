/*
 * Works through the storage keys of the signed-in user's rows and asks the signer to delete the
 * objects in turn, so one failing key does not stop the rest. The list is read once, before the
 * first request, and the rows themselves are not changed here. A second class wraps that run for a
 * caller that wants an error text instead of an exception.
 */
#include "sync/attachments/attachment_object_wiper.h"

#include <vector>

#include "data/db/dao/dive_attachments_dao.h"
#include "data/db/sync/session_source.h"
#include "sync/attachments/attachment_signer.h"
#include "util/debug_log.h"
#include "util/error_text.h"

namespace kb::attachments {

AttachmentObjectWiper::AttachmentObjectWiper(db::DiveAttachmentsDao& dao, AttachmentSigner& signer)
    : m_dao(dao)
    , m_signer(signer)
{
}

QCoro::Task<int> AttachmentObjectWiper::wipeAllForCurrentUser()
{
    const std::optional<std::string> userId = m_signer.session().currentUserId();
    if (!userId)
        co_return 0;
    const std::vector<std::string> keys = m_dao.listStorageKeysOfOwner(*userId);
    int deleted = 0;
    for (const std::string& key : keys) {
        std::optional<std::string> failure;
        try {
            auto deleting = m_signer.deleteObject(key);
            co_await std::move(deleting);
            // Counted only once the await has returned without throwing: of three keys whose
            // second fails, the result is 2.
            ++deleted;
        } catch (...) {
            failure = util::errorText(std::current_exception());
        }
        if (failure)
            util::debugLog("AttachmentObjectWiper: failed to delete " + key + ": " + *failure);
    }
    co_return deleted;
}

ResetAttachmentWiper::ResetAttachmentWiper(std::shared_ptr<void> owner, AttachmentObjectWiper& wiper)
    : m_owner(std::move(owner))
    , m_wiper(wiper)
{
}

QCoro::Task<std::optional<std::string>> ResetAttachmentWiper::wipeAllForCurrentUser()
{
    // This copy lives in the coroutine frame, so the owner outlasts the suspension below even if
    // this object is destroyed meanwhile; m_wiper is a plain reference and keeps nothing alive
    // itself.
    const std::shared_ptr<void> keepAlive = m_owner;
    std::optional<std::string> failure;
    try {
        auto wiping = m_wiper.wipeAllForCurrentUser();
        const int deleted = co_await std::move(wiping);
        util::debugLog("AttachmentObjectWiper: deleted " + std::to_string(deleted) + " object(s)");
    } catch (...) {
        failure = util::errorText(std::current_exception());
    }
    co_return failure;
}

} // namespace kb::attachments

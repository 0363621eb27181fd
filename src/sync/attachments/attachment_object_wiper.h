// Deletes the signed-in account's attachment objects from the object store
// through the signing service, one key at a time: the keys of the account's
// own rows (live and soft-deleted, placeholders of unfinished uploads
// included). Rows another account left on this device are never sent.
#pragma once

#include <QCoro/QCoroTask>

#include <memory>
#include <optional>
#include <string>

#include "platform/repair/account_data_wiper.h"

namespace kb::db {
class DiveAttachmentsDao;
}

namespace kb::attachments {

class AttachmentSigner;

class AttachmentObjectWiper {
public:
    /// Both must outlive the wiper; the signed-in user is the signer's.
    AttachmentObjectWiper(db::DiveAttachmentsDao& dao, AttachmentSigner& signer);

    /// The number of objects deleted; 0 (and nothing sent) when nobody is
    /// signed in. A key that cannot be deleted is written as the debug line
    /// "AttachmentObjectWiper: failed to delete <key>: <error>" and skipped;
    /// only a failure to list the keys fails the call.
    QCoro::Task<int> wipeAllForCurrentUser();

private:
    db::DiveAttachmentsDao& m_dao;
    AttachmentSigner& m_signer;
};

/// The wiper as the reset tool runs it: the count goes to the debug log, a
/// failure becomes the error text. Keeps the wiper's owner alive while it
/// runs.
class ResetAttachmentWiper : public repair::AccountDataWiper {
public:
    ResetAttachmentWiper(std::shared_ptr<void> owner, AttachmentObjectWiper& wiper);

    QCoro::Task<std::optional<std::string>> wipeAllForCurrentUser() override;

private:
    std::shared_ptr<void> m_owner;
    AttachmentObjectWiper& m_wiper;
};

} // namespace kb::attachments

// Uploads a dive's file attachment: reads the file, hashes it, remembers its
// path for a retry, has the upload signed, PUTs the bytes to the signed
// address and marks the attachment's row uploaded, then forgets the path.
// Every failing step marks the row failed and ends with UploadFailedException
// naming the step, with the step's error as cause; only a failure of the
// pending-upload store itself comes through unwrapped.
#pragma once

#include <cstdint>
#include <string>

#include "sync/attachments/attachment_uploader.h"

namespace kb::db {
class DiveAttachmentsDao;
}
namespace kb::cloud {
class HttpClient;
}

namespace kb::attachments {

class AttachmentSigner;
class PendingUploadStore;

class AttachmentUploaderImpl : public AttachmentUploader {
public:
    /// The pickers skip larger files; a remembered file that grew past it
    /// since is refused rather than held in memory.
    static constexpr std::int64_t kMaxFileBytes = 26'214'400;

    /// Everything given must outlive the uploader.
    AttachmentUploaderImpl(AttachmentSigner& signer, db::DiveAttachmentsDao& dao, PendingUploadStore& pending,
                           cloud::HttpClient& http);

    QCoro::Task<void> upload(std::string attachmentId, std::string diveId, std::filesystem::path file,
                             std::string mediaType) override;
    QCoro::Task<void> retry(model::FileAttachment attachment) override;

    /// The file name sent for a path: after its last backslash, else after
    /// its last "/", else the whole path.
    [[nodiscard]] static std::string basename(const std::string& path);

private:
    /// Marks the row failed; a failure to do so is swallowed, so the step's
    /// own failure is what the caller sees.
    void markFailed(const std::string& attachmentId) noexcept;

    AttachmentSigner& m_signer;
    db::DiveAttachmentsDao& m_dao;
    PendingUploadStore& m_pending;
    cloud::HttpClient& m_http;
};

} // namespace kb::attachments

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

class AttachmentCache;
class AttachmentSigner;
class LocalAttachmentFiles;
class PendingUploadStore;

class AttachmentUploaderImpl : public AttachmentUploader {
public:
    /// The pickers skip larger files; a remembered file that grew past it
    /// since is refused rather than held in memory.
    static constexpr std::int64_t kMaxFileBytes = 26'214'400;

    /// Everything given must outlive the uploader. With `local`, a file
    /// added while no signing service is configured is kept there and its
    /// upload queued; with `cache` too, a kept file that has been uploaded
    /// moves into the download cache under its object key.
    AttachmentUploaderImpl(AttachmentSigner& signer, db::DiveAttachmentsDao& dao, PendingUploadStore& pending,
                           cloud::HttpClient& http, LocalAttachmentFiles* local = nullptr,
                           AttachmentCache* cache = nullptr);

    /// Without a signing service (and with a local store): copies the file
    /// into the store, remembers the copy as the upload's file and ends,
    /// leaving the row pending; a copy that fails marks the row failed with
    /// "failed to read local file <path>". Otherwise the upload as above.
    QCoro::Task<void> upload(std::string attachmentId, std::string diveId, std::filesystem::path file,
                             std::string mediaType) override;
    /// As above; without a signing service the remembered file is kept on
    /// this computer (when it still exists) and the retry ends with the
    /// reason "no attachment-signing service is configured…".
    QCoro::Task<void> retry(model::FileAttachment attachment) override;

    [[nodiscard]] bool canUpload() const override;
    [[nodiscard]] std::optional<std::filesystem::path> localCopy(const std::string& attachmentId) const override;
    void discardLocalCopy(const std::string& attachmentId) override;

    /// The text a retry ends with while no signing service is configured.
    static constexpr const char* kNoServiceText =
        "no attachment-signing service is configured; the file is kept on this computer";

    /// The file name sent for a path: after its last backslash, else after
    /// its last "/", else the whole path.
    [[nodiscard]] static std::string basename(const std::string& path);

private:
    /// Marks the row failed; a failure to do so is swallowed, so the step's
    /// own failure is what the caller sees.
    void markFailed(const std::string& attachmentId) noexcept;
    /// Copies `file` into the local store as the attachment's own and
    /// remembers the copy for the upload; gives the copy.
    std::filesystem::path keepLocally(const std::string& attachmentId, const std::filesystem::path& file);
    /// After a successful upload from a kept copy: the copy becomes the
    /// cached object (or goes), so the data folder holds only what waits.
    void handOverKeptCopy(const std::string& attachmentId, const std::filesystem::path& file,
                          const std::string& objectKey) noexcept;

    AttachmentSigner& m_signer;
    db::DiveAttachmentsDao& m_dao;
    PendingUploadStore& m_pending;
    cloud::HttpClient& m_http;
    LocalAttachmentFiles* m_local;
    AttachmentCache* m_cache;
};

} // namespace kb::attachments

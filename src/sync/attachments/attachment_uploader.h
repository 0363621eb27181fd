// Sends the bytes of a dive's file attachment to the object store and keeps
// the attachment's row in step with how that went. The shell owns the one
// implementation for the life of the window; the Media tab's state holder
// only drives it.
#pragma once

#include <QCoro/QCoroTask>

#include <filesystem>
#include <optional>
#include <string>

#include "data/models/dive_attachment.h"

namespace kb::attachments {

class AttachmentUploader {
public:
    virtual ~AttachmentUploader() = default;

    /// Reads `file`, remembers its path for a later retry, has the transfer
    /// signed for (dive id, file base name, media type, byte count), sends
    /// the bytes and marks the row uploaded with the SHA-256 of the bytes and
    /// the object key as its storage key, then forgets the path. Any failing
    /// step marks the row failed (one more attempt) and ends the task with an
    /// UploadFailedException naming the step and carrying the cause.
    virtual QCoro::Task<void> upload(std::string attachmentId, std::string diveId, std::filesystem::path file,
                                     std::string mediaType) = 0;

    /// Uploads again from the remembered path. With no remembered path the
    /// row is marked failed and the task ends with UploadFailedException
    /// "local file no longer cached for retry"; when that file is gone the
    /// path is forgotten, the row marked failed, and the task ends with
    /// "local file missing on disk for retry: <path>".
    virtual QCoro::Task<void> retry(model::FileAttachment attachment) = 0;

    /// Whether an upload can reach the object store at all (an
    /// attachment-signing service is configured). When not, upload() keeps
    /// the file on this computer and leaves the row pending.
    [[nodiscard]] virtual bool canUpload() const { return true; }
    /// The copy of the attachment's file kept on this computer, or none.
    [[nodiscard]] virtual std::optional<std::filesystem::path> localCopy(const std::string& attachmentId) const
    {
        (void)attachmentId;
        return std::nullopt;
    }
    /// Deletes that copy and forgets the upload queued from it (the
    /// attachment is gone for good).
    virtual void discardLocalCopy(const std::string& attachmentId) { (void)attachmentId; }
};

} // namespace kb::attachments

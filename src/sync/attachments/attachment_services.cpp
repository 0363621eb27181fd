/*
 * Wires the attachment services together and makes two passes over the files kept on this
 * computer: one clears away folders that are no longer needed, the other uploads what still waits.
 * Both decide by the attachment's row, looked up by folder id, and leave the deleting and sending
 * of whole copies to the uploader, so that its remembered paths stay in step. A failure with one
 * file is logged and the pass goes on to the next.
 */
#include "sync/attachments/attachment_services.h"

#include "data/db/dao/dive_attachments_dao.h"
#include "util/debug_log.h"
#include "util/error_text.h"

namespace kb::attachments {

// The checksum lookup captures the caller's dao by reference, not this object. The HTTP clients do
// not appear in the list because they are default-constructed, each declared ahead of the service
// that takes it.
AttachmentServices::AttachmentServices(QString signingBaseUrl, const db::SessionSource& session,
                                       db::DiveAttachmentsDao& dao, PreferencesStore& preferences,
                                       std::int64_t cacheCapBytes, AttachmentCache::CacheRootResolver cacheRoot,
                                       std::filesystem::path localFilesFolder)
    : m_dao(dao)
    , m_signer(std::move(signingBaseUrl), session, m_signerHttp)
    , m_cache(cacheCapBytes, std::move(cacheRoot))
    , m_localFiles(std::move(localFilesFolder))
    , m_downloader(m_signer, m_cache, m_downloaderHttp,
                   [&dao](const std::string& objectKey) { return dao.checksumOfStorageKey(objectKey); },
                   &m_localFiles)
    , m_pendingUploads(preferences)
    , m_uploader(m_signer, dao, m_pendingUploads, m_uploaderHttp, &m_localFiles, &m_cache)
    , m_wiper(dao, m_signer)
{
}

std::optional<model::FileAttachment> AttachmentServices::waitingFile(const std::string& attachmentId)
{
    const std::optional<model::DiveAttachment> row = m_dao.get(attachmentId);
    // get_if gives null for a row that holds another kind of attachment, so such a row counts as
    // not waiting, just like a missing one.
    const auto* file = row ? std::get_if<model::FileAttachment>(&*row) : nullptr;
    if (!file || file->deletedAt || file->uploadState == model::UploadState::uploaded)
        return std::nullopt;
    return *file;
}

int AttachmentServices::sweepLocalFiles()
{
    int removed = 0;
    // Only folders as a keep leaves them; through a link nothing is listed.
    for (const LocalAttachmentFiles::KeptFolder& folder : m_localFiles.folders("sweepLocalFiles")) {
        try {
            const std::optional<model::FileAttachment> waiting = waitingFile(folder.id);
            if (!folder.file) {
                // A copy cut short by the end of the process: nothing of it
                // can be used, and its row would wait for good without the
                // Retry that makes it again.
                m_uploader.discardLocalCopy(folder.id);
                ++removed;
                // The discard above has to come first: it drops a remembered path that points into
                // the kept files, so only a path elsewhere, from which a retry can still read,
                // prevents the marking here.
                if (waiting && waiting->uploadState == model::UploadState::pending &&
                    !m_pendingUploads.pathFor(folder.id))
                    m_dao.markUploadFailed(folder.id);
                continue;
            }
            if (waiting) {
                // A replacing copy cut short: the earlier one stands.
                if (folder.partial)
                    (void)m_localFiles.removePartial(folder.id);
                continue;
            }
            m_uploader.discardLocalCopy(folder.id);
            ++removed;
        } catch (...) {
            (void)util::logFailure("sweepLocalFiles", std::current_exception());
        }
    }
    return removed;
}

QCoro::Task<int> AttachmentServices::uploadKeptFiles()
{
    if (!m_uploader.canUpload() || !m_signer.session().currentSession())
        co_return 0;
    int uploaded = 0;
    for (const std::string& id : m_localFiles.ids()) {
        std::optional<model::FileAttachment> file;
        std::optional<std::filesystem::path> copy;
        try {
            // Looked up just before its own upload, so a row deleted or uploaded while an earlier
            // file was being sent is passed over. A failed row qualifies as well, since only the
            // uploaded state rules a live file out.
            file = waitingFile(id);
            copy = m_localFiles.fileFor(id);
        } catch (...) {
            (void)util::logFailure("uploadKeptFiles", std::current_exception());
            continue;
        }
        if (!file || !copy)
            continue;
        try {
            // The kept copy itself is the source, so a successful upload ends by removing it (see
            // handOverKeptCopy in the uploader).
            auto uploading = m_uploader.upload(file->id, file->parentId, *copy, file->mimeType);
            co_await std::move(uploading);
            ++uploaded;
        } catch (...) {
            (void)util::logFailure("uploadKeptFiles", std::current_exception());
        }
    }
    co_return uploaded;
}

} // namespace kb::attachments

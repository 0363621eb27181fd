// The attachment transfer services of one window, made once in this order
// and kept together: the signer, the download cache, the downloader, the
// pending-upload store, the uploader and the object wiper, with the files
// kept on this computer while no signing service is configured. The signer,
// the downloader and the uploader each talk HTTP through a client of their
// own.
#pragma once

#include <QString>

#include <QCoro/QCoroTask>

#include <cstdint>
#include <filesystem>

#include "sync/attachments/attachment_cache.h"
#include "sync/attachments/attachment_downloader_impl.h"
#include "sync/attachments/attachment_object_wiper.h"
#include "sync/attachments/attachment_signer.h"
#include "sync/attachments/attachment_uploader_impl.h"
#include "sync/attachments/local_attachment_files.h"
#include "sync/attachments/preferences_pending_upload_store.h"
#include "sync/cloud/http_client.h"

namespace kb::attachments {

class AttachmentServices {
public:
    /// `signingBaseUrl` loses one trailing "/"; `session`, `dao` and
    /// `preferences` must outlive the services. `localFilesFolder` (empty:
    /// none) holds the files kept on this computer.
    AttachmentServices(QString signingBaseUrl, const db::SessionSource& session, db::DiveAttachmentsDao& dao,
                       PreferencesStore& preferences, std::int64_t cacheCapBytes = AttachmentCache::kDefaultCapBytes,
                       AttachmentCache::CacheRootResolver cacheRoot = {}, std::filesystem::path localFilesFolder = {});
    AttachmentServices(const AttachmentServices&) = delete;
    AttachmentServices& operator=(const AttachmentServices&) = delete;

    [[nodiscard]] AttachmentSigner& signer() { return m_signer; }
    [[nodiscard]] AttachmentCache& cache() { return m_cache; }
    [[nodiscard]] AttachmentDownloaderImpl& downloader() { return m_downloader; }
    [[nodiscard]] PreferencesPendingUploadStore& pendingUploads() { return m_pendingUploads; }
    [[nodiscard]] AttachmentUploaderImpl& uploader() { return m_uploader; }
    [[nodiscard]] AttachmentObjectWiper& wiper() { return m_wiper; }
    [[nodiscard]] LocalAttachmentFiles& localFiles() { return m_localFiles; }

    /// Deletes the kept copies whose attachment is deleted, gone or already
    /// uploaded (a delete whose undo was never used, a reset of the local
    /// data) and the copies cut short (only a half-written file in the
    /// folder); gives how many went. A pending row whose copy was cut short
    /// and which has no remembered file is marked failed, so it offers a
    /// retry. Only folders shaped as a keep leaves them are touched, and none
    /// through a link. Run at start, before anything opens them.
    int sweepLocalFiles();

    /// Uploads, one after another, the kept files still waiting, now that a
    /// signing service is configured and someone is signed in (otherwise
    /// nothing is tried and 0 comes back). A failure is written as a debug
    /// line and leaves that row failed, with its copy, for a retry; gives how
    /// many went up.
    QCoro::Task<int> uploadKeptFiles();

private:
    /// The attachment's row when it is a live file that has not been uploaded.
    [[nodiscard]] std::optional<model::FileAttachment> waitingFile(const std::string& attachmentId);

    // Declaration order is construction order.
    db::DiveAttachmentsDao& m_dao;
    cloud::HttpClient m_signerHttp;
    AttachmentSigner m_signer;
    AttachmentCache m_cache;
    LocalAttachmentFiles m_localFiles;
    cloud::HttpClient m_downloaderHttp;
    AttachmentDownloaderImpl m_downloader;
    PreferencesPendingUploadStore m_pendingUploads;
    cloud::HttpClient m_uploaderHttp;
    AttachmentUploaderImpl m_uploader;
    AttachmentObjectWiper m_wiper;
};

} // namespace kb::attachments

// The attachment transfer services of one window, made once in this order
// and kept together: the signer, the download cache, the downloader, the
// pending-upload store, the uploader and the object wiper. The signer, the
// downloader and the uploader each talk HTTP through a client of their own.
#pragma once

#include <QString>

#include <cstdint>

#include "sync/attachments/attachment_cache.h"
#include "sync/attachments/attachment_downloader_impl.h"
#include "sync/attachments/attachment_object_wiper.h"
#include "sync/attachments/attachment_signer.h"
#include "sync/attachments/attachment_uploader_impl.h"
#include "sync/attachments/preferences_pending_upload_store.h"
#include "sync/cloud/http_client.h"

namespace kb::attachments {

class AttachmentServices {
public:
    /// `signingBaseUrl` loses one trailing "/"; `session`, `dao` and
    /// `preferences` must outlive the services.
    AttachmentServices(QString signingBaseUrl, const db::SessionSource& session, db::DiveAttachmentsDao& dao,
                       PreferencesStore& preferences, std::int64_t cacheCapBytes = AttachmentCache::kDefaultCapBytes,
                       AttachmentCache::CacheRootResolver cacheRoot = {});
    AttachmentServices(const AttachmentServices&) = delete;
    AttachmentServices& operator=(const AttachmentServices&) = delete;

    [[nodiscard]] AttachmentSigner& signer() { return m_signer; }
    [[nodiscard]] AttachmentCache& cache() { return m_cache; }
    [[nodiscard]] AttachmentDownloaderImpl& downloader() { return m_downloader; }
    [[nodiscard]] PreferencesPendingUploadStore& pendingUploads() { return m_pendingUploads; }
    [[nodiscard]] AttachmentUploaderImpl& uploader() { return m_uploader; }
    [[nodiscard]] AttachmentObjectWiper& wiper() { return m_wiper; }

private:
    // Declaration order is construction order.
    cloud::HttpClient m_signerHttp;
    AttachmentSigner m_signer;
    AttachmentCache m_cache;
    cloud::HttpClient m_downloaderHttp;
    AttachmentDownloaderImpl m_downloader;
    PreferencesPendingUploadStore m_pendingUploads;
    cloud::HttpClient m_uploaderHttp;
    AttachmentUploaderImpl m_uploader;
    AttachmentObjectWiper m_wiper;
};

} // namespace kb::attachments

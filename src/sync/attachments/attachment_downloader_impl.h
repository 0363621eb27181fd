// Brings an attachment object to a local file: from the cache when it holds
// the key (nothing is signed then), otherwise signed for, downloaded into a
// file "bytes" of a fresh temporary folder "brinemoor_dl_…" and moved into
// the cache. The temporary folder is gone afterwards, whatever happened.
#pragma once

#include "sync/attachments/attachment_downloader.h"

namespace kb::cloud {
class HttpClient;
}

namespace kb::attachments {

class AttachmentCache;
class AttachmentSigner;

class AttachmentDownloaderImpl : public AttachmentDownloader {
public:
    /// Everything given must outlive the downloader.
    AttachmentDownloaderImpl(AttachmentSigner& signer, AttachmentCache& cache, cloud::HttpClient& http);

    /// Fails with the signer's errors, DownloadFailedException for a non-2xx
    /// answer, std::invalid_argument for a key the cache refuses, or
    /// std::runtime_error for a transfer or file failure (also a body larger
    /// than the whole cache, which is cut off as it arrives).
    QCoro::Task<std::filesystem::path> fetch(std::string objectKey) override;

private:
    AttachmentSigner& m_signer;
    AttachmentCache& m_cache;
    cloud::HttpClient& m_http;
};

} // namespace kb::attachments

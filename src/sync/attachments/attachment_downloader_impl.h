// Brings an attachment object to a local file: from the cache when it holds
// the key (nothing is signed then), otherwise signed for, downloaded into a
// file "bytes" of a fresh temporary folder "brinemoor_dl_…" and moved into
// the cache. The temporary folder is gone afterwards, whatever happened.
// When the attachment's row records the object's SHA-256, the downloaded
// bytes must match it: a mismatch is a failed download and nothing is
// cached.
#pragma once

#include "sync/attachments/attachment_downloader.h"

#include <functional>
#include <optional>
#include <string>

namespace kb::cloud {
class HttpClient;
}

namespace kb::attachments {

class AttachmentCache;
class AttachmentSigner;
class LocalAttachmentFiles;

class AttachmentDownloaderImpl : public AttachmentDownloader {
public:
    /// The SHA-256 (hex) recorded for an object key, or none.
    using ChecksumLookup = std::function<std::optional<std::string>(const std::string& objectKey)>;

    /// Everything given must outlive the downloader. Without `checksums`
    /// no download is checked.
    AttachmentDownloaderImpl(AttachmentSigner& signer, AttachmentCache& cache, cloud::HttpClient& http,
                             ChecksumLookup checksums = {}, const LocalAttachmentFiles* local = nullptr);

    /// The storage key of a file that has not been uploaded: "pending:"
    /// followed by the attachment id.
    static constexpr const char* kPendingKeyPrefix = "pending:";

    /// Fails with the signer's errors, DownloadFailedException for a non-2xx
    /// answer, std::invalid_argument for a key the cache refuses, or
    /// std::runtime_error for a transfer or file failure (also a body larger
    /// than the whole cache, which is cut off as it arrives, and bytes that
    /// do not match the recorded checksum). A key of a file not uploaded
    /// gives the copy kept on this computer, without asking anyone; without
    /// such a copy it fails with std::runtime_error.
    QCoro::Task<std::filesystem::path> fetch(std::string objectKey) override;

private:
    AttachmentSigner& m_signer;
    AttachmentCache& m_cache;
    cloud::HttpClient& m_http;
    ChecksumLookup m_checksums;
    const LocalAttachmentFiles* m_local;
};

} // namespace kb::attachments

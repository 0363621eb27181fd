/*
 * Finds or downloads the file behind an object key. A pending key is answered only from files kept
 * on this computer; any other key is looked up in the cache first, and on a miss a signed address
 * is requested and the object is written to a temporary folder. The bytes enter the cache only
 * after the size, transport, status and checksum tests have passed, so a failed download leaves no
 * cache entry.
 */
#include "sync/attachments/attachment_downloader_impl.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <stdexcept>

#include "sync/attachments/attachment_cache.h"
#include "sync/attachments/attachment_signer.h"
#include "sync/attachments/download_failed_exception.h"
#include "sync/attachments/local_attachment_files.h"
#include "sync/attachments/object_transfer.h"

namespace kb::attachments {

namespace {

// The SHA-256 of a written download, in lower-case hex.
std::string downloadedSha256(const QString& path)
{
    // Hashes what is on disk rather than the bytes as they arrive, so an error in writing shows up
    // as well.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error("reading the download back failed: " + file.errorString().toStdString());
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!hash.addData(&file))
        throw std::runtime_error("reading the download back failed: " + file.errorString().toStdString());
    return hash.result().toHex().toStdString();
}

} // namespace

// Two collaborators are optional: an empty checksum lookup turns the comparison off, and a null
// local store means that no pending key can be found.
AttachmentDownloaderImpl::AttachmentDownloaderImpl(AttachmentSigner& signer, AttachmentCache& cache,
                                                   cloud::HttpClient& http, ChecksumLookup checksums,
                                                   const LocalAttachmentFiles* local)
    : m_signer(signer)
    , m_cache(cache)
    , m_http(http)
    , m_checksums(std::move(checksums))
    , m_local(local)
{
}

// The key is taken by value, so the coroutine's frame owns it across the suspensions below.
QCoro::Task<std::filesystem::path> AttachmentDownloaderImpl::fetch(std::string objectKey)
{
    if (objectKey.starts_with(kPendingKeyPrefix)) {
        // No object behind it yet: only this computer can have the file.
        const std::string id = objectKey.substr(std::string_view(kPendingKeyPrefix).size());
        if (m_local) {
            if (std::optional<std::filesystem::path> kept = m_local->fileFor(id))
                co_return *kept;
        }
        // Ends here without asking the cache or the signer.
        throw std::runtime_error("this file has not been uploaded and no copy of it is kept on this computer");
    }
    // A hit needs neither signing nor network, and it renews the file's place in the eviction
    // order.
    if (std::optional<std::filesystem::path> cached = m_cache.get(objectKey))
        co_return *cached;

    auto signing = m_signer.signDownload(objectKey);
    const SignDownloadResponse signedDownload = co_await std::move(signing);
    m_cache.init();

    // Removed with everything in it when this frame ends, on success and on
    // failure alike.
    QTemporaryDir folder(QDir::tempPath() + QStringLiteral("/brinemoor_dl_XXXXXX"));
    if (!folder.isValid())
        throw std::runtime_error("creating a temporary download folder failed: " + folder.errorString().toStdString());
    const QString bytesPath = folder.filePath(QStringLiteral("bytes"));
    QFile file(bytesPath);
    if (!file.open(QIODevice::WriteOnly))
        throw std::runtime_error("creating the download file failed: " + file.errorString().toStdString());

    // The cache's cap is also the transfer's size limit, since a larger object could not be kept
    // within it.
    auto getting = getObjectToFile(m_http, signedDownload.downloadUrl, file, m_cache.capBytes());
    const TransferResult result = co_await std::move(getting);
    if (result.tooLarge)
        throw std::runtime_error("download of " + objectKey + " is larger than the attachment cache (" +
                                 std::to_string(m_cache.capBytes()) + " bytes)");
    if (result.transportError)
        throw std::runtime_error(result.transportError->toStdString());
    // Any status outside 200 to 299 fails, a redirect or 304 included; the exception carries the
    // server's answer as text.
    if (result.status < 200 || result.status > 299)
        throw DownloadFailedException(objectKey, result.status,
                                      AttachmentSigner::answerText(result.body, result.contentType).toStdString());
    // QFile buffers its writes, so a full disk may show only here. The flush has to come before
    // the file is hashed and moved.
    if (!file.flush())
        throw std::runtime_error("writing the download failed: " + file.errorString().toStdString());
    // Closed before it is opened again by path and moved: Windows can refuse to rename a file that
    // is still open.
    file.close();
    if (m_checksums) {
        // A key without a recorded checksum is cached without a comparison.
        if (const std::optional<std::string> expected = m_checksums(objectKey)) {
            const std::string actual = downloadedSha256(bytesPath);
            // Hex digits may be recorded in either case, while the computed hash is lower-case.
            if (QString::fromStdString(*expected).compare(QString::fromStdString(actual), Qt::CaseInsensitive) != 0)
                throw std::runtime_error("download of " + objectKey + " does not match its recorded checksum (expected " +
                                         *expected + ", got " + actual + "); nothing was cached");
        }
    }
    // Moves the file out of the temporary folder, so it survives that folder's removal when the
    // frame ends.
    co_return m_cache.put(objectKey, std::filesystem::path(bytesPath.toStdString()));
}

} // namespace kb::attachments

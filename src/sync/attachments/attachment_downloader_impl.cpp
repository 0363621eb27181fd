#include "sync/attachments/attachment_downloader_impl.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <stdexcept>

#include "sync/attachments/attachment_cache.h"
#include "sync/attachments/attachment_signer.h"
#include "sync/attachments/download_failed_exception.h"
#include "sync/attachments/object_transfer.h"

namespace kb::attachments {

AttachmentDownloaderImpl::AttachmentDownloaderImpl(AttachmentSigner& signer, AttachmentCache& cache,
                                                   cloud::HttpClient& http)
    : m_signer(signer)
    , m_cache(cache)
    , m_http(http)
{
}

QCoro::Task<std::filesystem::path> AttachmentDownloaderImpl::fetch(std::string objectKey)
{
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

    auto getting = getObjectToFile(m_http, signedDownload.downloadUrl, file, m_cache.capBytes());
    const TransferResult result = co_await std::move(getting);
    if (result.tooLarge)
        throw std::runtime_error("download of " + objectKey + " is larger than the attachment cache (" +
                                 std::to_string(m_cache.capBytes()) + " bytes)");
    if (result.transportError)
        throw std::runtime_error(result.transportError->toStdString());
    if (result.status < 200 || result.status > 299)
        throw DownloadFailedException(objectKey, result.status,
                                      AttachmentSigner::answerText(result.body, result.contentType).toStdString());
    if (!file.flush())
        throw std::runtime_error("writing the download failed: " + file.errorString().toStdString());
    file.close();
    co_return m_cache.put(objectKey, std::filesystem::path(bytesPath.toStdString()));
}

} // namespace kb::attachments

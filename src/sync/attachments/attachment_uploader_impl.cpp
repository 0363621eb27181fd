/*
 * Takes a file through reading, hashing, signing, sending and recording, or keeps a copy on this
 * computer when there is no service to send it to. In upload() a failing step marks the row failed
 * before it throws, and from the signing step on the remembered path stays behind, so that retry()
 * can run the whole sequence again. Only when the row has been marked uploaded does upload() clear
 * that path and hand a kept copy over to the cache.
 */
#include "sync/attachments/attachment_uploader_impl.h"

#include <QByteArray>
#include <QFile>

#include <span>
#include <stdexcept>
#include <system_error>

#include "data/db/dao/dive_attachments_dao.h"
#include "sync/attachments/attachment_cache.h"
#include "sync/attachments/attachment_signer.h"
#include "sync/attachments/local_attachment_files.h"
#include "sync/attachments/object_transfer.h"
#include "sync/attachments/pending_upload_store.h"
#include "sync/attachments/upload_failed_exception.h"
#include "util/debug_log.h"
#include "util/digest.h"
#include "util/error_text.h"

namespace kb::attachments {
namespace {

QByteArray readWholeFile(const std::filesystem::path& file)
{
    QFile input(QString::fromStdString(file.string()));
    if (!input.open(QIODevice::ReadOnly))
        throw std::runtime_error("cannot open: " + input.errorString().toStdString());
    // Read one byte past the limit, so a file that grows while it is read is
    // caught too.
    const QByteArray bytes = input.read(AttachmentUploaderImpl::kMaxFileBytes + 1);
    // A failed read can still leave some bytes behind, so the error state is asked for explicitly;
    // otherwise part of a file could be hashed and sent as if it were whole.
    if (input.error() != QFileDevice::NoError)
        throw std::runtime_error("cannot read: " + input.errorString().toStdString());
    // A file of exactly kMaxFileBytes passes; one byte more fills the extra byte requested above
    // and is refused.
    if (bytes.size() > AttachmentUploaderImpl::kMaxFileBytes)
        throw std::runtime_error("file is larger than " + std::to_string(AttachmentUploaderImpl::kMaxFileBytes) +
                                 " bytes");
    return bytes;
}

// Remembered paths are made absolute so that a later retry does not depend on the working
// directory. If that fails, the path is used as given instead of failing the upload.
std::string absolutePath(const std::filesystem::path& file)
{
    std::error_code error;
    const std::filesystem::path absolute = std::filesystem::absolute(file, error);
    return (error ? file : absolute).string();
}

} // namespace

// A local store that is not enabled is dropped here, so in the other methods a null test on
// m_local is enough to know whether copies are kept.
AttachmentUploaderImpl::AttachmentUploaderImpl(AttachmentSigner& signer, db::DiveAttachmentsDao& dao,
                                               PendingUploadStore& pending, cloud::HttpClient& http,
                                               LocalAttachmentFiles* local, AttachmentCache* cache)
    : m_signer(signer)
    , m_dao(dao)
    , m_pending(pending)
    , m_http(http)
    , m_local(local && local->enabled() ? local : nullptr)
    , m_cache(cache)
{
}

bool AttachmentUploaderImpl::canUpload() const { return !m_signer.baseUrl().isEmpty(); }

std::optional<std::filesystem::path> AttachmentUploaderImpl::localCopy(const std::string& attachmentId) const
{
    return m_local ? m_local->fileFor(attachmentId) : std::nullopt;
}

void AttachmentUploaderImpl::discardLocalCopy(const std::string& attachmentId)
{
    if (!m_local)
        return;
    // The queued upload goes with its file; a path elsewhere (an upload
    // that failed against a service) stays for what the retry rules say.
    if (const std::optional<std::string> path = m_pending.pathFor(attachmentId); path && m_local->owns(*path))
        m_pending.clear(attachmentId);
    if (!m_local->remove(attachmentId))
        util::debugLog("discardLocalCopy failed: " + attachmentId + " could not be deleted\n");
}

// Callers must have checked m_local first. The path remembered is that of the copy, so a retry
// still works after the picked file has been moved or deleted.
std::filesystem::path AttachmentUploaderImpl::keepLocally(const std::string& attachmentId,
                                                         const std::filesystem::path& file)
{
    // Only the attachment's own copy is used in place: a file picked from
    // another attachment's folder is that one's copy and goes with it.
    const std::filesystem::path copy = m_local->isCopyOf(attachmentId, file)
        ? file
        : m_local->keep(attachmentId, file, file.filename().string(), kMaxFileBytes);
    m_pending.set(attachmentId, absolutePath(copy));
    return copy;
}

// Runs when the row is already marked uploaded, so nothing here may turn the upload into a
// failure: a cache error is only logged, and the copy is removed even then, since the object can
// be downloaded again. A file that is not the attachment's own copy is left where it is.
void AttachmentUploaderImpl::handOverKeptCopy(const std::string& attachmentId, const std::filesystem::path& file,
                                              const std::string& objectKey) noexcept
{
    if (!m_local || !m_local->isCopyOf(attachmentId, file))
        return;
    try {
        // The bytes are already here: the first opening needs no download.
        if (m_cache)
            (void)m_cache->put(objectKey, file);
    } catch (...) {
        (void)util::logFailure("keeping the uploaded copy in the cache", std::current_exception());
    }
    (void)m_local->remove(attachmentId);
}

// Cuts after the last backslash if there is one and looks for a slash only otherwise:
// C:\docs\a.pdf and /docs/a.pdf both give a.pdf. A path ending in the separator gives an empty
// name.
std::string AttachmentUploaderImpl::basename(const std::string& path)
{
    std::size_t cut = path.rfind('\\');
    if (cut == std::string::npos)
        cut = path.rfind('/');
    return cut == std::string::npos ? path : path.substr(cut + 1);
}

// Called on the way to throwing a step's own exception, so a database error is swallowed here; it
// would otherwise hide the real cause or, in a noexcept function, end the process.
void AttachmentUploaderImpl::markFailed(const std::string& attachmentId) noexcept
{
    try {
        m_dao.markUploadFailed(attachmentId);
    } catch (...) {
    }
}

QCoro::Task<void> AttachmentUploaderImpl::upload(std::string attachmentId, std::string diveId,
                                                 std::filesystem::path file, std::string mediaType)
{
    // Finishing here counts as success for the caller although nothing was sent. Without a local
    // store the code goes on even with no service, and the signing step is then the one that
    // fails.
    if (m_local && !canUpload()) {
        try {
            (void)keepLocally(attachmentId, file);
        } catch (const KeptFileTooLargeError& tooLarge) {
            // It grew after the picker measured it.
            markFailed(attachmentId);
            throw UploadFailedException(basename(file.string()) + " " + tooLarge.what());
        } catch (...) {
            markFailed(attachmentId);
            throw UploadFailedException("failed to read local file " + file.string(),
                                        util::errorText(std::current_exception()));
        }
        co_return;
    }
    const std::string path = absolutePath(file);
    QByteArray bytes;
    try {
        bytes = readWholeFile(file);
    } catch (...) {
        markFailed(attachmentId);
        throw UploadFailedException("failed to read local file " + file.string(), util::errorText(std::current_exception()));
    }
    // Hashed from the same buffer that is sent below, so the recorded checksum describes the
    // uploaded object even if the file on disk changes in the meantime.
    const std::string checksum = util::sha256Hex(
        std::span(reinterpret_cast<const std::uint8_t*>(bytes.constData()), static_cast<std::size_t>(bytes.size())));
    const std::string name = basename(file.string());

    // Stored before the first request, so that a failure in any later step leaves a path to retry
    // from.
    m_pending.set(attachmentId, path);

    std::optional<std::string> failure;
    SignUploadResponse signedUpload;
    try {
        auto signing = m_signer.signUpload(diveId, name, mediaType, static_cast<std::int64_t>(bytes.size()));
        signedUpload = co_await std::move(signing);
    } catch (...) {
        failure = util::errorText(std::current_exception());
    }
    if (failure) {
        markFailed(attachmentId);
        throw UploadFailedException("signer failed", *failure);
    }

    try {
        auto putting = putObject(m_http, signedUpload.uploadUrl, QByteArray::fromStdString(mediaType), bytes);
        const TransferResult result = co_await std::move(putting);
        // Without an answer there is no status to judge, so this test comes first. Both throws
        // land in the handler just below, and the caller sees one exception for the step with this
        // text as its cause.
        if (result.transportError)
            throw std::runtime_error(result.transportError->toStdString());
        if (!result.succeeded())
            throw UploadFailedException("R2 returned " + std::to_string(result.status) + ": " +
                                        AttachmentSigner::answerText(result.body, result.contentType).toStdString());
    } catch (...) {
        failure = util::errorText(std::current_exception());
    }
    if (failure) {
        markFailed(attachmentId);
        throw UploadFailedException("R2 PUT failed", *failure);
    }

    // The object is already in the store at this point. If recording it fails, the path is still
    // remembered, and a retry signs and sends the bytes again.
    try {
        m_dao.markUploaded(attachmentId, checksum, signedUpload.objectKey);
    } catch (...) {
        markFailed(attachmentId);
        throw UploadFailedException("DAO markUploaded failed", util::errorText(std::current_exception()));
    }

    // Cleared before the hand-over because the path may name the kept copy, which the hand-over
    // deletes; the other order would for a moment leave a remembered path to a file that is gone.
    m_pending.clear(attachmentId);
    handOverKeptCopy(attachmentId, file, signedUpload.objectKey);
}

QCoro::Task<void> AttachmentUploaderImpl::retry(model::FileAttachment attachment)
{
    const std::optional<std::string> path = m_pending.pathFor(attachment.id);
    if (!path) {
        markFailed(attachment.id);
        throw UploadFailedException("local file no longer cached for retry");
    }
    // With an error code exists() gives false instead of throwing, so a location that cannot be
    // queried is treated like a missing file, and its path is forgotten below.
    std::error_code error;
    if (m_local && !canUpload() && std::filesystem::exists(*path, error)) {
        // Nothing to send to: the file is at least made safe here.
        try {
            (void)keepLocally(attachment.id, std::filesystem::path(*path));
        } catch (...) {
            (void)util::logFailure("keeping the file of a failed upload", std::current_exception());
        }
        // Thrown even when the copy was kept, because nothing has been uploaded. The row is not
        // marked here, so its state and count of attempts stay as they were.
        throw UploadFailedException(kNoServiceText);
    }
    if (std::filesystem::exists(*path, error)) {
        // upload() marks the row and clears the path itself, so its exceptions pass through
        // unchanged. Given the attachment's own kept copy, it also removes that copy on success.
        auto uploading = upload(attachment.id, attachment.parentId, std::filesystem::path(*path), attachment.mimeType);
        co_await std::move(uploading);
        co_return;
    }
    m_pending.clear(attachment.id);
    markFailed(attachment.id);
    throw UploadFailedException("local file missing on disk for retry: " + *path);
}

} // namespace kb::attachments

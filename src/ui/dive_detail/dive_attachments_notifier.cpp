/*
 * Holds one dive's attachments in memory, writes changes to them through the DAO and announces the
 * result with changed(). load comes first: it picks the dive, reads its list and starts a watch
 * whose later ticks read the list again. The holder's own edits go through writeRow, which pairs
 * the write with takeRow, so that one row is fitted into the list instead of rereading the rest.
 * addFile and retryUpload are coroutines: they wait for the uploader, then take the row again with
 * its outcome. After dispose nothing more is announced, and an upload still under way ends without
 * touching the list.
 */
#include "ui/dive_detail/dive_attachments_notifier.h"

#include <algorithm>
#include <stdexcept>

#include "data/db/dao/dive_attachments_dao.h"
#include "data/db/sync/sync_watch.h"
#include "data/db/sync/synced_row_ids.h"
#include "sync/attachments/attachment_uploader.h"
#include "sync/attachments/upload_failed_exception.h"
#include "util/error_text.h"

namespace kb::ui {

QString failureText(const std::exception& error) { return QString::fromStdString(error.what()); }

namespace {

model::EpochMillis systemNow()
{
    return std::chrono::time_point_cast<std::chrono::milliseconds>(std::chrono::system_clock::now());
}

} // namespace

// The uploader may be null: rows can still be added and edited, but uploads then end in a failure
// text. An empty id source or clock is replaced by random UUIDs and the system clock.
DiveAttachmentsNotifier::DiveAttachmentsNotifier(db::DiveAttachmentsDao& dao,
                                                 attachments::AttachmentUploader* uploader, IdSource ids, Clock now,
                                                 QObject* parent)
    : QObject(parent)
    , m_dao(dao)
    , m_uploader(uploader)
    , m_ids(ids ? std::move(ids) : IdSource(&db::randomUuidV4))
    , m_now(now ? std::move(now) : Clock(&systemNow))
{
}

DiveAttachmentsNotifier::~DiveAttachmentsNotifier() = default;

void DiveAttachmentsNotifier::notify()
{
    if (!m_disposed)
        emit changed();
}

// Announces twice, once with the loading flag up and once with the list or the error. The watch is
// made afresh for each dive, since its callback is bound to the id it was made for.
void DiveAttachmentsNotifier::load(const std::string& diveId)
{
    m_diveId = diveId;
    m_loading = true;
    m_error.reset();
    notify();
    try {
        m_attachments = m_dao.listForDive(diveId);
    } catch (const std::exception& e) {
        m_error = failureText(e);
    }
    m_loading = false;
    notify();

    // The old watch goes first, so it cannot deliver after the new one is
    // made; the captured id guards against anything already on its way.
    m_watch.reset();
    if (m_disposed)
        return;
    m_watch = m_dao.watchChanges();
    // The first tick of a new watch is dropped, as the list was read just above. The flag is held
    // by pointer because the callback's own captures are const.
    auto first = std::make_shared<bool>(true);
    const std::string watched = diveId;
    connect(m_watch.get(), &db::SyncWatch::changed, this, [this, first, watched] {
        if (*first) {
            *first = false;
            return;
        }
        if (m_disposed || m_diveId != watched)
            return;
        // reload already turns a std::exception from the read into the error text. This catch
        // takes what else may be thrown, since Qt does not support exceptions leaving a slot.
        try {
            reload();
        } catch (...) {
            (void)util::logFailure("attachments reload", std::current_exception());
        }
    });
}

template <typename Write>
auto DiveAttachmentsNotifier::writeRow(const std::string& id, Write&& write) -> std::invoke_result_t<Write&>
{
    return db::writeWithoutEcho(m_watch.get(), write, [&] { takeRow(id); });
}

// Reads one row back and puts it where it now belongs. A row that is gone, deleted or under
// another parent just drops out of the list.
void DiveAttachmentsNotifier::takeRow(const std::string& id)
{
    if (!m_diveId || m_disposed)
        return;
    std::optional<model::DiveAttachment> row;
    try {
        row = m_dao.get(id);
    } catch (...) {
        // The write stands: the list is read whole rather than left without it.
        reload();
        return;
    }
    // Taken out before it is put back, so an edited row neither shows twice nor keeps a place its
    // new order no longer gives it.
    std::erase_if(m_attachments, [&](const model::DiveAttachment& a) { return model::attachmentBase(a).id == id; });
    if (row) {
        const model::DiveAttachmentBase& base = model::attachmentBase(*row);
        if (base.parentKind == model::DiveAttachmentParentKind::dive && base.parentId == *m_diveId &&
            !base.deletedAt) {
            // Where listForDive puts it: display order ascending, the newer
            // first within one order, after the rows it ties with.
            const auto before = [](const model::DiveAttachment& a, const model::DiveAttachment& b) {
                const model::DiveAttachmentBase& x = model::attachmentBase(a);
                const model::DiveAttachmentBase& y = model::attachmentBase(b);
                // Must match the order of listForDive, as upper_bound needs a list already sorted
                // this way. With rows (order 0), (order 1, created 50) and (order 1, created 30),
                // a row of order 1 created at 40 goes between the last two.
                if (x.displayOrder != y.displayOrder)
                    return x.displayOrder < y.displayOrder;
                return x.createdAt > y.createdAt;
            };
            const auto place = std::upper_bound(m_attachments.begin(), m_attachments.end(), *row, before);
            m_attachments.insert(place, std::move(*row));
        }
    }
    m_error.reset();
    notify();
}

void DiveAttachmentsNotifier::reload()
{
    if (!m_diveId)
        return;
    try {
        m_attachments = m_dao.listForDive(*m_diveId);
        m_error.reset();
    } catch (const std::exception& e) {
        m_error = failureText(e);
    }
    notify();
}

std::string DiveAttachmentsNotifier::requireDiveId(const char* operation) const
{
    if (!m_diveId)
        throw std::logic_error(std::string("DiveAttachmentsNotifier.") + operation + " called before load()");
    return *m_diveId;
}

std::int64_t DiveAttachmentsNotifier::nextOrder() const
{
    if (m_attachments.empty())
        return 0;
    // Orders 0, 3 and 3 give 4: gaps are not refilled. The limit is checked before adding, because
    // signed overflow is undefined.
    std::int64_t largest = 0;
    for (const auto& attachment : m_attachments)
        largest = std::max(largest, model::attachmentBase(attachment).displayOrder);
    if (largest == std::numeric_limits<std::int64_t>::max())
        throw std::overflow_error("No display order is left after the largest one");
    return largest + 1;
}

void DiveAttachmentsNotifier::addLink(const std::string& url, std::optional<std::string> title,
                                      std::optional<std::string> description)
{
    const std::string diveId = requireDiveId("addLink");
    model::LinkAttachment link =
        model::newDiveLink(m_ids(), diveId, url, std::move(title), std::move(description), nextOrder(), m_now());
    writeRow(link.id, [&] { m_dao.insertLink(link); });
}

namespace {

// None keeps the stored value: an emptied field in the edit sheet never
// wipes what was there.
db::AttachmentMetadataUpdate metadataUpdate(std::optional<std::string> title, std::optional<std::string> description,
                                            std::optional<std::string> url)
{
    // A field left unset here means no change. A present but empty string is passed on like other
    // text, so a caller must give nullopt to keep the stored value.
    db::AttachmentMetadataUpdate update;
    if (title)
        update.title = util::Wrapped<std::string>{std::move(title)};
    if (description)
        update.description = util::Wrapped<std::string>{std::move(description)};
    if (url)
        update.url = util::Wrapped<std::string>{std::move(url)};
    return update;
}

} // namespace

db::SavedEdit DiveAttachmentsNotifier::saveMetadata(const model::DiveAttachment& loaded, std::optional<std::string> title,
                                                   std::optional<std::string> description,
                                                   std::optional<std::string> url)
{
    const db::AttachmentMetadataUpdate update = metadataUpdate(std::move(title), std::move(description), std::move(url));
    return writeRow(model::attachmentBase(loaded).id, [&] { return m_dao.saveMetadataEdit(loaded, update); });
}

void DiveAttachmentsNotifier::softDelete(const std::string& id)
{
    writeRow(id, [&] { m_dao.softDelete(id); });
    // Reached only when the write did not throw. The id is remembered so that dispose can discard
    // the local copy; until then restore can take it off again.
    m_deleted.insert(id);
}

void DiveAttachmentsNotifier::restore(const std::string& id)
{
    writeRow(id, [&] { m_dao.restore(id); });
    m_deleted.erase(id);
}

// True only for a file not yet uploaded, not being sent by addFile, and with a local copy the
// uploader can find. A failed lookup counts as no copy.
bool DiveAttachmentsNotifier::keptOnThisComputer(const model::FileAttachment& file) const
{
    if (!m_uploader || file.uploadState == model::UploadState::uploaded || m_uploading.contains(file.id))
        return false;
    try {
        return m_uploader->localCopy(file.id).has_value();
    } catch (...) {
        return false;
    }
}

void DiveAttachmentsNotifier::setFailure(const QString& text)
{
    m_error = text;
    notify();
}

QCoro::Task<void> DiveAttachmentsNotifier::addFile(PickedAttachmentFile picked)
{
    // A copy, not a reference to m_diveId: load may switch to another dive while the upload is
    // suspended.
    const std::string diveId = requireDiveId("addFile");
    model::FileAttachment file;
    file.id = m_ids();
    file.parentKind = model::DiveAttachmentParentKind::dive;
    file.parentId = diveId;
    file.displayOrder = nextOrder();
    file.createdAt = m_now();
    file.version = 1;
    file.syncStatus = model::SyncStatus::pending;
    file.storageKey = "pending:" + file.id;
    file.mimeType = picked.mediaType.toStdString();
    file.sizeBytes = picked.sizeBytes;
    file.originalFilename = picked.name.toStdString();
    file.uploadState = model::UploadState::pending;
    file.uploadAttempts = 0;
    // The row is stored and shown as pending before any bytes go out, so a failed upload still
    // leaves an entry to retry.
    writeRow(file.id, [&] { m_dao.insertFile(file); });

    // Becomes null if the holder is destroyed during the wait. No member may be touched after
    // co_await before this is checked.
    QPointer<DiveAttachmentsNotifier> self(this);
    std::optional<QString> failure;
    if (!m_uploader) {
        // Taken with the outcome below, in one notification.
        db::writeWithoutEcho(m_watch.get(), [&] { m_dao.markUploadFailed(file.id); });
        failure = QString::fromUtf8(attachments::UploadFailedException("attachment uploader not wired").what());
    } else {
        m_uploading.insert(file.id);
        try {
            co_await m_uploader->upload(file.id, diveId, picked.file, file.mimeType);
        } catch (const std::exception& e) {
            failure = failureText(e);
        } catch (...) {
            failure = QStringLiteral("unknown upload failure");
        }
        if (self)
            m_uploading.erase(file.id);
    }
    // The holder may have been disposed or deleted while the bytes went out.
    if (!self || m_disposed)
        co_return;
    // The uploader's own write ticks the watch as another writer's would;
    // the row shows its outcome at once.
    takeRow(file.id);
    // Must follow takeRow, which clears the error; the other way round the failure would be lost
    // at once.
    if (failure)
        setFailure(*failure);
}

// The id is taken by value because a reference could dangle once the coroutine is suspended. A
// missing row or a link ends quietly, without a notification.
QCoro::Task<void> DiveAttachmentsNotifier::retryUpload(std::string id)
{
    const std::optional<model::DiveAttachment> row = m_dao.get(id);
    if (!row || !std::holds_alternative<model::FileAttachment>(*row))
        co_return;
    QPointer<DiveAttachmentsNotifier> self(this);
    std::optional<QString> failure;
    if (!m_uploader) {
        failure = QString::fromUtf8(attachments::UploadFailedException("attachment uploader not wired").what());
    } else {
        try {
            co_await m_uploader->retry(std::get<model::FileAttachment>(*row));
        } catch (const std::exception& e) {
            failure = failureText(e);
        } catch (...) {
            failure = QStringLiteral("unknown upload failure");
        }
    }
    if (!self || m_disposed)
        co_return;
    takeRow(id);
    if (failure)
        setFailure(*failure);
}

// Safe to repeat: a second call returns at once. Local copies of deleted files are discarded here
// and not in the destructor, so until this call a deletion can be undone with its file intact.
void DiveAttachmentsNotifier::dispose()
{
    if (m_disposed)
        return;
    if (m_uploader) {
        for (const std::string& id : m_deleted) {
            // Caught per id, so one failure does not keep the other copies from being discarded.
            // The row is read again because it may have been restored by another writer since; a
            // live row keeps its copy.
            try {
                const std::optional<model::DiveAttachment> row = m_dao.get(id);
                if (!row || model::attachmentBase(*row).deletedAt)
                    m_uploader->discardLocalCopy(id);
            } catch (...) {
                (void)util::logFailure("discarding a deleted attachment's copy", std::current_exception());
            }
        }
    }
    m_deleted.clear();
    m_disposed = true;
    m_watch.reset();
    disconnect(this, &DiveAttachmentsNotifier::changed, nullptr, nullptr);
}

} // namespace kb::ui

// The attachments of one dive as the Media tab shows them: read from the
// attachment table, kept current by its change signal, and changed by the
// tab's actions (links, edits, soft delete and restore, file upload, retry).
// One per dive; the detail pager creates, loads and disposes it.
//
// The holder's own writes run without echo: it reads back the one row it
// wrote and puts it in place, so its own commit never reads the list again.
// Another writer's change (the uploader, the sync, another screen) still
// reloads it.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <QCoro/QCoroTask>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <type_traits>
#include <vector>

#include "data/db/dao/saved_edit.h"
#include "data/models/dive_attachment.h"
#include "ui/dive_detail/picked_attachment_file.h"

namespace kb::db {
class DiveAttachmentsDao;
class SyncWatch;
} // namespace kb::db

namespace kb::attachments {
class AttachmentUploader;
}

namespace kb::ui {

class DiveAttachmentsNotifier : public QObject {
    Q_OBJECT

public:
    using IdSource = std::function<std::string()>;
    using Clock = std::function<model::EpochMillis()>;

    /// `uploader` may be null until the transfers are wired: a file added
    /// then is marked failed with the reason, never left looking pending.
    /// `ids` (random UUID v4 by default) and `now` (the system clock) are
    /// seams for tests.
    DiveAttachmentsNotifier(db::DiveAttachmentsDao& dao, attachments::AttachmentUploader* uploader, IdSource ids = {},
                            Clock now = {}, QObject* parent = nullptr);
    ~DiveAttachmentsNotifier() override;

    [[nodiscard]] const std::optional<std::string>& diveId() const { return m_diveId; }
    /// A copy of the current list: display order ascending, newest first
    /// within one order.
    [[nodiscard]] std::vector<model::DiveAttachment> attachments() const { return m_attachments; }
    [[nodiscard]] bool loading() const { return m_loading; }
    /// The text of the last failure, until the next successful read.
    [[nodiscard]] const std::optional<QString>& error() const { return m_error; }
    [[nodiscard]] bool isDisposed() const { return m_disposed; }

    /// Whether the file waits on this computer: not uploaded, no upload of
    /// it running, and its copy kept here (it opens from that copy).
    [[nodiscard]] bool keptOnThisComputer(const model::FileAttachment& file) const;

    /// Reads the dive's list and follows the table's changes from now on,
    /// for this dive only; a read failure becomes error().
    void load(const std::string& diveId);
    /// Reads the list again (nothing before load); a failure becomes error()
    /// and keeps the list.
    void reload();

    /// Stores a new link at the end of the list and takes it in place.
    /// Throws std::logic_error
    /// before load(); storage failures reach the caller.
    void addLink(const std::string& url, std::optional<std::string> title, std::optional<std::string> description);
    /// The edit sheet's save of `loaded`: only the fields given that differ
    /// from it are written over the attachment as stored now (see
    /// DiveAttachmentsDao::saveMetadataEdit); none leaves a field as stored.
    /// The attachment as stored afterwards is taken in place (one deleted
    /// meanwhile leaves the list).
    db::SavedEdit saveMetadata(const model::DiveAttachment& loaded, std::optional<std::string> title,
                               std::optional<std::string> description, std::optional<std::string> url);
    void softDelete(const std::string& id);
    void restore(const std::string& id);

    /// Stores a pending file attachment, shows it, uploads it and shows the
    /// outcome; an upload failure becomes error(). Throws (std::logic_error
    /// before load(), or the storage failure) when the row cannot be stored,
    /// so the caller can stop its batch and say which file was not added.
    QCoro::Task<void> addFile(PickedAttachmentFile file);
    /// Uploads a failed file again from its remembered local copy; links and
    /// unknown ids are left alone. A failure becomes error().
    QCoro::Task<void> retryUpload(std::string id);

    /// Ends the change subscription and every later notification. Work still
    /// running (an upload) finishes without touching the holder. The kept
    /// copies of files deleted here and not restored are deleted now: the
    /// undo of a delete lasts as long as the dive is open.
    void dispose();

Q_SIGNALS:
    void changed();

private:
    [[nodiscard]] std::string requireDiveId(const char* operation) const;
    [[nodiscard]] std::int64_t nextOrder() const;
    /// Runs one of the holder's own writes so that its commit does not
    /// reload the list, then takes the row `id` as stored (takeRow).
    template <typename Write>
    auto writeRow(const std::string& id, Write&& write) -> std::invoke_result_t<Write&>;
    /// Puts the row `id` as stored now in its place in the list (display
    /// order, newest first within one), or takes it out when the list would
    /// not show it; notifies once. A failed read reloads instead.
    void takeRow(const std::string& id);
    void notify();
    void setFailure(const QString& text);

    db::DiveAttachmentsDao& m_dao;
    attachments::AttachmentUploader* m_uploader;
    IdSource m_ids;
    Clock m_now;
    std::optional<std::string> m_diveId;
    std::vector<model::DiveAttachment> m_attachments;
    bool m_loading = false;
    std::optional<QString> m_error;
    bool m_disposed = false;
    std::unique_ptr<db::SyncWatch> m_watch;
    std::set<std::string> m_uploading;
    std::set<std::string> m_deleted;
};

/// The display text of a failure: what() of any std::exception (for an
/// upload, "UploadFailedException: <message> (cause: <cause>)").
[[nodiscard]] QString failureText(const std::exception& error);

} // namespace kb::ui

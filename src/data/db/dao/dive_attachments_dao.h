// The attachments of dives: files whose bytes live in the object store (the
// row keeps the key and the upload progress, never the bytes) and web links,
// one row each in the synced table dive_attachments.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "data/db/dao/saved_edit.h"
#include "data/db/dao/synced_row_rules.h"
#include "data/models/dive_attachment.h"
#include "util/wrapped.h"

namespace kb::db {

class PowerSyncDatabase;
class SessionSource;
class SyncWatch;

/// The fields an edit of an attachment may change. No wrapper keeps the
/// stored value, a wrapper sets it, a wrapper holding none clears it.
struct AttachmentMetadataUpdate {
    std::optional<util::Wrapped<std::string>> title{};
    std::optional<util::Wrapped<std::string>> description{};
    /// Applied to links only: a file's url stays NULL.
    std::optional<util::Wrapped<std::string>> url{};
};

/// The shell creates one for the life of the window. Holds the database
/// handle and the session source only. Calls are synchronous; database
/// errors reach the caller. A row with an unknown parent kind throws
/// std::invalid_argument("Unknown parent_kind: <text>"), one missing a
/// required column ColumnTypeError; either fails the whole read.
class DiveAttachmentsDao {
public:
    DiveAttachmentsDao(PowerSyncDatabase& sync, const SessionSource& session, EpochMsClock nowMs = {});

    /// The dive's live attachments by display order, newest first within one.
    [[nodiscard]] std::vector<model::DiveAttachment> listForDive(const std::string& diveId);

    /// The attachment, live or soft-deleted, or none.
    [[nodiscard]] std::optional<model::DiveAttachment> get(const std::string& id);

    /// One INSERT each, no transaction; version, sync status, creation and
    /// deletion time come from the attachment, updated_at is now.
    void insertFile(const model::FileAttachment& file);
    void insertLink(const model::LinkAttachment& link);

    /// The edit sheet's save of `loaded` (what the sheet opened with): in
    /// one write transaction the live row is read afresh and only the
    /// fields the update changes from `loaded` (title, description, a link's
    /// address) are written over it, so another device's change of another
    /// field stays; a field both changed takes the sheet's value and is
    /// named ("title", "description", "address"). A row gone or deleted
    /// meanwhile is not written (recordGone). Nothing changed writes nothing.
    SavedEdit saveMetadataEdit(const model::DiveAttachment& loaded, const AttachmentMetadataUpdate& update);

    /// Versioned soft delete and restore; an unknown id writes nothing.
    void softDelete(const std::string& id);
    void restore(const std::string& id);

    /// State uploaded with the digest and the final key; attempts stay.
    void markUploaded(const std::string& id, const std::string& checksumSha256, const std::string& storageKey);
    /// State failed and one more attempt (NULL counting 0).
    void markUploadFailed(const std::string& id);

    /// Every storage key, of live and soft-deleted rows and of every owner.
    [[nodiscard]] std::vector<std::string> listAllStorageKeys();
    /// The storage keys of one owner's rows, live and soft-deleted: what the
    /// account may delete from the object store. Rows without an owner or of
    /// another account (left on this device) are not listed.
    [[nodiscard]] std::vector<std::string> listStorageKeysOfOwner(const std::string& ownerId);

    /// The SHA-256 (hex) recorded for the object of `storageKey`, or none
    /// when no row of that key records one.
    [[nodiscard]] std::optional<std::string> checksumOfStorageKey(const std::string& storageKey);

    /// The change signal of dive_attachments: a new watch per call.
    [[nodiscard]] std::unique_ptr<SyncWatch> watchChanges();

    /// One result row as the model: kind "file" a file, any other kind a link.
    [[nodiscard]] static model::DiveAttachment rowToAttachment(const SqlRow& row);

private:
    /// One versioned UPDATE of the row: `sql` binds `args` and then the
    /// version and the id. Nothing when the row is missing.
    void versionedUpdate(const std::string& id, std::string_view sql, SqlArgs args);

    PowerSyncDatabase& m_sync;
    const SessionSource& m_session;
    EpochMsClock m_nowMs;
};

} // namespace kb::db

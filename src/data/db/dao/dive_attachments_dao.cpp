/*
 * Stores and reads attachment rows of one table, where a file and a web link share the same
 * columns and the kind column tells them apart. Reads that return attachments pass each row
 * through rowToAttachment, which builds the matching model type. Inserts bind a full row in a
 * single statement, while later changes run in a write transaction that first reads the stored row
 * and derives the next version from it. Each write stamps the session's owner and the injected
 * clock's time. The updates leave sync_status alone; only the inserts set it.
 */
#include "data/db/dao/dive_attachments_dao.h"

#include <chrono>
#include <span>
#include <utility>
#include <variant>
#include <vector>

#include "data/db/sync/powersync_database.h"
#include "data/db/sync/session_source.h"
#include "data/db/sync/synced_row_readers.h"

namespace kb::db {
namespace {

// Both inserts bind to these 21 columns by position, so a change to the column order has to be
// repeated in both argument lists. Columns that do not apply to a kind are bound as NULL or 0, not
// left out.
constexpr std::string_view kInsertAttachmentSql =
    "INSERT INTO dive_attachments (id, owner_id, parent_kind, parent_id, kind, title, description, display_order, "
    "storage_key, mime_type, size_bytes, original_filename, checksum_sha256, upload_state, upload_attempts, url, "
    "created_at, updated_at, deleted_at, version, sync_status) VALUES "
    "(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";

model::EpochMillis attachmentEpochMillis(std::int64_t ms) { return model::EpochMillis(std::chrono::milliseconds(ms)); }

// Inverse of attachmentEpochMillis: 1500 read from a row becomes a time point 1500 ms after the
// epoch and is written back as 1500.
std::int64_t millisOf(model::EpochMillis time) { return time.time_since_epoch().count(); }

// Lets an insert carry over an attachment that is already soft-deleted: an unset time binds NULL,
// which the queries here treat as live.
SqlValue attachmentDeletedAtValue(const model::DiveAttachmentBase& base)
{
    if (!base.deletedAt) {
        return std::monostate{};
    }
    return millisOf(*base.deletedAt);
}

// Fills the columns shared by both kinds; rowToAttachment reads the rest. The opt readers and
// readIntegerOr tolerate NULL, while text and integer demand a value, so a bad required column
// throws before an attachment is returned.
void readBase(const SqlRow& row, model::DiveAttachmentBase& base)
{
    base.id = row.text("id");
    base.parentKind = model::parentKindFromWire(row.text("parent_kind"));
    base.parentId = row.text("parent_id");
    base.title = row.optText("title");
    base.description = row.optText("description");
    // A NULL order counts as 0 in the model.
    base.displayOrder = readIntegerOr(row, "display_order", 0);
    base.createdAt = attachmentEpochMillis(row.integer("created_at"));
    (void)row.integer("updated_at"); // required, though the model does not carry it
    if (const std::optional<std::int64_t> deleted = row.optInteger("deleted_at")) {
        base.deletedAt = attachmentEpochMillis(*deleted);
    }
    base.version = readVersion(row);
    base.syncStatus = readSyncStatus(row);
}

} // namespace

// The database and session are kept as references, so both must outlive this object. The clock is
// moved in and owned.
DiveAttachmentsDao::DiveAttachmentsDao(PowerSyncDatabase& sync, const SessionSource& session, EpochMsClock nowMs)
    : m_sync(sync)
    , m_session(session)
    , m_nowMs(orSystemClock(std::move(nowMs)))
{
}

std::vector<model::DiveAttachment> DiveAttachmentsDao::listForDive(const std::string& diveId)
{
    std::vector<model::DiveAttachment> out;
    // The value 'dive' is fixed in the query, so rows with another parent kind are left out even
    // if their parent_id equals diveId. With orders 0, 1, 1 the 0 comes first, then the later
    // created of the two 1s.
    for (const SqlRow& row : m_sync.getAll("SELECT * FROM dive_attachments WHERE parent_kind = 'dive' AND "
                                           "parent_id = ? AND deleted_at IS NULL "
                                           "ORDER BY display_order ASC, created_at DESC",
                                           {diveId})) {
        out.push_back(rowToAttachment(row));
    }
    return out;
}

std::optional<model::DiveAttachment> DiveAttachmentsDao::get(const std::string& id)
{
    const std::optional<SqlRow> row = m_sync.getOptional("SELECT * FROM dive_attachments WHERE id = ?", {id});
    if (!row) {
        return std::nullopt;
    }
    return rowToAttachment(*row);
}

void DiveAttachmentsDao::insertFile(const model::FileAttachment& file)
{
    const std::int64_t nowMs = m_nowMs();
    // The owner comes from the session because the model has no say in it here. The url slot is
    // NULL, as a file's address is its storage key.
    m_sync.execute(kInsertAttachmentSql,
                   {file.id,
                    ownerIdValue(m_session),
                    std::string(model::parentKindWireText(file.parentKind)),
                    file.parentId,
                    std::string("file"),
                    sqlValue(file.title),
                    sqlValue(file.description),
                    file.displayOrder,
                    file.storageKey,
                    file.mimeType,
                    sqlValue(file.sizeBytes),
                    sqlValue(file.originalFilename),
                    sqlValue(file.checksumSha256),
                    std::int64_t{model::uploadStateWireValue(file.uploadState)},
                    file.uploadAttempts,
                    std::monostate{},
                    millisOf(file.createdAt),
                    nowMs,
                    attachmentDeletedAtValue(file),
                    file.version,
                    std::int64_t{model::syncStatusValue(file.syncStatus)}});
}

void DiveAttachmentsDao::insertLink(const model::LinkAttachment& link)
{
    const std::int64_t nowMs = m_nowMs();
    // The five NULLs stand for storage_key through checksum_sha256; a NULL storage_key keeps links
    // out of the storage key lists below. The two zeros fill upload_state and upload_attempts, the
    // same value rowToAttachment assumes for NULL there.
    m_sync.execute(kInsertAttachmentSql,
                   {link.id,
                    ownerIdValue(m_session),
                    std::string(model::parentKindWireText(link.parentKind)),
                    link.parentId,
                    std::string("link"),
                    sqlValue(link.title),
                    sqlValue(link.description),
                    link.displayOrder,
                    std::monostate{},
                    std::monostate{},
                    std::monostate{},
                    std::monostate{},
                    std::monostate{},
                    std::int64_t{0},
                    std::int64_t{0},
                    link.url,
                    millisOf(link.createdAt),
                    nowMs,
                    attachmentDeletedAtValue(link),
                    link.version,
                    std::int64_t{model::syncStatusValue(link.syncStatus)}});
}

namespace {

// The texts the edit sheet changes.
struct AttachmentTexts {
    std::optional<std::string> title;
    std::optional<std::string> description;
    std::optional<std::string> url;
};

// The returned span points into a function-local static vector, so it stays valid after the call.
// The labels are the field names reported in SavedEdit, so renaming one changes what callers see;
// note that url is reported as "address".
std::span<const MergeField<AttachmentTexts>> attachmentTextFields()
{
    static const std::vector<MergeField<AttachmentTexts>> fields{
        memberField("title", &AttachmentTexts::title),
        memberField("description", &AttachmentTexts::description),
        memberField("address", &AttachmentTexts::url),
    };
    return fields;
}

// For a file, url stays empty in the loaded, edited and stored texts alike, so the merge sees no
// change of address.
AttachmentTexts textsOf(const model::DiveAttachment& attachment)
{
    const model::DiveAttachmentBase& base = model::attachmentBase(attachment);
    AttachmentTexts texts{base.title, base.description, std::nullopt};
    if (const auto* link = std::get_if<model::LinkAttachment>(&attachment)) {
        texts.url = link->url;
    }
    return texts;
}

} // namespace

// Three versions meet here: before (what the sheet opened with), edited (before plus the update)
// and stored (the row now). If before is title "A", description "x", the sheet sets title "B" and
// another device has stored description "y", the row ends up with "B" and "y".
SavedEdit DiveAttachmentsDao::saveMetadataEdit(const model::DiveAttachment& loaded, const AttachmentMetadataUpdate& update)
{
    const std::string id = model::attachmentBase(loaded).id;
    const AttachmentTexts before = textsOf(loaded);
    AttachmentTexts edited = before;
    // Starting from the loaded text means an absent wrapper leaves edited equal to before, which
    // marks the field as untouched for the merge.
    edited.title = util::applyWrapped(update.title, before.title);
    edited.description = util::applyWrapped(update.description, before.description);
    // A file has no address: an edit that brings one changes only a link's.
    if (update.url && std::holds_alternative<model::LinkAttachment>(loaded)) {
        edited.url = update.url->value;
    }
    const std::int64_t nowMs = m_nowMs();
    return m_sync.writeTransaction([&](SyncWriteContext& tx) {
        // Deleted meanwhile (on another device): a save never writes into it.
        const std::optional<SqlRow> row =
            tx.getOptional("SELECT * FROM dive_attachments WHERE id = ? AND deleted_at IS NULL", {id});
        // Stays empty when the row is missing or soft-deleted, which is how applyMergedEdit learns
        // that there is nothing to write to.
        std::optional<AttachmentTexts> stored;
        if (row) {
            stored = textsOf(rowToAttachment(*row));
        }
        // The callback dereferences row, so it depends on being called only when stored holds a
        // value. It runs inside the transaction, so the version it builds on is the one just read.
        return applyMergedEdit(before, edited, stored, attachmentTextFields(), [&](const AttachmentTexts& merged) {
            // The stored kind decides, not the loaded one. A row of any kind other than "link"
            // gets its own url value written back unchanged, because the UPDATE always sets that
            // column.
            const SqlValue url = row->optText("kind") == "link" ? sqlValue(merged.url) : row->value("url");
            tx.execute("UPDATE dive_attachments SET owner_id = ?, title = ?, description = ?, url = ?, updated_at = ?, "
                       "version = ? WHERE id = ?",
                       {ownerIdValue(m_session), sqlValue(merged.title), sqlValue(merged.description), url, nowMs,
                        nextVersion(*row), id});
        });
    });
}

// Reading the version and writing its successor in one transaction keeps another write from
// slipping in between. The statement's placeholders must follow the order owner, the caller's
// args, version, id.
void DiveAttachmentsDao::versionedUpdate(const std::string& id, std::string_view sql, SqlArgs args)
{
    m_sync.writeTransaction([&](SyncWriteContext& tx) {
        const std::optional<SqlRow> stored = tx.getOptional("SELECT version FROM dive_attachments WHERE id = ?", {id});
        if (!stored) {
            return;
        }
        // The owner goes in front because each statement passed here starts with owner_id = ?. For
        // softDelete the final list is owner, now, now, version, id, matching its five
        // placeholders.
        args.insert(args.begin(), ownerIdValue(m_session));
        args.emplace_back(nextVersion(*stored));
        args.emplace_back(id);
        tx.execute(sql, args);
    });
}

void DiveAttachmentsDao::softDelete(const std::string& id)
{
    const std::int64_t nowMs = m_nowMs();
    // One clock reading serves both columns, so deleted_at and updated_at are equal after a
    // delete.
    versionedUpdate(id,
                    "UPDATE dive_attachments SET owner_id = ?, deleted_at = ?, updated_at = ?, version = ? "
                    "WHERE id = ?",
                    {nowMs, nowMs});
}

void DiveAttachmentsDao::restore(const std::string& id)
{
    const std::int64_t nowMs = m_nowMs();
    // deleted_at is a literal NULL in the statement, so only updated_at needs an argument here.
    versionedUpdate(id,
                    "UPDATE dive_attachments SET owner_id = ?, deleted_at = NULL, updated_at = ?, version = ? "
                    "WHERE id = ?",
                    {nowMs});
}

void DiveAttachmentsDao::markUploaded(const std::string& id, const std::string& checksumSha256,
                                      const std::string& storageKey)
{
    const std::int64_t nowMs = m_nowMs();
    versionedUpdate(
        id,
        "UPDATE dive_attachments SET owner_id = ?, upload_state = ?, checksum_sha256 = ?, "
        "storage_key = ?, updated_at = ?, version = ? WHERE id = ?",
        {std::int64_t{model::uploadStateWireValue(model::UploadState::uploaded)}, checksumSha256, storageKey, nowMs});
}

// Has its own transaction instead of using versionedUpdate, because the new attempt count depends
// on the stored one and must be read together with the version. A stored 2 becomes 3, and NULL
// becomes 1.
void DiveAttachmentsDao::markUploadFailed(const std::string& id)
{
    const std::int64_t nowMs = m_nowMs();
    m_sync.writeTransaction([&](SyncWriteContext& tx) {
        const std::optional<SqlRow> stored =
            tx.getOptional("SELECT version, upload_attempts FROM dive_attachments WHERE id = ?", {id});
        if (!stored) {
            return;
        }
        tx.execute("UPDATE dive_attachments SET owner_id = ?, upload_state = ?, upload_attempts = ?, "
                   "updated_at = ?, version = ? WHERE id = ?",
                   {ownerIdValue(m_session), std::int64_t{model::uploadStateWireValue(model::UploadState::failed)},
                    readIntegerOr(*stored, "upload_attempts", 0) + 1, nowMs, nextVersion(*stored), id});
    });
}

std::vector<std::string> DiveAttachmentsDao::listAllStorageKeys()
{
    std::vector<std::string> keys;
    // The NOT NULL filter drops links and makes the strict text read below valid. Keys are not
    // deduplicated: two rows with the same key yield it twice.
    for (const SqlRow& row : m_sync.getAll("SELECT storage_key FROM dive_attachments WHERE storage_key IS NOT NULL")) {
        keys.push_back(row.text("storage_key"));
    }
    return keys;
}

// Several rows may carry the same key; the most recently updated one with a digest wins. Rows
// whose digest is NULL or empty are skipped, so a newer row without one does not hide an older
// digest.
std::optional<std::string> DiveAttachmentsDao::checksumOfStorageKey(const std::string& storageKey)
{
    const std::optional<SqlRow> row =
        m_sync.getOptional("SELECT checksum_sha256 FROM dive_attachments WHERE storage_key = ? "
                           "AND checksum_sha256 IS NOT NULL AND checksum_sha256 <> '' ORDER BY updated_at DESC LIMIT 1",
                           {storageKey});
    if (!row)
        return std::nullopt;
    return row->text("checksum_sha256");
}

std::vector<std::string> DiveAttachmentsDao::listStorageKeysOfOwner(const std::string& ownerId)
{
    std::vector<std::string> keys;
    // A NULL owner_id never satisfies the equality, so rows without an owner drop out without a
    // separate condition.
    for (const SqlRow& row : m_sync.getAll("SELECT storage_key FROM dive_attachments "
                                           "WHERE storage_key IS NOT NULL AND owner_id = ? ORDER BY rowid",
                                           {ownerId})) {
        keys.push_back(row.text("storage_key"));
    }
    return keys;
}

// The db:: prefix is needed: inside this method the plain name finds the member itself and hides
// the free function.
std::unique_ptr<SyncWatch> DiveAttachmentsDao::watchChanges() { return db::watchChanges(m_sync, "dive_attachments"); }

// The kind is read first because the required columns differ: a file must have storage_key and
// mime_type, a link must have url. NULL upload state or attempts are read as 0.
model::DiveAttachment DiveAttachmentsDao::rowToAttachment(const SqlRow& row)
{
    const std::string& kind = row.text("kind");
    if (kind == "file") {
        model::FileAttachment file;
        readBase(row, file);
        file.storageKey = row.text("storage_key");
        file.mimeType = row.text("mime_type");
        file.sizeBytes = row.optInteger("size_bytes");
        file.originalFilename = row.optText("original_filename");
        file.checksumSha256 = row.optText("checksum_sha256");
        file.uploadState = model::uploadStateFromWire(readIntegerOr(row, "upload_state", 0));
        file.uploadAttempts = readIntegerOr(row, "upload_attempts", 0);
        return file;
    }
    model::LinkAttachment link;
    readBase(row, link);
    link.url = row.text("url");
    return link;
}

} // namespace kb::db

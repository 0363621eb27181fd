// Attachments of a dive: a web link or a file whose bytes live in the object
// store. Each attachment is exactly one of the two kinds.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "data/models/model_time.h"
#include "data/models/sync_status.h"

namespace kb::model {

/// What an attachment belongs to; stored as its wire text.
enum class DiveAttachmentParentKind { dive, certification };

/// "dive" or "certification".
[[nodiscard]] std::string_view parentKindWireText(DiveAttachmentParentKind kind);
/// The kind whose wire text equals `text` exactly. Throws
/// std::invalid_argument("Unknown parent_kind: <text>") for any other text,
/// "Dive" included.
[[nodiscard]] DiveAttachmentParentKind parentKindFromWire(std::string_view text);

/// Upload state of a file attachment, stored as an integer.
enum class UploadState { pending = 0, uploaded = 1, failed = 2 };

[[nodiscard]] constexpr int uploadStateWireValue(UploadState state) { return static_cast<int>(state); }
/// 0, 1 or 2 give their state; any other value reads as pending.
[[nodiscard]] UploadState uploadStateFromWire(std::int64_t value);

/// The part every attachment has. Attachments are values without value
/// equality: a change is stored and the list read again.
struct DiveAttachmentBase {
    std::string id;
    DiveAttachmentParentKind parentKind = DiveAttachmentParentKind::dive;
    std::string parentId; ///< the dive id for a dive
    std::optional<std::string> title;
    std::optional<std::string> description;
    std::int64_t displayOrder = 0; ///< ascending within the parent
    EpochMillis createdAt{};
    std::optional<EpochMillis> deletedAt;
    std::int64_t version = 1;
    SyncStatus syncStatus = SyncStatus::pending;
};

struct LinkAttachment : DiveAttachmentBase {
    std::string url;
};

struct FileAttachment : DiveAttachmentBase {
    std::string storageKey; ///< key of the object in the object store
    std::string mimeType;
    std::optional<std::int64_t> sizeBytes;
    std::optional<std::string> originalFilename;
    std::optional<std::string> checksumSha256; ///< of the uploaded bytes
    UploadState uploadState = UploadState::pending;
    std::int64_t uploadAttempts = 0; ///< failed attempts counted so far
};

using DiveAttachment = std::variant<LinkAttachment, FileAttachment>;

/// The fields every attachment shares, whichever its kind.
[[nodiscard]] const DiveAttachmentBase& attachmentBase(const DiveAttachment& attachment);

/// One more than the largest display order of a dive's current attachments
/// (0, 4, 2 give 5); 0 for the first. Throws std::overflow_error when the
/// largest order leaves no room after it.
[[nodiscard]] std::int64_t nextDisplayOrder(std::span<const DiveAttachment> current);

/// A new link of a dive as the attachments screen makes it: parent kind
/// dive, version 1, sync state pending. The caller supplies the fresh random
/// id, the display order (nextDisplayOrder) and the current time.
[[nodiscard]] LinkAttachment newDiveLink(std::string id, std::string diveId, std::string url,
                                         std::optional<std::string> title, std::optional<std::string> description,
                                         std::int64_t displayOrder, EpochMillis now);

} // namespace kb::model

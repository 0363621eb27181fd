/*
 * Converts the attachment enums from and to their stored forms, reaches the shared fields of
 * either attachment kind and prepares new links. Parent kinds are read strictly, upload states
 * leniently. nextDisplayOrder supplies the order that newDiveLink expects from its caller.
 */
#include "data/models/dive_attachment.h"

#include <algorithm>
#include <limits>
#include <stdexcept>
#include <utility>

namespace kb::model {

std::string_view parentKindWireText(DiveAttachmentParentKind kind)
{
    return kind == DiveAttachmentParentKind::certification ? "certification" : "dive";
}

DiveAttachmentParentKind parentKindFromWire(std::string_view text)
{
    if (text == "dive")
        return DiveAttachmentParentKind::dive;
    if (text == "certification")
        return DiveAttachmentParentKind::certification;
    throw std::invalid_argument("Unknown parent_kind: " + std::string(text));
}

UploadState uploadStateFromWire(std::int64_t value)
{
    // The switch works on the full 64-bit value, so 4294967297 reads as pending; narrowed to 32
    // bits first it would pass for 1.
    switch (value) {
    case 1:
        return UploadState::uploaded;
    case 2:
        return UploadState::failed;
    default:
        return UploadState::pending;
    }
}

const DiveAttachmentBase& attachmentBase(const DiveAttachment& attachment)
{
    // The explicit return type makes both alternatives yield the same base reference, as
    // std::visit requires, and avoids a copy. The reference lasts only as long as the variant
    // keeps its present value.
    return std::visit([](const auto& a) -> const DiveAttachmentBase& { return a; }, attachment);
}

std::int64_t nextDisplayOrder(std::span<const DiveAttachment> current)
{
    if (current.empty())
        return 0;
    // Starting from the lowest value keeps negative orders right: -5 and -3 give -2, where a start
    // at 0 would give 1.
    std::int64_t largest = std::numeric_limits<std::int64_t>::min();
    for (const auto& attachment : current)
        largest = std::max(largest, attachmentBase(attachment).displayOrder);
    // Tested before the addition because signed overflow is undefined.
    if (largest == std::numeric_limits<std::int64_t>::max())
        throw std::overflow_error("No display order is left after the largest one");
    return largest + 1;
}

LinkAttachment newDiveLink(std::string id, std::string diveId, std::string url, std::optional<std::string> title,
                           std::optional<std::string> description, std::int64_t displayOrder, EpochMillis now)
{
    LinkAttachment link;
    link.id = std::move(id);
    link.parentKind = DiveAttachmentParentKind::dive;
    link.parentId = std::move(diveId);
    link.title = std::move(title);
    link.description = std::move(description);
    link.displayOrder = displayOrder;
    link.createdAt = now;
    link.version = 1;
    link.syncStatus = SyncStatus::pending;
    link.url = std::move(url);
    return link;
}

} // namespace kb::model

/*
 * Pins the contract of the attachment model, where one variant holds either a link or a file over
 * a common base. Enum texts and numbers arriving from the wire are read in two manners: an unknown
 * parent kind throws, while an unknown upload state falls back to pending. The display order tests
 * mix both kinds in one list, because the next order is taken over the whole list and not per
 * kind.
 */
#include "data/models/dive_attachment.h"

#include <limits>
#include <stdexcept>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using namespace kb::model;
using namespace std::chrono_literals;
using testing::StrEq;
using testing::ThrowsMessage;

namespace {

DiveAttachment linkWithOrder(std::int64_t order)
{
    LinkAttachment link;
    link.id = "l" + std::to_string(order);
    link.displayOrder = order;
    return link;
}

DiveAttachment fileWithOrder(std::int64_t order)
{
    FileAttachment file;
    file.id = "f" + std::to_string(order);
    file.displayOrder = order;
    return file;
}

} // namespace

TEST(DiveAttachmentParentKindTest, WireTexts)
{
    EXPECT_EQ(parentKindFromWire("dive"), DiveAttachmentParentKind::dive);
    EXPECT_EQ(parentKindFromWire("certification"), DiveAttachmentParentKind::certification);
    EXPECT_EQ(parentKindWireText(DiveAttachmentParentKind::dive), "dive");
    EXPECT_EQ(parentKindWireText(DiveAttachmentParentKind::certification), "certification");
    // Matching is case-sensitive, and the message repeats the refused text.
    EXPECT_THAT([] { (void)parentKindFromWire("Dive"); },
                ThrowsMessage<std::invalid_argument>(StrEq("Unknown parent_kind: Dive")));
    EXPECT_THAT([] { (void)parentKindFromWire(""); },
                ThrowsMessage<std::invalid_argument>(StrEq("Unknown parent_kind: ")));
}

TEST(UploadStateTest, WireValuesWithPendingFallback)
{
    EXPECT_EQ(uploadStateFromWire(0), UploadState::pending);
    EXPECT_EQ(uploadStateFromWire(1), UploadState::uploaded);
    EXPECT_EQ(uploadStateFromWire(2), UploadState::failed);
    // Numbers on either side of 0 to 2 read as pending instead of throwing.
    EXPECT_EQ(uploadStateFromWire(3), UploadState::pending);
    EXPECT_EQ(uploadStateFromWire(-1), UploadState::pending);
    EXPECT_EQ(uploadStateWireValue(UploadState::failed), 2);
}

TEST(DiveAttachmentTest, DefaultsOfBothKinds)
{
    const FileAttachment file;
    EXPECT_EQ(file.uploadState, UploadState::pending);
    EXPECT_EQ(file.uploadAttempts, 0);
    EXPECT_EQ(file.version, 1);
    EXPECT_EQ(file.sizeBytes, std::nullopt);
    const DiveAttachment asVariant = file;
    // Comparing addresses proves that the helper refers into the variant itself; a returned copy
    // would have equal fields but another address.
    EXPECT_EQ(&attachmentBase(asVariant), &static_cast<const DiveAttachmentBase&>(std::get<FileAttachment>(asVariant)));
}

TEST(DiveAttachmentTest, NextDisplayOrder)
{
    EXPECT_EQ(nextDisplayOrder({}), 0);
    // The highest order, 4, sits in the middle: 4 + 1 = 5, whereas the list size or the last order
    // plus one would both give 3.
    const std::vector<DiveAttachment> current{linkWithOrder(0), fileWithOrder(4), linkWithOrder(2)};
    EXPECT_EQ(nextDisplayOrder(current), 5);
    const std::vector<DiveAttachment> single{fileWithOrder(0)};
    EXPECT_EQ(nextDisplayOrder(single), 1);
    // The largest 64-bit order has no successor, so the call must throw rather than wrap round.
    const std::vector<DiveAttachment> full{linkWithOrder(std::numeric_limits<std::int64_t>::max())};
    EXPECT_THROW((void)nextDisplayOrder(full), std::overflow_error);
}

TEST(DiveAttachmentTest, NewDiveLink)
{
    // The time is handed in, so createdAt can be compared exactly.
    const EpochMillis now{1'700'000'000'000ms};
    const LinkAttachment link =
        newDiveLink("id-9", "dive-1", "https://example.org/log", "Trip report", std::nullopt, 3, now);
    EXPECT_EQ(link.id, "id-9");
    EXPECT_EQ(link.parentKind, DiveAttachmentParentKind::dive);
    EXPECT_EQ(link.parentId, "dive-1");
    EXPECT_EQ(link.url, "https://example.org/log");
    EXPECT_EQ(link.title, "Trip report");
    EXPECT_EQ(link.description, std::nullopt);
    EXPECT_EQ(link.displayOrder, 3);
    EXPECT_EQ(link.createdAt, now);
    EXPECT_EQ(link.deletedAt, std::nullopt);
    EXPECT_EQ(link.version, 1);
    EXPECT_EQ(link.syncStatus, SyncStatus::pending);
}

// The rows of the dive list as values: single dives and merge groups built
// from the stored dives and their merge links, and the two numbering rules
// (the numbers a renumber writes, and the running number every row shows).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include "data/db/dao/dive_merge_dao.h"
#include "data/db/rows/dive_row.h"

namespace kb::ui {

/// Dives the user merged into one list entry; members oldest first.
struct MergeGroup {
    std::string groupId;
    std::vector<db::Dive> dives; ///< two or more, by start time ascending

    [[nodiscard]] const db::Dive& earliest() const { return dives.front(); }
    [[nodiscard]] const db::Dive& latest() const { return dives.back(); }
    [[nodiscard]] std::int64_t totalInWaterSeconds() const;
    /// Each member's start minus the previous member's end; negative when
    /// members overlap (not clamped).
    [[nodiscard]] std::vector<std::int64_t> surfaceGapsSeconds() const;
    [[nodiscard]] std::int64_t maxDepthMm() const;
};

struct SingleDive {
    db::Dive dive;
};
struct MergedGroupItem {
    MergeGroup group;
};
using DiveListItem = std::variant<SingleDive, MergedGroupItem>;

/// The dive a row stands for: the dive, or a group's earliest member.
[[nodiscard]] const db::Dive& representativeDive(const DiveListItem& item);
/// The time a row is filed under: the dive's start, or a group's latest start.
[[nodiscard]] std::int64_t monthKeyTime(const DiveListItem& item);

/// One entry per dive in list order, except that the present members of a
/// group of two or more stand as one MergedGroupItem where the first of them
/// stands. A link whose dive is absent is ignored; for a dive named by
/// several links the later link wins.
[[nodiscard]] std::vector<DiveListItem> buildListItems(std::span<const db::Dive> dives,
                                                       std::span<const db::MergeLink> links);
/// The same over dives held elsewhere (a filter's matches), each row copied
/// once, into its item.
[[nodiscard]] std::vector<DiveListItem> buildListItems(std::span<const db::Dive* const> dives,
                                                       std::span<const db::MergeLink> links);

struct RenumberRecord {
    std::string diveId;
    std::int64_t startTime = 0;
};

struct SequenceRecord {
    std::string diveId;
    std::int64_t startTime = 0;
    std::optional<std::int64_t> userNumber;
};

using DiveNumbers = std::unordered_map<std::string, std::int64_t>;

/// The start number in force for `count` dives: `start` unless its last
/// number (start + count - 1) does not fit 64 bits, then 1.
[[nodiscard]] std::int64_t usableStartNumber(std::int64_t start, std::int64_t count);

/// start, start + 1, ... by start time ascending (equal starts by id, so the
/// result does not depend on the order given). A start whose last number
/// does not fit reads as 1.
[[nodiscard]] DiveNumbers computeRenumber(std::span<const RenumberRecord> records, std::int64_t start);

/// The running numbers: oldest first (equal starts by id), a user number is
/// taken as it is and restarts the count after it, a dive without one gets
/// the previous number plus 1 (the oldest: 1). A number that would not fit
/// 64 bits is not given: that dive is absent from the result (rows then
/// show the dive computer's number), and the count goes on from the last
/// number given.
[[nodiscard]] DiveNumbers computeSequence(std::span<const SequenceRecord> records);

} // namespace kb::ui

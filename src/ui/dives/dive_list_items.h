// The rows of the dive list as values: single dives and merge groups built
// from the stored dives and their merge links, and the two numbering rules
// (the numbers a renumber writes, and the running number every row shows).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <variant>
#include <vector>

#include "data/db/dao/dive_merge_dao.h"
#include "data/db/rows/dive_row.h"
#include "ui/dives/id_overlay_map.h"

namespace kb::ui {

/// One stored dive as the list holds it: shared by every load, filter pass
/// and row that shows it, never copied, and replaced (not changed) when the
/// dive's row changes, so the same pointer means the same row.
using DiveRow = std::shared_ptr<const db::Dive>;

/// Dives the user merged into one list entry; members oldest first.
struct MergeGroup {
    std::string groupId;
    std::vector<DiveRow> dives; ///< two or more, by start time ascending

    [[nodiscard]] const db::Dive& earliest() const { return *dives.front(); }
    [[nodiscard]] const db::Dive& latest() const { return *dives.back(); }
    [[nodiscard]] std::int64_t totalInWaterSeconds() const;
    /// Each member's start minus the previous member's end; negative when
    /// members overlap (not clamped).
    [[nodiscard]] std::vector<std::int64_t> surfaceGapsSeconds() const;
    [[nodiscard]] std::int64_t maxDepthMm() const;
};

struct SingleDive {
    DiveRow dive;
};
struct MergedGroupItem {
    MergeGroup group;
};
using DiveListItem = std::variant<SingleDive, MergedGroupItem>;

/// The dive a row stands for: the dive, or a group's earliest member.
[[nodiscard]] const db::Dive& representativeDive(const DiveListItem& item);
/// The dive an item stands at in list order: the dive, or the member of a
/// group that lists first.
[[nodiscard]] const db::Dive& leadOf(const DiveListItem& item);
/// The time a row is filed under: the dive's start, or a group's latest start.
[[nodiscard]] std::int64_t monthKeyTime(const DiveListItem& item);

/// The group of each dive a merge link names (for a dive named by several
/// links the later link wins).
using GroupOfDive = std::unordered_map<std::string, std::string>;
[[nodiscard]] GroupOfDive groupsOfLinks(std::span<const db::MergeLink> links);

/// One entry per dive in list order, except that the present members of a
/// group of two or more stand as one MergedGroupItem where the first of them
/// stands. A link whose dive is absent is ignored; for a dive named by
/// several links the later link wins. The items share the rows.
[[nodiscard]] std::vector<DiveListItem> buildListItems(std::span<const DiveRow> dives,
                                                       std::span<const db::MergeLink> links);
[[nodiscard]] std::vector<DiveListItem> buildListItems(std::span<const DiveRow> dives, const GroupOfDive& groupOf);
/// The same items as buildListItems(dives, groupOf) gives, made from the
/// items of `before` (built the same way from the dives of the list before)
/// when none of the dives whose rows changed (`changed`, by id; `changedRows`,
/// their rows in `before`) is in a group and no link changed: the items of
/// unchanged dives are kept as they were, those of changed dives replaced,
/// dropped or put in by list order. Costs a pointer copy per item and a
/// look-up per changed dive; reads no dive it keeps.
[[nodiscard]] std::optional<std::vector<DiveListItem>>
patchListItems(const std::vector<DiveListItem>& before, std::span<const DiveRow> freshRows,
               const std::unordered_set<std::string>& changed,
               const std::unordered_set<const db::Dive*>& changedRows, const GroupOfDive& groupOf);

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
/// The running numbers a list holds: cheap to copy and to change a little.
using RunningNumbers = IdOverlayMap<std::int64_t>;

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

/// computeSequence of a list's dives (list order: DiveDao::diveListsBefore),
/// each with its own number as `userNumberOf(id)` gives it.
[[nodiscard]] RunningNumbers sequenceOfList(std::span<const DiveRow> dives,
                                            const std::function<std::optional<std::int64_t>(const std::string&)>& userNumberOf);

/// Where a dive stands in the count: its start and id.
struct SequencePlace {
    std::int64_t startTime = 0;
    std::string diveId;
    auto operator<=>(const SequencePlace&) const = default;
};

/// Brings `numbers`, the running numbers of a list before some dives
/// changed, to the list now (`dives`, list order): the dives before the
/// oldest change (by `changedPlaces`: where each changed dive stood before
/// and stands now, those that left included) keep their numbers, and the
/// count goes on from there only until it gives each dive the number it had,
/// past the last change. `gone` are the ids no longer listed. Gives the
/// places of the listed dives whose number changed (given, moved or taken);
/// none when the numbers were counted afresh (a count that could not be
/// resumed: whoever asked compares them all).
std::optional<std::vector<SequencePlace>>
patchSequence(RunningNumbers& numbers, std::span<const DiveRow> dives, std::vector<SequencePlace> changedPlaces,
              std::span<const std::string> gone,
              const std::function<std::optional<std::int64_t>(const std::string&)>& userNumberOf);

} // namespace kb::ui

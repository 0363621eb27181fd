#include "ui/dives/dive_list_items.h"

#include <algorithm>
#include <limits>

namespace kb::ui {

std::int64_t MergeGroup::totalInWaterSeconds() const
{
    std::int64_t total = 0;
    for (const db::Dive& dive : dives)
        total += dive.durationSeconds;
    return total;
}

std::vector<std::int64_t> MergeGroup::surfaceGapsSeconds() const
{
    std::vector<std::int64_t> gaps;
    for (std::size_t i = 1; i < dives.size(); ++i)
        gaps.push_back(dives[i].startTime - dives[i - 1].endTime);
    return gaps;
}

std::int64_t MergeGroup::maxDepthMm() const
{
    std::int64_t deepest = std::numeric_limits<std::int64_t>::min();
    for (const db::Dive& dive : dives)
        deepest = std::max(deepest, dive.maxDepthMm);
    return dives.empty() ? 0 : deepest;
}

const db::Dive& representativeDive(const DiveListItem& item)
{
    if (const auto* single = std::get_if<SingleDive>(&item))
        return single->dive;
    return std::get<MergedGroupItem>(item).group.earliest();
}

std::int64_t monthKeyTime(const DiveListItem& item)
{
    if (const auto* single = std::get_if<SingleDive>(&item))
        return single->dive.startTime;
    return std::get<MergedGroupItem>(item).group.latest().startTime;
}

std::vector<DiveListItem> buildListItems(std::span<const db::Dive> dives, std::span<const db::MergeLink> links)
{
    std::vector<const db::Dive*> held;
    held.reserve(dives.size());
    for (const db::Dive& dive : dives)
        held.push_back(&dive);
    return buildListItems(std::span<const db::Dive* const>(held), links);
}

std::vector<DiveListItem> buildListItems(std::span<const db::Dive* const> dives, std::span<const db::MergeLink> links)
{
    std::unordered_map<std::string, std::string> groupOf;
    groupOf.reserve(links.size());
    for (const db::MergeLink& link : links)
        groupOf[link.id] = link.groupId;

    // Members per group in list order; groups in first-met order.
    std::unordered_map<std::string, std::vector<const db::Dive*>> members;
    if (!groupOf.empty()) {
        for (const db::Dive* dive : dives) {
            const auto group = groupOf.find(dive->id);
            if (group != groupOf.end())
                members[group->second].push_back(dive);
        }
    }

    std::vector<DiveListItem> items;
    items.reserve(dives.size());
    std::unordered_map<std::string, bool> placed;
    for (const db::Dive* dive : dives) {
        const auto group = groupOf.empty() ? groupOf.end() : groupOf.find(dive->id);
        if (group == groupOf.end()) {
            items.emplace_back(SingleDive{*dive});
            continue;
        }
        const std::vector<const db::Dive*>& present = members[group->second];
        if (present.size() < 2) {
            items.emplace_back(SingleDive{*dive});
            continue;
        }
        if (placed[group->second])
            continue;
        placed[group->second] = true;
        MergeGroup merged{group->second, {}};
        merged.dives.reserve(present.size());
        for (const db::Dive* member : present)
            merged.dives.push_back(*member);
        std::stable_sort(merged.dives.begin(), merged.dives.end(),
                         [](const db::Dive& a, const db::Dive& b) { return a.startTime < b.startTime; });
        items.emplace_back(MergedGroupItem{std::move(merged)});
    }
    return items;
}

std::int64_t usableStartNumber(std::int64_t start, std::int64_t count)
{
    if (count <= 1)
        return start;
    std::int64_t last = 0;
    if (__builtin_add_overflow(start, count - 1, &last))
        return 1;
    return start;
}

DiveNumbers computeRenumber(std::span<const RenumberRecord> records, std::int64_t start)
{
    std::vector<const RenumberRecord*> sorted;
    sorted.reserve(records.size());
    for (const RenumberRecord& record : records)
        sorted.push_back(&record);
    std::sort(sorted.begin(), sorted.end(), [](const RenumberRecord* a, const RenumberRecord* b) {
        return a->startTime != b->startTime ? a->startTime < b->startTime : a->diveId < b->diveId;
    });
    const std::int64_t first = usableStartNumber(start, static_cast<std::int64_t>(sorted.size()));
    DiveNumbers numbers;
    numbers.reserve(sorted.size());
    // first + index, never a running increment: the last dive may take the
    // largest number there is, and nothing is computed past it.
    for (std::size_t index = 0; index < sorted.size(); ++index) {
        std::int64_t number = 0;
        if (__builtin_add_overflow(first, static_cast<std::int64_t>(index), &number))
            break; // cannot happen: usableStartNumber keeps first + count - 1 in range
        numbers[sorted[index]->diveId] = number;
    }
    return numbers;
}

DiveNumbers computeSequence(std::span<const SequenceRecord> records)
{
    std::vector<const SequenceRecord*> sorted;
    sorted.reserve(records.size());
    for (const SequenceRecord& record : records)
        sorted.push_back(&record);
    std::sort(sorted.begin(), sorted.end(), [](const SequenceRecord* a, const SequenceRecord* b) {
        return a->startTime != b->startTime ? a->startTime < b->startTime : a->diveId < b->diveId;
    });
    DiveNumbers numbers;
    numbers.reserve(sorted.size());
    std::int64_t running = 0;
    for (const SequenceRecord* record : sorted) {
        if (record->userNumber) {
            running = *record->userNumber;
            numbers[record->diveId] = running;
            continue;
        }
        std::int64_t next = 0;
        if (__builtin_add_overflow(running, 1, &next))
            continue;
        running = next;
        numbers[record->diveId] = running;
    }
    return numbers;
}

} // namespace kb::ui

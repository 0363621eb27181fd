/*
 * Turns dives in list order and their merge links into list items, and counts the numbers shown or
 * written for them. Items are either built whole by buildListItems or patched by patchListItems,
 * which gives up when a changed dive belongs to a group. Running numbers likewise are counted
 * whole by sequenceOfList or resumed by patchSequence, and both walk the list through
 * CountingOrder and take each number from nextNumber. The list runs latest start first while the
 * count runs oldest first, so the walk depends on the rows being sorted in list order beforehand.
 */
#include "ui/dives/dive_list_items.h"

#include <algorithm>
#include <limits>
#include <string_view>

#include "data/db/dao/dive_dao.h"

namespace kb::ui {

std::int64_t MergeGroup::totalInWaterSeconds() const
{
    std::int64_t total = 0;
    for (const DiveRow& dive : dives)
        total += dive->durationSeconds;
    return total;
}

std::vector<std::int64_t> MergeGroup::surfaceGapsSeconds() const
{
    // One gap fewer than there are members. Starting at index 1 also leaves an empty or one-member
    // group with no gaps. A member ending at 1000 followed by one starting at 1600 gives 600.
    std::vector<std::int64_t> gaps;
    for (std::size_t i = 1; i < dives.size(); ++i)
        gaps.push_back(dives[i]->startTime - dives[i - 1]->endTime);
    return gaps;
}

std::int64_t MergeGroup::maxDepthMm() const
{
    // The lowest possible value lets the first member always take over; it must not leak out of an
    // empty group, hence the 0 at the end.
    std::int64_t deepest = std::numeric_limits<std::int64_t>::min();
    for (const DiveRow& dive : dives)
        deepest = std::max(deepest, dive->maxDepthMm);
    return dives.empty() ? 0 : deepest;
}

const db::Dive& representativeDive(const DiveListItem& item)
{
    if (const auto* single = std::get_if<SingleDive>(&item))
        return *single->dive;
    return std::get<MergedGroupItem>(item).group.earliest();
}

std::int64_t monthKeyTime(const DiveListItem& item)
{
    if (const auto* single = std::get_if<SingleDive>(&item))
        return single->dive->startTime;
    return std::get<MergedGroupItem>(item).group.latest().startTime;
}

GroupOfDive groupsOfLinks(std::span<const db::MergeLink> links)
{
    GroupOfDive groupOf;
    groupOf.reserve(links.size());
    // Assigning through operator[] is what lets a later link replace an earlier one; emplace would
    // keep the first.
    for (const db::MergeLink& link : links)
        groupOf[link.id] = link.groupId;
    return groupOf;
}

std::vector<DiveListItem> buildListItems(std::span<const DiveRow> dives, std::span<const db::MergeLink> links)
{
    return buildListItems(dives, groupsOfLinks(links));
}

// Works in two passes: the first gathers the present members of each group, the second emits items
// in list order. The map's string_view keys point into the strings of `groupOf`, which must
// therefore stay unchanged during the call.
std::vector<DiveListItem> buildListItems(std::span<const DiveRow> dives, const GroupOfDive& groupOf)
{
    // Members per group in list order; groups in first-met order.
    std::unordered_map<std::string_view, std::vector<DiveRow>> members;
    if (!groupOf.empty()) {
        for (const DiveRow& dive : dives) {
            const auto group = groupOf.find(dive->id);
            if (group != groupOf.end())
                members[group->second].push_back(dive);
        }
    }

    std::vector<DiveListItem> items;
    items.reserve(dives.size());
    for (const DiveRow& dive : dives) {
        const auto group = groupOf.empty() ? groupOf.end() : groupOf.find(dive->id);
        if (group == groupOf.end()) {
            items.emplace_back(SingleDive{dive});
            continue;
        }
        // A group's entry is erased once its item is emitted, so a missing entry here means an
        // earlier row already stood for this dive.
        const auto present = members.find(group->second);
        if (present == members.end()) // placed already
            continue;
        // Only one member is in the list, so there is nothing to merge and the dive stands as a
        // single.
        if (present->second.size() < 2) {
            items.emplace_back(SingleDive{dive});
            continue;
        }
        MergeGroup merged{group->second, std::move(present->second)};
        members.erase(present);
        // The members were gathered latest first, and MergeGroup needs them oldest first for
        // earliest() and latest(). Stability keeps members with equal starts in their list order.
        std::stable_sort(merged.dives.begin(), merged.dives.end(),
                         [](const DiveRow& a, const DiveRow& b) { return a->startTime < b->startTime; });
        items.emplace_back(MergedGroupItem{std::move(merged)});
    }
    return items;
}

// The members are sorted by start, not by list order, so taking the last one would be wrong for
// equal starts: there the member with the lower id lists first. Hence the scan with the list's own
// comparison.
const db::Dive& leadOf(const DiveListItem& item)
{
    if (const auto* single = std::get_if<SingleDive>(&item))
        return *single->dive;
    const std::vector<DiveRow>& members = std::get<MergedGroupItem>(item).group.dives;
    const db::Dive* lead = members.front().get();
    for (const DiveRow& member : members)
        if (db::DiveDao::diveListsBefore(*member, *lead))
            lead = member.get();
    return *lead;
}

// A merge of two ordered sequences: the kept items of `before` and the fresh rows. `freshRows`
// must be in list order, since each is placed by comparing it with the lead of the next kept item.
std::optional<std::vector<DiveListItem>> patchListItems(const std::vector<DiveListItem>& before,
                                                        std::span<const DiveRow> freshRows,
                                                        const std::unordered_set<std::string>& changed,
                                                        const std::unordered_set<const db::Dive*>& changedRows,
                                                        const GroupOfDive& groupOf)
{
    // A changed dive in a group may make or break the group: built afresh.
    if (!groupOf.empty())
        for (const std::string& id : changed)
            if (groupOf.contains(id))
                return std::nullopt;
    std::vector<DiveListItem> items;
    items.reserve(before.size() + freshRows.size());
    auto next = freshRows.begin();
    for (const DiveListItem& item : before) {
        // Matched by pointer, so the id isn't read. The old item is dropped here, and if the dive
        // is still listed its new row comes in through `freshRows`, possibly at another position.
        if (const auto* single = std::get_if<SingleDive>(&item); single && changedRows.contains(single->dive.get()))
            continue;
        if (next != freshRows.end()) {
            const db::Dive& lead = leadOf(item);
            for (; next != freshRows.end() && db::DiveDao::diveListsBefore(**next, lead); ++next)
                items.emplace_back(SingleDive{*next});
        }
        items.push_back(item);
    }
    // What is left lists after every kept item, or no item was kept at all.
    for (; next != freshRows.end(); ++next)
        items.emplace_back(SingleDive{*next});
    return items;
}

std::int64_t usableStartNumber(std::int64_t start, std::int64_t count)
{
    // Nothing is added for a count of 0 or 1, so the start stands even at either end of the range.
    if (count <= 1)
        return start;
    std::int64_t last = 0;
    // With the start one below the largest value, two dives still fit, but three overflow and the
    // count begins at 1.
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
    // Starting from 0 gives the oldest dive 1. With user numbers none, 10, none the result is 1,
    // 10, 11.
    std::int64_t running = 0;
    for (const SequenceRecord* record : sorted) {
        if (record->userNumber) {
            running = *record->userNumber;
            numbers[record->diveId] = running;
            continue;
        }
        std::int64_t next = 0;
        // `running` stays at the largest value, so dives after this one go without a number too,
        // until a user number restarts the count.
        if (__builtin_add_overflow(running, 1, &next))
            continue;
        running = next;
        numbers[record->diveId] = running;
    }
    return numbers;
}

namespace {

// A list (latest start first, equal starts by id ascending) walked in the
// order of the count: start ascending, equal starts by id ascending. That is
// the list's runs of equal starts from the last run to the first, each run in
// list order.
class CountingOrder {
public:
    explicit CountingOrder(std::span<const DiveRow> dives)
        : m_dives(dives)
    {
        enterRunEndingAt(dives.size());
    }

    /// Starts at the first dive whose place is `from` or after it.
    CountingOrder(std::span<const DiveRow> dives, const SequencePlace& from)
        : m_dives(dives)
    {
        // The three searches are binary and need list order. For starts 300, 200 (a), 200 (b), 100
        // and the place 200/b, `first` is 1, `pastRun` is 3 and `at` is 2.
        const auto startsAfter = [&](const DiveRow& d) { return d->startTime > from.startTime; };
        const auto first = static_cast<std::size_t>(
            std::partition_point(dives.begin(), dives.end(), startsAfter) - dives.begin());
        const auto startsAtOrAfter = [&](const DiveRow& d) { return d->startTime >= from.startTime; };
        const auto pastRun = static_cast<std::size_t>(
            std::partition_point(dives.begin(), dives.end(), startsAtOrAfter) - dives.begin());
        const auto idBefore = [&](const DiveRow& d) { return d->id < from.diveId; };
        const auto at = static_cast<std::size_t>(
            std::partition_point(dives.begin() + static_cast<std::ptrdiff_t>(first),
                                 dives.begin() + static_cast<std::ptrdiff_t>(pastRun), idBefore) -
            dives.begin());
        if (at < pastRun) {
            m_runBegin = first;
            m_runEnd = pastRun;
            m_at = at;
        } else {
            // No dive of that start has this id or a higher one, so the walk goes on with the next
            // later start, whose run ends where this one begins. With `first` at 0 there is none,
            // and the walk is done.
            enterRunEndingAt(first);
        }
    }

    [[nodiscard]] bool done() const { return m_done; }
    [[nodiscard]] const db::Dive& current() const { return *m_dives[m_at]; }
    void next()
    {
        if (++m_at < m_runEnd)
            return;
        enterRunEndingAt(m_runBegin);
    }
    /// The dive counted just before the current one (or before the end),
    /// if any.
    [[nodiscard]] const db::Dive* previous() const
    {
        if (m_done)
            return nullptr; // nothing is counted from here
        if (m_at > m_runBegin)
            return m_dives[m_at - 1].get();
        // The last of the older run, the one after this run in the list.
        if (m_runEnd >= m_dives.size())
            return nullptr;
        // Within a run ids ascend, so the dive counted last is at the run's far end, not at its
        // beginning.
        std::size_t last = m_runEnd;
        while (last + 1 < m_dives.size() && m_dives[last + 1]->startTime == m_dives[m_runEnd]->startTime)
            ++last;
        return m_dives[last].get();
    }

private:
    // Finds the run whose last row is just before `end` by stepping back over equal starts. Later
    // starts lie towards the front, so reaching 0 means every dive has been walked.
    void enterRunEndingAt(std::size_t end)
    {
        if (end == 0) {
            m_done = true;
            m_runBegin = m_runEnd = m_at = 0;
            return;
        }
        std::size_t begin = end - 1;
        while (begin > 0 && m_dives[begin - 1]->startTime == m_dives[end - 1]->startTime)
            --begin;
        m_runBegin = begin;
        m_runEnd = end;
        m_at = begin;
    }

    std::span<const DiveRow> m_dives;
    std::size_t m_runBegin = 0;
    std::size_t m_runEnd = 0;
    std::size_t m_at = 0;
    bool m_done = false;
};

// The number a dive gets after `running`; none when it does not fit (the
// running value then stays).
std::optional<std::int64_t> nextNumber(std::int64_t& running, std::optional<std::int64_t> userNumber)
{
    if (userNumber) {
        running = *userNumber;
        return running;
    }
    std::int64_t next = 0;
    if (__builtin_add_overflow(running, 1, &next))
        return std::nullopt;
    running = next;
    return running;
}

} // namespace

// `userNumberOf` is asked once per dive, in counting order.
RunningNumbers sequenceOfList(std::span<const DiveRow> dives,
                              const std::function<std::optional<std::int64_t>(const std::string&)>& userNumberOf)
{
    RunningNumbers::Map numbers;
    numbers.reserve(dives.size());
    std::int64_t running = 0;
    for (CountingOrder walk(dives); !walk.done(); walk.next()) {
        const db::Dive& dive = walk.current();
        if (const auto number = nextNumber(running, userNumberOf(dive.id)))
            numbers.emplace(dive.id, *number);
    }
    return RunningNumbers(std::move(numbers));
}

std::optional<std::vector<SequencePlace>>
patchSequence(RunningNumbers& numbers, std::span<const DiveRow> dives, std::vector<SequencePlace> changedPlaces,
              std::span<const std::string> gone,
              const std::function<std::optional<std::int64_t>(const std::string&)>& userNumberOf)
{
    std::vector<SequencePlace> moved;
    for (const std::string& id : gone)
        numbers.remove(id);
    if (changedPlaces.empty())
        return moved;
    // The oldest change is where the count resumes, and the newest is the point before which it
    // may not stop early.
    const auto [oldest, newest] = std::minmax_element(changedPlaces.begin(), changedPlaces.end());
    const SequencePlace last = *newest;
    CountingOrder walk(dives, *oldest);
    std::int64_t running = 0;
    // This dive lies before every change, so its old number still holds and can seed the count.
    // Without such a dive the count starts from 0.
    if (const db::Dive* before = walk.previous()) {
        const std::int64_t* number = numbers.lookUp(before->id);
        if (!number) {
            // The dive before went without a number (the count ran past the
            // largest there is): where it stands is not kept, count afresh.
            numbers = sequenceOfList(dives, userNumberOf);
            return std::nullopt;
        }
        running = *number;
    }
    // Say starts 100 to 400 had 1, 2, 3 and a user number 50, and the dive at 200 left. The count
    // resumes from 1, the dive at 300 moves from 3 to 2, and the one at 400 keeps 50, which ends
    // the walk.
    for (; !walk.done(); walk.next()) {
        const db::Dive& dive = walk.current();
        const std::optional<std::int64_t> number = nextNumber(running, userNumberOf(dive.id));
        const std::int64_t* was = numbers.lookUp(dive.id);
        // Having no number both before and now also counts as the same.
        const bool same = number ? was && *was == *number : !was;
        if (same) {
            // Past the last change, the same number from the same running
            // value: every later dive keeps its number too.
            if (number && SequencePlace{dive.startTime, dive.id} > last)
                break;
            continue;
        }
        numbers.put(dive.id, number);
        moved.push_back({dive.startTime, dive.id});
    }
    return moved;
}

} // namespace kb::ui

#include "ui/dives/dive_list_model.h"

#include <QCoro/QCoroTask>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <limits>

#include "data/db/dao/dive_dao.h"

#include "ui/dives/dive_list_notifier.h"
#include "ui/dives/dive_tile_painter.h"
#include "ui/util/formatting.h"
#include "util/debug_log.h"

namespace kb::ui {

namespace {

// The calendar month of an epoch-seconds start read as UTC, as one number.
std::int64_t utcMonthNumber(std::int64_t epochSeconds)
{
    using namespace std::chrono;
    const year_month_day ymd(floor<days>(sys_seconds(seconds(epochSeconds))));
    return static_cast<std::int64_t>(static_cast<int>(ymd.year())) * 12 + static_cast<unsigned>(ymd.month());
}

} // namespace

std::vector<std::pair<QString, std::vector<std::size_t>>> groupByMonth(const std::vector<DiveListItem>& items)
{
    // Keyed by the month number, so each month's text is formatted once.
    std::vector<std::pair<QString, std::vector<std::size_t>>> groups;
    std::unordered_map<std::int64_t, std::size_t> groupOfMonth;
    for (std::size_t i = 0; i < items.size(); ++i) {
        const std::int64_t time = monthKeyTime(items[i]);
        const auto [found, added] = groupOfMonth.try_emplace(utcMonthNumber(time), groups.size());
        if (added)
            groups.emplace_back(formatMonthYear(time), std::vector<std::size_t>{});
        groups[found->second].second.push_back(i);
    }
    return groups;
}

DiveListModel::DiveListModel(DiveListNotifier& notifier, QObject* parent)
    : QAbstractListModel(parent)
    , m_notifier(notifier)
    , m_items(std::make_shared<const std::vector<DiveListItem>>())
{
    m_queueTimer = new QTimer(this);
    m_queueTimer->setSingleShot(true);
    m_queueTimer->setInterval(0);
    connect(m_queueTimer, &QTimer::timeout, this, &DiveListModel::requestQueued);
}

std::size_t DiveListModel::keyHash(bool group, std::string_view id)
{
    return std::hash<std::string_view>{}(id) ^ (group ? 0x9e3779b97f4a7c15ULL : 0);
}

std::string DiveListModel::rowKey(const DiveListItem& item)
{
    if (const auto* single = std::get_if<SingleDive>(&item))
        return "d:" + single->dive->id;
    return "g:" + std::get<MergedGroupItem>(item).group.groupId;
}

namespace {

bool sameMembers(const MergeGroup& a, const MergeGroup& b)
{
    if (a.groupId != b.groupId || a.dives.size() != b.dives.size())
        return false;
    for (std::size_t i = 0; i < a.dives.size(); ++i)
        if (a.dives[i] != b.dives[i])
            return false;
    return true;
}

// Whether the item stands for these very rows (the same shared rows).
bool sameRows(const DiveListItem& a, const DiveListItem& b)
{
    if (a.index() != b.index())
        return false;
    if (const auto* single = std::get_if<SingleDive>(&a))
        return single->dive == std::get<SingleDive>(b).dive;
    return sameMembers(std::get<MergedGroupItem>(a).group, std::get<MergedGroupItem>(b).group);
}

// Whether the two items are the same list entry (rowKey equal), without
// making the keys.
bool sameKey(const DiveListItem& a, const DiveListItem& b)
{
    if (a.index() != b.index())
        return false;
    if (const auto* single = std::get_if<SingleDive>(&a)) {
        const DiveRow& other = std::get<SingleDive>(b).dive;
        return single->dive == other || single->dive->id == other->id;
    }
    return std::get<MergedGroupItem>(a).group.groupId == std::get<MergedGroupItem>(b).group.groupId;
}

// diveListsBefore, without comparing the ids of a dive with itself (the
// walk of a patch meets each kept dive so).
bool listsBefore(const db::Dive& a, const db::Dive& b)
{
    return &a != &b && db::DiveDao::diveListsBefore(a, b);
}

// By the rows' addresses: no dive is read.
bool touchesAny(const DiveListItem& item, const std::unordered_set<const db::Dive*>& touched)
{
    if (touched.empty())
        return false;
    if (const auto* single = std::get_if<SingleDive>(&item))
        return touched.contains(single->dive.get());
    for (const DiveRow& member : std::get<MergedGroupItem>(item).group.dives)
        if (touched.contains(member.get()))
            return true;
    return false;
}

std::size_t itemKeyHash(const DiveListItem& item)
{
    if (const auto* single = std::get_if<SingleDive>(&item))
        return DiveListModel::keyHash(false, single->dive->id);
    return DiveListModel::keyHash(true, std::get<MergedGroupItem>(item).group.groupId);
}

} // namespace

void DiveListModel::setItems(std::vector<DiveListItem> items)
{
    setItems(std::make_shared<const std::vector<DiveListItem>>(std::move(items)));
}

void DiveListModel::setItems(std::shared_ptr<const std::vector<DiveListItem>> items)
{
    showItems(std::move(items), nullptr);
}

int DiveListModel::itemHeight(const DiveListItem& item) const
{
    const db::Dive& dive = representativeDive(item);
    return diveTileHeight({&dive, nullptr, m_notifier.annotationOf(dive.id), std::nullopt});
}

QString DiveListModel::monthText(std::int64_t month, std::int64_t time) const
{
    // Formatted once per month for the life of the list.
    const auto [found, added] = m_monthTexts.try_emplace(month);
    if (added)
        found->second = formatMonthYear(time);
    return found->second;
}

DiveListModel::Row DiveListModel::itemRow(const DiveListItem& item) const
{
    Row row;
    row.kind = std::holds_alternative<MergedGroupItem>(item) ? RowKind::merged : RowKind::single;
    row.month = utcMonthNumber(monthKeyTime(item));
    row.tileHeight = itemHeight(item);
    row.entry = item;
    row.keyHash = itemKeyHash(item);
    return row;
}

void DiveListModel::forgetSwipe()
{
    m_swipeRow = -1;
    m_swipeOffset = 0;
}

void DiveListModel::showItems(std::shared_ptr<const std::vector<DiveListItem>> items,
                              const std::unordered_set<const db::Dive*>* touched)
{
    if (!items)
        items = std::make_shared<const std::vector<DiveListItem>>();
    forgetSwipe();
    // A full read shares no row with the list before: a patch would compare
    // every row only to replace it.
    if (touched && m_rowsInOrder && patchRows(items, *touched))
        return;
    resetRows(std::move(items));
}

void DiveListModel::forgetRowState()
{
    m_queue.clear();
    m_reading.clear();
}

void DiveListModel::takeItems(std::shared_ptr<const std::vector<DiveListItem>> items)
{
    if (std::shared_ptr<const std::vector<DiveListItem>> old = std::exchange(m_items, std::move(items)))
        m_notifier.releaseHeld(std::move(old));
}

void DiveListModel::resetRows(std::shared_ptr<const std::vector<DiveListItem>> items)
{
    beginResetModel();
    ++m_rowBuilds;
    takeItems(std::move(items));
    // Rows built anew ask for their thumbnails again: a dive without samples
    // is asked again, series already read come back from the notifier's
    // cache. The old rows (a share of every dive) are freed off this thread.
    m_notifier.releaseLater(std::exchange(m_rows, {}));
    forgetRowState();
    const std::vector<DiveListItem>& shown = *m_items;
    m_rows.reserve(shown.size() + shown.size() / 8 + 1);
    const auto months = groupByMonth(shown);
    m_rowsInOrder = true;
    std::size_t expected = 0;
    for (const auto& [month, positions] : months) {
        const std::int64_t number = utcMonthNumber(monthKeyTime(shown[positions.front()]));
        m_monthTexts.try_emplace(number, month);
        m_rows.push_back(headerRow(month, number));
        for (std::size_t position : positions) {
            m_rowsInOrder = m_rowsInOrder && position == expected++;
            m_rows.push_back(itemRow(shown[position]));
        }
    }
    // Items out of list order are shown as groupByMonth files them, and
    // never patched.
    if (m_rowsInOrder)
        for (std::size_t i = 1; i < shown.size() && m_rowsInOrder; ++i)
            m_rowsInOrder = !db::DiveDao::diveListsBefore(leadOf(shown[i]), leadOf(shown[i - 1]));
    endResetModel();
}

DiveListModel::Row DiveListModel::headerRow(QString text, std::int64_t month)
{
    return {RowKind::header, std::move(text), month, 0, {}, nullptr, 0};
}

std::optional<std::vector<DiveListModel::Edit>>
DiveListModel::planPatch(const std::vector<DiveListItem>& now, const std::unordered_set<const db::Dive*>& touched) const
{
    std::vector<Edit> edits;
    // Old rows and new items in step: both are in list order, months
    // together, each month's header before its items.
    const int oldCount = static_cast<int>(m_rows.size());
    const auto isItem = [&](int row) { return m_rows[static_cast<std::size_t>(row)].kind != RowKind::header; };
    const auto monthOf = [&](int row) { return m_rows[static_cast<std::size_t>(row)].month; };
    const auto remove = [&](int row) { edits.push_back({Edit::Kind::remove, row, {}}); };
    int o = 0;
    std::int64_t lastMonth = std::numeric_limits<std::int64_t>::max();
    const db::Dive* lastLead = nullptr;
    // The month of an item still shown as the old row next in line (the
    // same dive) is that row's: no calendar sum for the rows a change left.
    const auto monthOfItem = [&](const DiveListItem& item, int from) {
        const auto* single = std::get_if<SingleDive>(&item);
        for (int r = from; single && r < std::min(from + 2, oldCount); ++r) {
            const Row& old = m_rows[static_cast<std::size_t>(r)];
            if (old.kind == RowKind::header)
                continue;
            if (const auto* was = std::get_if<SingleDive>(&old.entry); was && was->dive == single->dive)
                return old.month;
            break;
        }
        return utcMonthNumber(monthKeyTime(item));
    };
    // Whether the item before kept its old row: two kept in a row stand in
    // the old rows' order, known without reading either dive.
    bool lastKept = false;
    for (const DiveListItem& item : now) {
        const db::Dive& lead = leadOf(item);
        const std::int64_t month = monthOfItem(item, o);
        // Items out of list order are not patched in (nothing changed yet).
        const bool afterKept = std::exchange(lastKept, false);
        const db::Dive* before = std::exchange(lastLead, &lead);
        const auto outOfOrder = [&] { return before && listsBefore(lead, *before); };
        if (month > lastMonth)
            return std::nullopt;
        if (month != lastMonth) {
            // Old rows of later months leave; the month's old header stays.
            while (o < oldCount && (monthOf(o) > month || (isItem(o) && monthOf(o) == month)))
                remove(o++);
            if (o < oldCount && !isItem(o) && monthOf(o) == month)
                ++o;
            else
                edits.push_back({Edit::Kind::insert, o, headerRow(monthText(month, monthKeyTime(item)), month)});
            lastMonth = month;
        }
        // Old items of the month standing before this one leave.
        while (o < oldCount && isItem(o) && monthOf(o) == month &&
               listsBefore(leadOf(m_rows[static_cast<std::size_t>(o)].entry), lead))
            remove(o++);
        if (o < oldCount && isItem(o) && monthOf(o) == month) {
            const Row& oldRow = m_rows[static_cast<std::size_t>(o)];
            const DiveListItem& old = oldRow.entry;
            const db::Dive& oldLead = leadOf(old);
            if (&oldLead == &lead || (oldLead.id == lead.id && oldLead.startTime == lead.startTime)) {
                if (sameKey(old, item)) {
                    const bool same = sameRows(old, item) && !touchesAny(item, touched);
                    std::optional<Row> row;
                    if (!same)
                        row = itemRow(item);
                    if (!row || row->tileHeight == oldRow.tileHeight) {
                        lastKept = &oldLead == &lead;
                        if (!(lastKept && afterKept) && outOfOrder())
                            return std::nullopt;
                        if (row)
                            edits.push_back({Edit::Kind::change, o, std::move(*row)});
                        ++o;
                        continue;
                    }
                }
                // Another item at the same place (a group made or broken),
                // or one of another height: the row is laid out anew.
                remove(o++);
            }
        }
        if (outOfOrder())
            return std::nullopt;
        edits.push_back({Edit::Kind::insert, o, itemRow(item)});
    }
    while (o < oldCount)
        remove(o++);
    return edits;
}

bool DiveListModel::patchRows(const std::shared_ptr<const std::vector<DiveListItem>>& items,
                              const std::unordered_set<const db::Dive*>& touched)
{
    std::optional<std::vector<Edit>> edits = planPatch(*items, touched);
    if (!edits)
        return false;
    // Runs of rows removed or inserted together, and the rows they hold.
    int runs = 0;
    int moved = 0;
    for (std::size_t i = 0; i < edits->size(); ++i) {
        const Edit& edit = (*edits)[i];
        if (edit.kind == Edit::Kind::change)
            continue;
        ++moved;
        const Edit* last = i > 0 ? &(*edits)[i - 1] : nullptr;
        const bool joins = last && last->kind == edit.kind &&
            (edit.kind == Edit::Kind::insert ? last->old == edit.old : last->old + 1 == edit.old);
        runs += joins ? 0 : 1;
    }
    if (runs > kMaxPatchRuns || moved > kMaxPatchedRows)
        resetWithEdits(*edits);
    else
        applyEdits(*edits);
    takeItems(items);
    return true;
}

void DiveListModel::applyEdits(std::vector<Edit>& edits)
{
    const bool structural =
        std::any_of(edits.begin(), edits.end(), [](const Edit& edit) { return edit.kind != Edit::Kind::change; });
    if (structural)
        Q_EMIT rowsAboutToBePatched();
    std::vector<int> changedRows;
    // Applied in order: the rows before an edit are the new rows already,
    // those after it still the old ones, `shift` rows further on.
    int shift = 0;
    for (std::size_t i = 0; i < edits.size();) {
        Edit& edit = edits[i];
        const int at = edit.old + shift;
        if (edit.kind == Edit::Kind::change) {
            Row& row = m_rows[static_cast<std::size_t>(at)];
            row = std::move(edit.row);
            changedRows.push_back(at);
            ++i;
            continue;
        }
        std::size_t j = i + 1;
        while (j < edits.size() && edits[j].kind == edit.kind &&
               (edit.kind == Edit::Kind::insert ? edits[j].old == edit.old : edits[j].old == edits[j - 1].old + 1))
            ++j;
        const int count = static_cast<int>(j - i);
        if (edit.kind == Edit::Kind::insert) {
            beginInsertRows({}, at, at + count - 1);
            std::vector<Row> made;
            made.reserve(static_cast<std::size_t>(count));
            for (std::size_t k = i; k < j; ++k)
                made.push_back(std::move(edits[k].row));
            m_rows.insert(m_rows.begin() + at, std::make_move_iterator(made.begin()),
                          std::make_move_iterator(made.end()));
            shift += count;
            endInsertRows();
        } else {
            beginRemoveRows({}, at, at + count - 1);
            m_rows.erase(m_rows.begin() + at, m_rows.begin() + at + count);
            shift -= count;
            endRemoveRows();
        }
        i = j;
    }
    if (structural)
        Q_EMIT rowsPatched();
    emitChangedRuns(changedRows);
}

void DiveListModel::resetWithEdits(std::vector<Edit>& edits)
{
    // Kept rows keep their height, month and thumbnail: only rows that
    // come or change are laid out and asked for anew. They are moved out
    // once the reset has begun: until then the view may still read them
    // (the current row's key is noted first).
    beginResetModel();
    std::vector<Row> rows;
    rows.reserve(m_rows.size() + edits.size());
    std::size_t o = 0;
    for (Edit& edit : edits) {
        for (; o < static_cast<std::size_t>(edit.old); ++o)
            rows.push_back(std::move(m_rows[o]));
        if (edit.kind != Edit::Kind::remove)
            rows.push_back(std::move(edit.row));
        if (edit.kind != Edit::Kind::insert)
            ++o;
    }
    for (; o < m_rows.size(); ++o)
        rows.push_back(std::move(m_rows[o]));
    ++m_rowBuilds;
    m_notifier.releaseLater(std::exchange(m_rows, std::move(rows)));
    endResetModel();
}

void DiveListModel::emitChangedRuns(const std::vector<int>& changedRows)
{
    for (std::size_t i = 0; i < changedRows.size();) {
        std::size_t j = i + 1;
        while (j < changedRows.size() && changedRows[j] == changedRows[j - 1] + 1)
            ++j;
        Q_EMIT dataChanged(index(changedRows[i]), index(changedRows[j - 1]));
        i = j;
    }
}

int DiveListModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

const DiveListItem* DiveListModel::itemAt(int row) const
{
    if (row < 0 || row >= static_cast<int>(m_rows.size()))
        return nullptr;
    const Row& shown = m_rows[static_cast<std::size_t>(row)];
    return shown.kind == RowKind::header ? nullptr : &shown.entry;
}

int DiveListModel::tileHeightAt(int row) const
{
    if (row < 0 || row >= static_cast<int>(m_rows.size()))
        return 0;
    return m_rows[static_cast<std::size_t>(row)].tileHeight;
}

std::optional<int> DiveListModel::rowOfDive(const std::string& diveId) const
{
    if (const std::optional<int> alone = rowOfItem(false, diveId))
        return alone;
    // Groups are few: their members are read.
    for (std::size_t r = 0; r < m_rows.size(); ++r) {
        if (m_rows[r].kind != RowKind::merged)
            continue;
        const auto& members = std::get<MergedGroupItem>(m_rows[r].entry).group.dives;
        if (std::any_of(members.begin(), members.end(), [&](const DiveRow& m) { return m->id == diveId; }))
            return static_cast<int>(r);
    }
    return std::nullopt;
}

std::optional<int> DiveListModel::rowOfKey(const std::string& key) const
{
    const std::string_view text(key);
    if (text.size() < 2 || text[1] != ':' || (text[0] != 'd' && text[0] != 'g'))
        return std::nullopt;
    return rowOfItem(text[0] == 'g', text.substr(2));
}

std::optional<int> DiveListModel::rowOfItem(bool group, std::string_view id) const
{
    const std::size_t hash = keyHash(group, id);
    for (std::size_t r = 0; r < m_rows.size(); ++r) {
        const Row& row = m_rows[r];
        if (row.keyHash != hash || row.kind != (group ? RowKind::merged : RowKind::single))
            continue;
        if (group ? std::get<MergedGroupItem>(row.entry).group.groupId == id
                  : std::get<SingleDive>(row.entry).dive->id == id)
            return static_cast<int>(r);
    }
    return std::nullopt;
}

QVariant DiveListModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= static_cast<int>(m_rows.size()))
        return {};
    const Row& row = m_rows[static_cast<std::size_t>(index.row())];
    const DiveListItem* item = itemAt(index.row());
    switch (role) {
    case KindRole:
        return static_cast<int>(row.kind);
    case DiveIdRole:
        return item ? QString::fromStdString(representativeDive(*item).id) : QVariant();
    case GroupIdRole:
        if (row.kind == RowKind::merged)
            return QString::fromStdString(std::get<MergedGroupItem>(*item).group.groupId);
        return {};
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole: {
        if (!item)
            return row.header;
        const db::Dive& dive = representativeDive(*item);
        QString text = diveNumberText(dive, m_notifier.sequenceOf(dive.id));
        if (const model::DiveAnnotation* annotation = m_notifier.annotationOf(dive.id);
            annotation && annotation->siteName && !annotation->siteName->empty())
            text += QStringLiteral(" · ") + QString::fromStdString(*annotation->siteName);
        return text;
    }
    default:
        return {};
    }
}

const std::vector<float>* DiveListModel::seriesAt(int row)
{
    if (row < 0 || row >= static_cast<int>(m_rows.size()) ||
        m_rows[static_cast<std::size_t>(row)].kind == RowKind::header)
        return nullptr;
    Row& shown = m_rows[static_cast<std::size_t>(row)];
    if (shown.series)
        return shown.series->thinned.get();
    const DiveListItem& item = shown.entry;
    shown.series = std::make_shared<SeriesState>();
    std::vector<std::string> ids;
    if (const auto* single = std::get_if<SingleDive>(&item)) {
        // A cache hit is drawn in this very paint.
        if (DepthSeries hit = m_notifier.cachedSparkline(single->dive->id)) {
            shown.series->done = true;
            shown.series->thinned = std::make_shared<const std::vector<float>>(downsampleDepth(*hit));
            return shown.series->thinned.get();
        }
        ids.push_back(single->dive->id);
    } else {
        for (const DiveRow& member : std::get<MergedGroupItem>(item).group.dives)
            ids.push_back(member->id);
    }
    m_queue.emplace_back(shown.series, std::move(ids));
    m_reading.emplace_back(shown.series);
    // Reads start from the event loop, never from inside a paint.
    m_queueTimer->start();
    return nullptr;
}

int DiveListModel::pendingSeries() const
{
    return static_cast<int>(std::count_if(m_reading.begin(), m_reading.end(), [](const std::weak_ptr<SeriesState>& slot) {
        const std::shared_ptr<SeriesState> state = slot.lock();
        return state && !state->done;
    }));
}

void DiveListModel::requestQueued()
{
    auto queue = std::move(m_queue);
    m_queue.clear();
    QPointer<DiveListModel> self(this);
    for (auto& [slot, ids] : queue) {
        if (slot.expired())
            continue; // its row went before the read began
        [](QPointer<DiveListModel> model, std::weak_ptr<SeriesState> slot,
           std::vector<std::string> ids) -> QCoro::Task<> {
            DepthSeries series;
            try {
                if (ids.size() == 1)
                    series = co_await model->m_notifier.getSparklineData(ids.front());
                else
                    series = co_await model->m_notifier.getMergedSparklineData(ids);
            } catch (const std::exception& e) {
                util::debugLog(std::string("Depth thumbnail failed: ") + e.what() + "\n");
            }
            if (model)
                model->seriesArrived(slot, std::move(series));
        }(self, slot, ids);
        if (!self)
            return;
    }
}

void DiveListModel::seriesArrived(const std::weak_ptr<SeriesState>& slot, std::shared_ptr<const std::vector<float>> raw)
{
    std::erase_if(m_reading, [&](const std::weak_ptr<SeriesState>& reading) {
        return reading.expired() || (!reading.owner_before(slot) && !slot.owner_before(reading));
    });
    const std::shared_ptr<SeriesState> state = slot.lock();
    if (!state || state->done)
        return; // its row went (or was laid out anew and asks again)
    state->done = true;
    if (raw)
        state->thinned = std::make_shared<const std::vector<float>>(downsampleDepth(*raw));
    for (std::size_t r = 0; r < m_rows.size(); ++r) {
        if (m_rows[r].series == state) {
            const QModelIndex index = this->index(static_cast<int>(r));
            Q_EMIT dataChanged(index, index);
            return;
        }
    }
}

void DiveListModel::removeDive(const std::string& diveId)
{
    const auto found = rowOfDive(diveId);
    if (!found)
        return;
    const DiveListItem& gone = *itemAt(*found);
    auto items = std::make_shared<std::vector<DiveListItem>>();
    items->reserve(m_items->size());
    for (const DiveListItem& item : *m_items)
        if (!sameKey(item, gone))
            items->push_back(item);
    // Nothing else changed: the other rows stay as they are.
    static const std::unordered_set<const db::Dive*> none;
    showItems(std::move(items), &none);
}

void DiveListModel::setSwipe(int row, int offset)
{
    const int previous = m_swipeRow;
    m_swipeRow = offset == 0 ? -1 : row;
    m_swipeOffset = offset;
    for (int r : {previous, row}) {
        if (r >= 0 && r < rowCount()) {
            const QModelIndex index = this->index(r);
            Q_EMIT dataChanged(index, index);
        }
    }
}

} // namespace kb::ui

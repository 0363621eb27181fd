#include "ui/dives/dive_list_model.h"

#include <QCoro/QCoroTask>
#include <QTimer>

#include <chrono>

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

std::string DiveListModel::rowKey(const DiveListItem& item)
{
    if (const auto* single = std::get_if<SingleDive>(&item))
        return "d:" + single->dive.id;
    return "g:" + std::get<MergedGroupItem>(item).group.groupId;
}

void DiveListModel::setItems(std::vector<DiveListItem> items)
{
    setItems(std::make_shared<const std::vector<DiveListItem>>(std::move(items)));
}

std::vector<int> DiveListModel::itemHeights(const std::vector<DiveListItem>& items) const
{
    std::vector<int> heights;
    heights.reserve(items.size());
    for (const DiveListItem& item : items) {
        const db::Dive& dive = representativeDive(item);
        heights.push_back(diveTileHeight({&dive, nullptr, m_notifier.annotationOf(dive.id), std::nullopt}));
    }
    return heights;
}

bool DiveListModel::fillsShownRows(const std::vector<DiveListItem>& items, const std::vector<int>& heights) const
{
    const std::vector<DiveListItem>& shown = *m_items;
    if (!m_rowsFollowItems || items.size() != shown.size() || heights != m_itemHeights)
        return false;
    // The very items shown (a change that left every row where it was).
    if (&items == &shown)
        return true;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (items[i].index() != shown[i].index())
            return false;
        if (const auto* single = std::get_if<SingleDive>(&items[i])) {
            if (single->dive.id != std::get<SingleDive>(shown[i]).dive.id)
                return false;
        } else {
            const MergeGroup& group = std::get<MergedGroupItem>(items[i]).group;
            const MergeGroup& was = std::get<MergedGroupItem>(shown[i]).group;
            if (group.groupId != was.groupId || group.dives.size() != was.dives.size())
                return false;
            for (std::size_t m = 0; m < group.dives.size(); ++m)
                if (group.dives[m].id != was.dives[m].id)
                    return false;
        }
        // Same order and same months: the same headers above the same rows.
        if (utcMonthNumber(monthKeyTime(items[i])) != utcMonthNumber(monthKeyTime(shown[i])))
            return false;
    }
    return true;
}

void DiveListModel::forgetRowState()
{
    // A dive without samples is asked again after every new list; series
    // already read come back from the notifier's cache.
    m_series.clear();
    m_queue.clear();
    m_pending = 0;
    m_swipeRow = -1;
    m_swipeOffset = 0;
}

void DiveListModel::setItems(std::shared_ptr<const std::vector<DiveListItem>> items)
{
    if (!items)
        items = std::make_shared<const std::vector<DiveListItem>>();
    std::vector<int> heights = itemHeights(*items);
    if (fillsShownRows(*items, heights)) {
        // The rows and their keys stay valid: they name the same dives and
        // groups at the same places.
        m_items = std::move(items);
        forgetRowState();
        if (!m_rows.empty())
            Q_EMIT dataChanged(index(0), index(static_cast<int>(m_rows.size()) - 1));
        return;
    }
    beginResetModel();
    ++m_rowBuilds;
    m_items = std::move(items);
    m_itemHeights = std::move(heights);
    m_rowsFollowItems = true;
    m_rows.clear();
    m_rowByKey.clear();
    m_rowByDive.clear();
    forgetRowState();
    const std::vector<DiveListItem>& shown = *m_items;
    for (const auto& [month, positions] : groupByMonth(shown)) {
        m_rows.push_back({RowKind::header, month, -1});
        for (std::size_t position : positions) {
            const DiveListItem& item = shown[position];
            const int row = static_cast<int>(m_rows.size());
            const bool merged = std::holds_alternative<MergedGroupItem>(item);
            m_rows.push_back({merged ? RowKind::merged : RowKind::single, {}, static_cast<int>(position)});
            m_rowByKey[rowKey(item)] = row;
            if (merged) {
                for (const db::Dive& member : std::get<MergedGroupItem>(item).group.dives)
                    m_rowByDive[member.id] = row;
            } else {
                m_rowByDive[std::get<SingleDive>(item).dive.id] = row;
            }
        }
    }
    endResetModel();
}

int DiveListModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

const DiveListItem* DiveListModel::itemAt(int row) const
{
    if (row < 0 || row >= static_cast<int>(m_rows.size()) || m_rows[row].item < 0)
        return nullptr;
    return &(*m_items)[static_cast<std::size_t>(m_rows[row].item)];
}

int DiveListModel::tileHeightAt(int row) const
{
    if (row < 0 || row >= static_cast<int>(m_rows.size()) || m_rows[row].item < 0)
        return 0;
    return m_itemHeights[static_cast<std::size_t>(m_rows[row].item)];
}

std::optional<int> DiveListModel::rowOfDive(const std::string& diveId) const
{
    const auto found = m_rowByDive.find(diveId);
    if (found == m_rowByDive.end())
        return std::nullopt;
    return found->second;
}

std::optional<int> DiveListModel::rowOfKey(const std::string& key) const
{
    const auto found = m_rowByKey.find(key);
    if (found == m_rowByKey.end())
        return std::nullopt;
    return found->second;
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
    const DiveListItem* item = itemAt(row);
    if (!item)
        return nullptr;
    const std::string key = rowKey(*item);
    const auto found = m_series.find(key);
    if (found != m_series.end())
        return found->second.thinned.get();
    std::vector<std::string> ids;
    if (const auto* single = std::get_if<SingleDive>(item)) {
        // A cache hit is drawn in this very paint.
        if (DepthSeries hit = m_notifier.cachedSparkline(single->dive.id)) {
            auto thinned = std::make_shared<const std::vector<float>>(downsampleDepth(*hit));
            m_series[key] = {true, thinned};
            return thinned.get();
        }
        ids.push_back(single->dive.id);
    } else {
        for (const db::Dive& member : std::get<MergedGroupItem>(*item).group.dives)
            ids.push_back(member.id);
    }
    m_series[key] = {false, nullptr};
    ++m_pending;
    m_queue.emplace_back(key, std::move(ids));
    // Reads start from the event loop, never from inside a paint.
    m_queueTimer->start();
    return nullptr;
}

void DiveListModel::requestQueued()
{
    auto queue = std::move(m_queue);
    m_queue.clear();
    QPointer<DiveListModel> self(this);
    for (auto& [key, ids] : queue) {
        [](QPointer<DiveListModel> model, std::string key, std::vector<std::string> ids) -> QCoro::Task<> {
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
                model->seriesArrived(key, std::move(series));
        }(self, key, ids);
        if (!self)
            return;
    }
}

void DiveListModel::seriesArrived(const std::string& key, std::shared_ptr<const std::vector<float>> raw)
{
    const auto state = m_series.find(key);
    if (state == m_series.end() || state->second.done)
        return; // asked before a rebuild: the rebuilt row asks again
    state->second.done = true;
    if (raw)
        state->second.thinned = std::make_shared<const std::vector<float>>(downsampleDepth(*raw));
    --m_pending;
    const auto row = m_rowByKey.find(key);
    if (row == m_rowByKey.end())
        return;
    const QModelIndex index = this->index(row->second);
    Q_EMIT dataChanged(index, index);
}

void DiveListModel::removeDive(const std::string& diveId)
{
    const auto found = rowOfDive(diveId);
    if (!found)
        return;
    const int row = *found;
    beginRemoveRows({}, row, row);
    m_rows.erase(m_rows.begin() + row);
    m_rowsFollowItems = false;
    m_rowByKey.clear();
    m_rowByDive.clear();
    for (int r = 0; r < static_cast<int>(m_rows.size()); ++r) {
        const DiveListItem* item = itemAt(r);
        if (!item)
            continue;
        m_rowByKey[rowKey(*item)] = r;
        if (const auto* single = std::get_if<SingleDive>(item))
            m_rowByDive[single->dive.id] = r;
        else
            for (const db::Dive& member : std::get<MergedGroupItem>(*item).group.dives)
                m_rowByDive[member.id] = r;
    }
    m_swipeRow = -1;
    m_swipeOffset = 0;
    endRemoveRows();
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

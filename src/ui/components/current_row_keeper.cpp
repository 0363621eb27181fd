#include "ui/components/current_row_keeper.h"

#include <QAbstractItemView>
#include <QFocusEvent>
#include <QItemSelectionModel>
#include <QSignalBlocker>

#include <algorithm>
#include <utility>

#include "ui/components/component_style.h"

namespace kb::ui {

CurrentRowKeeper::CurrentRowKeeper(QAbstractItemView& view, QAbstractItemModel& model, KeyOf keyOf, RowOf rowOf)
    : QObject(&view)
    , m_view(&view)
    , m_keyOf(std::move(keyOf))
    , m_rowOf(std::move(rowOf))
{
    // Before the view and its selection model hear of a change (this is
    // connected first), the current row is still the diver's; after they
    // have (connected as the change starts, so after theirs) the new rows
    // are in and Qt has forgotten or moved it.
    view.installEventFilter(this);
    connect(&model, &QAbstractItemModel::modelAboutToBeReset, this, [this, &model] {
        noteCurrent();
        connect(&model, &QAbstractItemModel::modelReset, this, &CurrentRowKeeper::restoreCurrent,
                Qt::SingleShotConnection);
    });
    connect(&model, &QAbstractItemModel::rowsAboutToBeRemoved, this,
            [this, &model](const QModelIndex& parent, int first, int last) {
                if (parent.isValid())
                    return;
                noteSuccessor(first, last);
                connect(&model, &QAbstractItemModel::rowsRemoved, this, &CurrentRowKeeper::afterRemoval,
                        Qt::SingleShotConnection);
            });
}

QString CurrentRowKeeper::currentKey() const
{
    if (!m_view)
        return {};
    const QModelIndex current = m_view->currentIndex();
    return current.isValid() ? m_keyOf(current.row()) : QString();
}

std::optional<int> CurrentRowKeeper::rowOf(const QString& key) const
{
    if (key.isEmpty() || !m_view || !m_view->model())
        return std::nullopt;
    if (m_rowOf)
        return m_rowOf(key);
    const int count = m_view->model()->rowCount();
    for (int row = 0; row < count; ++row)
        if (m_keyOf(row) == key)
            return row;
    return std::nullopt;
}

std::optional<int> CurrentRowKeeper::itemRowNear(int row) const
{
    const int count = m_view && m_view->model() ? m_view->model()->rowCount() : 0;
    if (count == 0)
        return std::nullopt;
    row = std::clamp(row, 0, count - 1);
    for (int r = row; r < count; ++r)
        if (!m_keyOf(r).isEmpty())
            return r;
    for (int r = row - 1; r >= 0; --r)
        if (!m_keyOf(r).isEmpty())
            return r;
    return std::nullopt;
}

void CurrentRowKeeper::setCurrentRow(std::optional<int> row, bool reveal)
{
    if (!m_view || !m_view->selectionModel())
        return;
    QItemSelectionModel& selection = *m_view->selectionModel();
    const QModelIndex index = row ? m_view->model()->index(*row, 0) : QModelIndex();
    if (reveal) {
        selection.setCurrentIndex(index, QItemSelectionModel::NoUpdate);
        if (index.isValid())
            m_view->scrollTo(index);
        return;
    }
    if (m_view->hasFocus()) {
        // The ring round the current row follows it, but the list stays
        // where the diver left it: the view's own scroll to its new
        // current row is held back.
        const bool autoScroll = m_view->hasAutoScroll();
        m_view->setAutoScroll(false);
        selection.setCurrentIndex(index, QItemSelectionModel::NoUpdate);
        m_view->setAutoScroll(autoScroll);
        return;
    }
    // Nobody looks at the current row now: the view is not told, as it would
    // ask where the row lies and so lay out every row of a list just reset
    // (its next paint does that once, and paints the row current).
    {
        const QSignalBlocker quiet(selection);
        selection.setCurrentIndex(index, QItemSelectionModel::NoUpdate);
    }
    m_view->viewport()->update();
}

void CurrentRowKeeper::noteCurrent()
{
    const QModelIndex current = m_view ? m_view->currentIndex() : QModelIndex();
    m_keptRow = current.isValid() ? current.row() : -1;
    m_keptKey = current.isValid() ? m_keyOf(current.row()) : QString();
}

void CurrentRowKeeper::restoreCurrent()
{
    const int keptRow = std::exchange(m_keptRow, -1);
    const QString key = std::exchange(m_keptKey, {});
    if (!m_view || takeAwaitedRow())
        return;
    // No row was current: none is made so (the view picks its first when
    // the keyboard comes).
    if (keptRow < 0)
        return;
    std::optional<int> row = rowOf(key);
    if (!row)
        row = itemRowNear(keptRow);
    setCurrentRow(row, m_view->hasFocus());
}

void CurrentRowKeeper::noteSuccessor(int first, int last)
{
    const QModelIndex current = m_view ? m_view->currentIndex() : QModelIndex();
    if (!current.isValid() || current.row() < first || current.row() > last) {
        m_successor.reset();
        return;
    }
    // The next item below, else the one above; none when none is left.
    QString key;
    const int count = m_view->model()->rowCount();
    for (int r = last + 1; r < count && key.isEmpty(); ++r)
        key = m_keyOf(r);
    for (int r = first - 1; r >= 0 && key.isEmpty(); --r)
        key = m_keyOf(r);
    m_successor = key;
}

void CurrentRowKeeper::afterRemoval()
{
    if (!m_successor || !m_view)
        return;
    const QString key = *std::exchange(m_successor, std::nullopt);
    setCurrentRow(rowOf(key), m_view->hasFocus());
}

void CurrentRowKeeper::makeCurrentWhenShown(const QString& key)
{
    m_awaited = key;
    m_lastWait = false;
    if (const std::optional<int> row = rowOf(key)) {
        m_awaited.clear();
        setCurrentRow(row, true);
    }
}

void CurrentRowKeeper::stopWaiting()
{
    if (m_awaited.isEmpty())
        return;
    // The work that brings the item back is done, but its list may still
    // be on its way to the view: that one list is waited for still.
    makeCurrentWhenShown(m_awaited);
    m_lastWait = !m_awaited.isEmpty();
}

void CurrentRowKeeper::beginRowChange() { m_keyBeforeChange = currentKey(); }

bool CurrentRowKeeper::takeAwaitedRow()
{
    if (const std::optional<int> awaited = rowOf(m_awaited)) {
        m_awaited.clear();
        m_lastWait = false;
        setCurrentRow(awaited, true);
        return true;
    }
    // The list the wait was ended for came without the item (a search
    // leaves it out): waiting on would make it current at some later list.
    if (std::exchange(m_lastWait, false))
        m_awaited.clear();
    return false;
}

void CurrentRowKeeper::endRowChange()
{
    const std::optional<QString> key = std::exchange(m_keyBeforeChange, std::nullopt);
    // An item brought back comes as rows put in as often as in a new list.
    if (!m_view || takeAwaitedRow() || !key || key->isEmpty() || currentKey() == *key)
        return;
    if (const std::optional<int> row = rowOf(*key))
        setCurrentRow(row, m_view->hasFocus());
}

void CurrentRowKeeper::makeFirstItemCurrent() { setCurrentRow(itemRowNear(0), false); }

bool CurrentRowKeeper::eventFilter(QObject* watched, QEvent* event)
{
    // Before the view's own focus handling, which would take the first row
    // even when it is a header, and only the first time it has the focus.
    // The event's type first, then a plain pointer compare with the view
    // (parent()): a watched object being destroyed is never cast or read.
    if (event->type() == QEvent::FocusIn && watched == parent() && m_view &&
        isKeyboardFocus(static_cast<QFocusEvent*>(event)->reason()) && currentKey().isEmpty()) {
        // The first item the diver sees: a list scrolled by hand stays put.
        const QModelIndex top = m_view->indexAt(QPoint(1, 1));
        if (const std::optional<int> row = itemRowNear(top.isValid() ? top.row() : 0))
            setCurrentRow(row, true);
    }
    return QObject::eventFilter(watched, event);
}

} // namespace kb::ui

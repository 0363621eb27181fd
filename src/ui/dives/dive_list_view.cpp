/*
 * Pointer and key events become row signals here; the view itself changes only the current row,
 * the scroll position and the model's swipe offset, and leaves the rest to whoever listens. A left
 * press stores the row and the point and may start the hold timer, the moves after it settle on a
 * swipe or a scroll, and the release reads the resulting flags to choose one outcome. Keys and the
 * context menu work on the current row, which a keeper carries across row changes.
 */
#include "ui/dives/dive_list_view.h"

#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTimer>

#include <algorithm>
#include <cstdlib>

#include "ui/components/current_row_keeper.h"
#include "ui/dives/dive_list_model.h"

namespace kb::ui {

DiveListView::DiveListView(DiveListModel& model, QWidget* parent)
    : QListView(parent)
    , m_model(model)
{
    makeCurrentRowKeeper();
    setModel(&model);
    setObjectName(QStringLiteral("dive-list-view"));
    // The current index still moves without a selection, so the keys keep a row to act on.
    setSelectionMode(QAbstractItemView::NoSelection);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setUniformItemSizes(false);
    setMouseTracking(false);
    setFrameShape(QFrame::NoFrame);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    viewport()->setAutoFillBackground(false);
    m_longPress = new QTimer(this);
    m_longPress->setSingleShot(true);
    m_longPress->setInterval(kLongPressMs);
    // The flag is what stops the coming release from also counting as a tap.
    connect(m_longPress, &QTimer::timeout, this, [this] {
        if (!m_pressed || m_swiping || m_pressRow < 0)
            return;
        m_longPressed = true;
        Q_EMIT rowLongPressed(m_pressRow);
    });
}

// The keeper knows rows by key, and these two functions translate both ways. A lookup of "d:42"
// that finds no such row is tried again as dive "42", wherever that dive is now shown.
void DiveListView::makeCurrentRowKeeper()
{
    m_current = new CurrentRowKeeper(
        *this, m_model,
        [this](int row) {
            const DiveListItem* item = m_model.itemAt(row);
            return item ? QString::fromStdString(DiveListModel::rowKey(*item)) : QString();
        },
        [this](const QString& key) {
            const std::string k = key.toStdString();
            std::optional<int> row = m_model.rowOfKey(k);
            // A dive now shown in a group (or out of one) is still found.
            if (!row && k.rfind("d:", 0) == 0)
                row = m_model.rowOfDive(k.substr(2));
            return row;
        });
    connect(&m_model, &DiveListModel::rowsAboutToBePatched, m_current, &CurrentRowKeeper::beginRowChange);
    connect(&m_model, &DiveListModel::rowsPatched, m_current, &CurrentRowKeeper::endRowChange);
}

void DiveListView::makeCurrentWhenShown(const std::string& diveId)
{
    m_current->makeCurrentWhenShown(QString::fromStdString("d:" + diveId));
}

void DiveListView::stopWaitingForDive() { m_current->stopWaiting(); }

void DiveListView::makeFirstItemCurrent() { m_current->makeFirstItemCurrent(); }

std::string DiveListView::currentKey() const { return m_current->currentKey().toStdString(); }

bool DiveListView::isSingleRow(int row) const
{
    // The range check comes first because callers pass -1 for "no row".
    return row >= 0 && row < m_model.rowCount() && m_model.rowAt(row).kind == DiveListModel::RowKind::single;
}

// Leaves m_longPressed as it is; the next press clears it.
void DiveListView::endGesture()
{
    m_longPress->stop();
    m_pressed = false;
    m_swiping = false;
    m_pressRow = -1;
}

void DiveListView::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        QListView::mousePressEvent(event);
        return;
    }
    const QModelIndex index = indexAt(event->position().toPoint());
    m_pressed = true;
    m_swiping = false;
    m_longPressed = false;
    // A press on blank space keeps -1, which makes the moves and the release do nothing.
    m_pressRow = index.isValid() ? index.row() : -1;
    m_pressPos = event->position().toPoint();
    if (index.isValid())
        setCurrentIndex(index);
    if (m_gestures && isSingleRow(m_pressRow))
        m_longPress->start();
    setFocus(Qt::MouseFocusReason);
}

void DiveListView::mouseMoveEvent(QMouseEvent* event)
{
    if (!m_pressed || m_pressRow < 0)
        return;
    const QPoint delta = event->position().toPoint() - m_pressPos;
    if (!m_swiping) {
        // Both axes must stay under the slop: 8 across and 11 down is still a tap, 12 either way
        // is a drag.
        if (std::abs(delta.x()) < kDragSlopPx && std::abs(delta.y()) < kDragSlopPx)
            return;
        m_longPress->stop();
        // A swipe must go more left than up or down: (-20, 9) swipes, while (-20, 20) scrolls. A
        // press already held, or already scrolling, can no longer turn into one.
        if (m_gestures && isSingleRow(m_pressRow) && !m_longPressed && delta.x() < 0 &&
            std::abs(delta.x()) > std::abs(delta.y())) {
            m_swiping = true;
        } else {
            // A vertical drag scrolls the list, as a finger would.
            verticalScrollBar()->setValue(verticalScrollBar()->value() - (event->position().toPoint().y() -
                                                                          m_pressPos.y()));
            // The next move is measured from here; otherwise each move would scroll the whole
            // distance since the press again.
            m_pressPos = event->position().toPoint();
            m_longPressed = true; // no tap at the end of a drag
            return;
        }
    }
    // Dragging back past the press point rests the row at 0, never to the right of its place.
    m_model.setSwipe(m_pressRow, std::min(0, delta.x()));
}

void DiveListView::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || !m_pressed) {
        QListView::mouseReleaseEvent(event);
        return;
    }
    // Copied first, since endGesture clears the row and the swipe flag.
    const int row = m_pressRow;
    const bool swiping = m_swiping;
    const bool held = m_longPressed;
    endGesture();
    if (row < 0)
        return;
    if (swiping) {
        const int offset = m_model.swipeOffset(row);
        // In a viewport 400 wide the threshold is 140: at -139 the row goes back to 0, at -140
        // deletion is asked for and the offset stays.
        if (-offset >= viewport()->width() * kSwipeDeleteFraction)
            Q_EMIT deleteRequested(row);
        else
            m_model.setSwipe(row, 0);
        return;
    }
    if (!held)
        Q_EMIT rowTapped(row, event->position().toPoint());
}

// Qt sends this event in place of the second press, so without it the second release would find
// nothing pressed and emit no tap.
void DiveListView::mouseDoubleClickEvent(QMouseEvent* event)
{
    // A second click is a second tap (selection toggles back).
    mousePressEvent(event);
}

void DiveListView::keyPressEvent(QKeyEvent* event)
{
    const int row = currentIndex().isValid() ? currentIndex().row() : -1;
    switch (event->key()) {
    case Qt::Key_F5:
        Q_EMIT refreshRequested();
        return;
    case Qt::Key_Delete:
        // The same condition as for a swipe: a single dive, with gestures on.
        if (m_gestures && isSingleRow(row))
            Q_EMIT deleteRequested(row);
        return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
        // A tap needs a position, so a point near the row's top left is given, in viewport
        // coordinates like the mouse's.
        if (row >= 0)
            Q_EMIT rowTapped(row, visualRect(currentIndex()).topLeft() + QPoint(40, 10));
        return;
    default:
        QListView::keyPressEvent(event);
    }
}

void DiveListView::contextMenuEvent(QContextMenuEvent* event)
{
    // From the keyboard the menu is the current row's, under its left end,
    // wherever the pointer rests.
    if (event->reason() == QContextMenuEvent::Keyboard) {
        const QModelIndex current = currentIndex();
        if (current.isValid()) {
            const QRect row = visualRect(current);
            Q_EMIT contextMenuRequested(current.row(), viewport()->mapToGlobal(row.bottomLeft() + QPoint(40, 0)), true);
        }
        return;
    }
    const QModelIndex index = indexAt(event->pos());
    if (index.isValid())
        Q_EMIT contextMenuRequested(index.row(), event->globalPos(), false);
}

} // namespace kb::ui

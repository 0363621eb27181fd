/*
 * Mouse input is handled here as one gesture per left press: the press records row and position,
 * the first move past the slop makes it a swipe or a scroll, and the release turns it into a
 * delete, a tap or nothing. The gesture fields are shared by the three handlers and are cleared on
 * release before a signal goes out. The swipe offset itself lives in the model. Keys act on the
 * current row and emit the same signals, so a receiver cannot tell them apart.
 */
#include "ui/gas/gas_analysis_log_view.h"

#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QScrollBar>

#include <cstdlib>

#include "ui/components/current_row_keeper.h"
#include "ui/gas/gas_analysis_log_delegate.h"
#include "ui/gas/gas_analysis_log_model.h"

namespace kb::ui {

GasAnalysisLogView::GasAnalysisLogView(GasAnalysisLogModel& model, QWidget* parent)
    : QListView(parent)
    , m_model(model)
{
    setObjectName(QStringLiteral("analysis-log-list"));
    // Each reload resets the rows: the analysis the keys were on stays
    // current, a deleted one hands its place to the next.
    new CurrentRowKeeper(*this, model, [this](int row) {
        const model::GasAnalysis* analysis = m_model.analysisAt(row);
        return analysis ? QString::fromStdString(analysis->id) : QString();
    });
    setModel(&model);
    m_delegate = new GasAnalysisLogDelegate(model, this);
    setItemDelegate(m_delegate);
    setSelectionMode(QAbstractItemView::NoSelection);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Rows may differ in height; with uniform sizes the list would use the first row's height for
    // the others.
    setUniformItemSizes(false);
    setFrameShape(QFrame::NoFrame);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Moves now arrive with no button held too, which is why the move handler checks for a press
    // first.
    setMouseTracking(true);
    viewport()->setAutoFillBackground(false);
}

bool GasAnalysisLogView::isTile(int row) const
{
    return row >= 0 && row < m_model.rowCount() && m_model.rowAt(row).kind == GasAnalysisLogModel::RowKind::analysis;
}

std::optional<QRect> GasAnalysisLogView::regionRect(const QString& key) const
{
    for (int row = 0; row < m_model.rowCount(); ++row) {
        const QString rowKey = m_model.data(m_model.index(row), GasAnalysisLogModel::KeyRole).toString();
        // A region key ends with its row's id (or is the row's own key).
        const QString id = m_model.data(m_model.index(row), GasAnalysisLogModel::IdRole).toString();
        // The suffix test only narrows the rows down. The exact comparison with each region key
        // below decides, so an id that happens to end another id gives no wrong match.
        if (rowKey != key && (id.isEmpty() || !key.endsWith(QStringLiteral("-") + id)))
            continue;
        const QRect rowRect = visualRect(m_model.index(row));
        for (const auto& [regionKey, rect] : m_delegate->regions(row, rowRect))
            if (regionKey == key)
                return rect;
    }
    return std::nullopt;
}

void GasAnalysisLogView::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        QListView::mousePressEvent(event);
        return;
    }
    const QModelIndex index = indexAt(event->position().toPoint());
    m_pressed = true;
    m_swiping = false;
    m_dragged = false;
    m_pressRow = index.isValid() ? index.row() : -1;
    m_pressPos = event->position().toPoint();
    if (index.isValid())
        setCurrentIndex(index);
    setFocus(Qt::MouseFocusReason);
}

void GasAnalysisLogView::mouseMoveEvent(QMouseEvent* event)
{
    if (!m_pressed || m_pressRow < 0) {
        QListView::mouseMoveEvent(event);
        return;
    }
    const QPoint delta = event->position().toPoint() - m_pressPos;
    if (!m_swiping) {
        if (std::abs(delta.x()) < kDragSlopPx && std::abs(delta.y()) < kDragSlopPx)
            return;
        // Only right to left: a drag the other way never deletes.
        if (isTile(m_pressRow) && !m_dragged && delta.x() < 0 && std::abs(delta.x()) > std::abs(delta.y())) {
            // A drag of 20 left and 5 down becomes a swipe and stays one until release. With 20
            // left and 20 down the axes tie, so it scrolls instead, and a press that has scrolled
            // once can no longer swipe.
            m_swiping = true;
        } else {
            verticalScrollBar()->setValue(verticalScrollBar()->value() - delta.y());
            // Restarting from here makes the next delta relative to this step; otherwise the
            // distance already scrolled would be added again.
            m_pressPos = event->position().toPoint();
            m_dragged = true; // no tap at the end of a drag
            return;
        }
    }
    // Capping at 0 lets the user drag back to the right to cancel, without pushing the tile past
    // its resting place.
    m_model.setSwipe(m_pressRow, std::min(0, delta.x()));
}

void GasAnalysisLogView::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || !m_pressed) {
        QListView::mouseReleaseEvent(event);
        return;
    }
    const int row = m_pressRow;
    const bool swiping = m_swiping;
    const bool dragged = m_dragged;
    m_pressed = false;
    m_swiping = false;
    m_pressRow = -1;
    if (row < 0)
        return;
    if (swiping) {
        // The offset has to be read before it is reset. In a viewport 400 wide the limit is 140,
        // so an offset of -140 deletes and -139 just lets the tile return.
        const int offset = m_model.swipeOffset(row);
        m_model.setSwipe(row, 0);
        if (-offset >= viewport()->width() * kSwipeDeleteFraction)
            Q_EMIT deleteRequested(row);
        return;
    }
    if (dragged)
        return;
    const QPoint pos = event->position().toPoint();
    const QModelIndex index = indexAt(pos);
    if (!index.isValid() || index.row() != row)
        return;
    if (const auto key = m_delegate->regionAt(row, visualRect(index), pos))
        Q_EMIT regionTapped(row, *key, event->globalPosition().toPoint());
}

// Qt delivers the second press of a double click here instead of as a press, and without
// forwarding it the following release would find no press to finish.
void GasAnalysisLogView::mouseDoubleClickEvent(QMouseEvent* event)
{
    // A second click is a second tap.
    mousePressEvent(event);
}

void GasAnalysisLogView::keyPressEvent(QKeyEvent* event)
{
    const int row = currentIndex().isValid() ? currentIndex().row() : -1;
    switch (event->key()) {
    case Qt::Key_Delete:
        if (isTile(row))
            Q_EMIT deleteRequested(row);
        return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
        if (isTile(row)) {
            const QString key = m_model.data(m_model.index(row), GasAnalysisLogModel::KeyRole).toString();
            Q_EMIT regionTapped(row, key, viewport()->mapToGlobal(visualRect(currentIndex()).center()));
        }
        return;
    default:
        QListView::keyPressEvent(event);
    }
}

void GasAnalysisLogView::contextMenuEvent(QContextMenuEvent* event)
{
    const QModelIndex index = indexAt(event->pos());
    if (index.isValid() && isTile(index.row()))
        Q_EMIT contextMenuRequested(index.row(), event->globalPos());
}

} // namespace kb::ui

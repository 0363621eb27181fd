// The one list view of the Dives tab. Turns the pointer and the keyboard
// into row actions: tap, press-and-hold (selection), a leftward drag past a
// threshold (delete), the Delete key, F5 and the context menu. The row the
// keys act on outlives a new list (see CurrentRowKeeper), and a dive
// brought back becomes it.
#pragma once

#include <QListView>

#include <string>

class QTimer;

namespace kb::ui {

class CurrentRowKeeper;
class DiveListModel;

class DiveListView : public QListView {
    Q_OBJECT
public:
    /// How long a press must be held to start selecting.
    static constexpr int kLongPressMs = 500;
    /// A drag shorter than this is still a tap.
    static constexpr int kDragSlopPx = 12;
    /// A leftward drag past this share of the row's width asks to delete.
    static constexpr double kSwipeDeleteFraction = 0.35;

    DiveListView(DiveListModel& model, QWidget* parent = nullptr);

    /// Whether rows can be swiped and held (not while selecting).
    void setGesturesEnabled(bool enabled) { m_gestures = enabled; }

    /// The row showing this dive (alone or in its group) becomes current as
    /// soon as a list shows it: a dive brought back arrives with a later load.
    void makeCurrentWhenShown(const std::string& diveId);
    /// Ends that wait (the load that brings the dive back is done).
    void stopWaitingForDive();
    /// The first dive (or group) row becomes current; none when there is none.
    void makeFirstItemCurrent();
    /// DiveListModel::rowKey of the current row's item; empty on a month's
    /// header or when no row is current.
    [[nodiscard]] std::string currentKey() const;

Q_SIGNALS:
    void rowTapped(int row, QPoint pos);
    void rowLongPressed(int row);
    void deleteRequested(int row);
    /// `byKeyboard`: the Menu key (or Shift+F10) asked, for the current row.
    void contextMenuRequested(int row, QPoint globalPos, bool byKeyboard);
    void refreshRequested();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    [[nodiscard]] bool isSingleRow(int row) const;
    void endGesture();
    /// Made before the view takes the model (see CurrentRowKeeper).
    void makeCurrentRowKeeper();

    DiveListModel& m_model;
    CurrentRowKeeper* m_current = nullptr;
    QTimer* m_longPress = nullptr;
    bool m_gestures = true;
    int m_pressRow = -1;
    QPoint m_pressPos;
    bool m_pressed = false;
    bool m_swiping = false;
    bool m_longPressed = false;
};

} // namespace kb::ui

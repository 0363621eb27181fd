// The list view of the gas analysis log. Turns the pointer and the keyboard
// into row actions: a tap on a keyed region of a row, a right-to-left drag
// of a tile past a threshold (delete), the Delete key and the context menu.
#pragma once

#include <QListView>

#include <optional>

namespace kb::ui {

class GasAnalysisLogDelegate;
class GasAnalysisLogModel;

class GasAnalysisLogView : public QListView {
    Q_OBJECT
public:
    /// A drag shorter than this is still a tap.
    static constexpr int kDragSlopPx = 12;
    /// A leftward drag past this share of the row's width deletes.
    static constexpr double kSwipeDeleteFraction = 0.35;

    GasAnalysisLogView(GasAnalysisLogModel& model, QWidget* parent = nullptr);

    [[nodiscard]] GasAnalysisLogDelegate& tileDelegate() const { return *m_delegate; }
    /// The rectangle of a keyed region in viewport coordinates, when its row
    /// is in the list (scrolls nothing).
    [[nodiscard]] std::optional<QRect> regionRect(const QString& key) const;

Q_SIGNALS:
    /// A tap on a row; `key` is its most specific region under the pointer.
    void regionTapped(int row, const QString& key, QPoint globalPos);
    void deleteRequested(int row);
    void contextMenuRequested(int row, QPoint globalPos);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    [[nodiscard]] bool isTile(int row) const;

    GasAnalysisLogModel& m_model;
    GasAnalysisLogDelegate* m_delegate = nullptr;
    int m_pressRow = -1;
    QPoint m_pressPos;
    bool m_pressed = false;
    bool m_swiping = false;
    bool m_dragged = false;
};

} // namespace kb::ui

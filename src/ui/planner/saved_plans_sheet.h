// The content of the saved-plans sheet: the user's saved plans, newest change
// first, each with its name and when it was last written. A tap opens a plan;
// a sideways drag past a threshold, the Delete key or the context menu deletes
// it at once. The sheet only shows the list it was given and reports choices.
#pragma once

#include <QString>
#include <QWidget>

#include <functional>
#include <string>
#include <vector>

#include "data/db/dao/dive_plans_dao.h"

class QVBoxLayout;

namespace kb::ui {

/// The update time in local time as "3/7/2024 9:05": day, month and hour
/// without a leading zero, the minute with one.
[[nodiscard]] QString savedPlanTimeText(model::EpochMillis updatedAt);

/// One saved plan of the sheet. Painted as one widget so that a drag can
/// slide it over the red delete strip.
class SavedPlanEntry : public QWidget {
    Q_OBJECT

public:
    /// A drag past this share of the entry's width, either way, deletes it.
    static constexpr double kSwipeDeleteFraction = 0.35;
    /// A drag shorter than this is still a tap.
    static constexpr int kDragSlopPx = 12;

    explicit SavedPlanEntry(db::SavedDivePlan plan, QWidget* parent = nullptr);

    [[nodiscard]] const db::SavedDivePlan& plan() const { return m_plan; }
    [[nodiscard]] QString subtitle() const { return m_subtitle; }
    [[nodiscard]] int swipeOffset() const { return m_offset; }

    [[nodiscard]] QSize sizeHint() const override;

Q_SIGNALS:
    void openRequested();
    void deleteRequested();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    db::SavedDivePlan m_plan;
    QString m_subtitle;
    bool m_pressed = false;
    bool m_dragging = false;
public:
    /// Whether the last delete asked of this entry came from the keyboard
    /// (Delete, or the menu opened by its key), not a swipe or a click.
    [[nodiscard]] bool deleteAskedByKeyboard() const { return m_keyboardAsk; }

private:
    bool m_keyboardAsk = false;
    int m_pressX = 0;
    int m_offset = 0;
};

class SavedPlansSheet : public QWidget {
    Q_OBJECT

public:
    using PlanAction = std::function<void(const std::string& id)>;

    SavedPlansSheet(std::vector<db::SavedDivePlan> plans, PlanAction open, PlanAction remove,
                    QWidget* parent = nullptr);

    /// The entries still shown, in order.
    [[nodiscard]] std::vector<SavedPlanEntry*> entries() const;

private:
    void removeEntry(SavedPlanEntry* entry);

    PlanAction m_open;
    PlanAction m_remove;
    QVBoxLayout* m_list = nullptr;
};

} // namespace kb::ui

// The Dives tab's app bar while dives are being selected: leave, the count,
// select all, renumber and merge (or why the selection cannot be merged).
#pragma once

#include <QCoro/QCoroTask>
#include <QWidget>

class QLabel;
class QToolButton;

namespace kb::ui {

class DiveListNotifier;

class DiveSelectionAppBar : public QWidget {
    Q_OBJECT
public:
    explicit DiveSelectionAppBar(DiveListNotifier& notifier, QWidget* parent = nullptr);

    /// The merge button's text: "Merge selected dives", or why not.
    [[nodiscard]] QString mergeTooltip() const;

    /// Opens the renumber dialog and applies its answer.
    QCoro::Task<> renumber();
    /// Merges when the check allows it; otherwise shows why.
    QCoro::Task<> merge();

private:
    void refresh();

    DiveListNotifier& m_notifier;
    QLabel* m_title = nullptr;
    QToolButton* m_renumber = nullptr;
    QToolButton* m_merge = nullptr;
};

} // namespace kb::ui

// A navigator of pages over a QStackedWidget: the root page stays, pushed
// pages are owned and deleted when popped. A page may hold unsaved edits, so
// a leave guard is consulted before any pop, before going home and before
// the window closes; a guard that answers "stay" keeps its page.
#pragma once

#include <QStackedWidget>

#include <functional>

namespace kb::ui {

class NavStack : public QStackedWidget {
    Q_OBJECT
public:
    /// Answers whether the page may be left now (it may ask the diver).
    using LeaveGuard = std::function<bool()>;

    explicit NavStack(QWidget* root, QWidget* parent = nullptr);

    void push(QWidget* page);
    /// Pops the top page unless it is the root or its guard says stay.
    bool pop();
    /// Pops down to the root, consulting each page's guard from the top; stops
    /// at the first page that stays. True when the root is on top.
    bool popToRoot();
    /// Consults every guard above the root without popping (window close).
    [[nodiscard]] bool mayLeaveAll() const;

    void setLeaveGuard(QWidget* page, LeaveGuard guard);

    [[nodiscard]] int depth() const { return count(); }
    [[nodiscard]] QWidget* root() const { return widget(0); }
    [[nodiscard]] QWidget* top() const { return widget(count() - 1); }

signals:
    void topChanged(QWidget* top);

private:
    [[nodiscard]] bool mayLeave(QWidget* page) const;
};

} // namespace kb::ui

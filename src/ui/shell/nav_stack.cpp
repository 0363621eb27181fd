/*
 * Pages stack up over a root that is never popped, and the last widget is the one on top. A pop
 * asks the page's guard first, then removes the page, schedules its deletion and announces the new
 * top. Guards are kept as dynamic properties of their pages.
 */
#include "ui/shell/nav_stack.h"

#include <QVariant>

namespace kb::ui {
namespace {
// Guards live on the page itself so they go with it when it is deleted.
constexpr const char* kGuardProperty = "kbLeaveGuard";

struct GuardHolder {
    NavStack::LeaveGuard guard;
};
} // namespace
} // namespace kb::ui

// Lets a QVariant hold the shared pointer; the macro must stand at global scope, hence the break
// in the namespace.
Q_DECLARE_METATYPE(std::shared_ptr<kb::ui::GuardHolder>)

namespace kb::ui {

NavStack::NavStack(QWidget* root, QWidget* parent)
    : QStackedWidget(parent)
{
    addWidget(root);
    setCurrentWidget(root);
}

void NavStack::push(QWidget* page)
{
    addWidget(page);
    setCurrentWidget(page);
    emit topChanged(page);
}

bool NavStack::mayLeave(QWidget* page) const
{
    const QVariant value = page->property(kGuardProperty);
    if (!value.isValid())
        return true;
    const auto holder = value.value<std::shared_ptr<GuardHolder>>();
    return !holder || !holder->guard || holder->guard();
}

bool NavStack::pop()
{
    if (count() <= 1)
        return false;
    QWidget* page = top();
    if (!mayLeave(page))
        return false;
    removeWidget(page);
    // Removal does not delete the page, and the deferred delete lets a page be popped from one of
    // its own handlers.
    page->deleteLater();
    setCurrentIndex(count() - 1);
    emit topChanged(top());
    return true;
}

bool NavStack::popToRoot()
{
    // Pages popped before one that stays are already gone.
    while (count() > 1) {
        if (!pop())
            return false;
    }
    return true;
}

bool NavStack::mayLeaveAll() const
{
    for (int i = count() - 1; i > 0; --i) {
        if (!mayLeave(widget(i)))
            return false;
    }
    return true;
}

void NavStack::setLeaveGuard(QWidget* page, LeaveGuard guard)
{
    page->setProperty(kGuardProperty,
                      QVariant::fromValue(std::make_shared<GuardHolder>(GuardHolder{std::move(guard)})));
}

} // namespace kb::ui

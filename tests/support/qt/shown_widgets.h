// Finding the widget the diver sees by its object name: views being
// replaced, closed sheets and pages of a stack linger hidden under the same
// names, so a test looks only at the visible ones.
#pragma once

#include <QApplication>
#include <QObject>
#include <QString>
#include <QWidget>

namespace kb::test {

/// The first visible widget of that type and name under `root`.
template <typename W = QWidget>
W* shownChild(const QObject& root, const QString& name)
{
    for (W* widget : root.findChildren<W*>(name))
        if (widget->isVisible())
            return widget;
    return nullptr;
}

/// The first visible window of that type and name, or visible widget of
/// them inside a window (a sheet or dialog shown on its own).
template <typename W = QWidget>
W* shownTopLevel(const QString& name)
{
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (top->isVisible() && top->objectName() == name)
            if (auto* widget = qobject_cast<W*>(top))
                return widget;
        if (W* child = shownChild<W>(*top, name))
            return child;
    }
    return nullptr;
}

} // namespace kb::test

// Finding the widget the diver sees by its object name: views being
// replaced, closed sheets and pages of a stack linger hidden under the same
// names, so a test looks only at the visible ones.
#pragma once

#include <QApplication>
#include <QObject>
#include <QString>
#include <QAbstractButton>
#include <QComboBox>
#include <QLineEdit>
#include <QWidget>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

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

/// Where `root` and each visible named widget under it that `keep` takes
/// (all, without one) stand in `window`, and how big they are:
/// "name x,y wxh", sorted. Two of them, before and after a change, say
/// whether anything moved or changed size.
inline std::vector<std::string> placesOf(const QWidget& window, const QWidget& root,
                                         const std::function<bool(const QWidget&)>& keep = {})
{
    const auto place = [&window](const QWidget& w) {
        const QPoint p = w.mapTo(&window, QPoint(0, 0));
        return w.objectName().toStdString() + " " + std::to_string(p.x()) + "," + std::to_string(p.y()) + " " +
            std::to_string(w.width()) + "x" + std::to_string(w.height());
    };
    std::vector<std::string> places{place(root)};
    for (QWidget* w : root.findChildren<QWidget*>())
        if (w->isVisible() && !w->objectName().isEmpty() && (!keep || keep(*w)))
            places.push_back(place(*w));
    std::sort(places.begin(), places.end());
    return places;
}

/// The widgets a diver types into or presses.
inline bool isControl(const QWidget& w)
{
    return qobject_cast<const QLineEdit*>(&w) || qobject_cast<const QAbstractButton*>(&w) ||
        qobject_cast<const QComboBox*>(&w);
}

} // namespace kb::test

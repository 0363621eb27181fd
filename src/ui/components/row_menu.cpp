#include "ui/components/row_menu.h"

#include <QAction>
#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QMenu>
#include <QPointer>
#include <QRect>
#include <QSize>
#include <QTimer>

#include <algorithm>

#include "ui/components/focus_ring.h"

namespace kb::ui {

QRect globalRect(const QWidget& widget) { return {widget.mapToGlobal(QPoint(0, 0)), widget.size()}; }

QPoint placeInside(const QRect& window, QPoint wanted, const QSize& size)
{
    const int x = std::max(window.left(), std::min(wanted.x(), window.right() + 1 - size.width()));
    const int y = std::max(window.top(), std::min(wanted.y(), window.bottom() + 1 - size.height()));
    return {x, y};
}

namespace {

/// Moves a combo's list into the combo's window each time it shows.
class ListInsideWindow : public QObject {
public:
    ListInsideWindow(QComboBox& combo, QWidget& list)
        : QObject(&combo)
        , m_combo(combo)
    {
        list.installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Show)
            if (auto* list = qobject_cast<QWidget*>(watched))
                place(*list);
        return false;
    }

private:
    void place(QWidget& list)
    {
        const QRect inside = globalRect(*m_combo.window());
        QRect shown = list.geometry();
        const QRect combo = globalRect(m_combo);
        // Past the window's bottom: above the combo, where there is room.
        if (shown.bottom() > inside.bottom() && combo.top() - shown.height() >= inside.top())
            shown.moveBottom(combo.top() - 1);
        shown.moveTopLeft(placeInside(inside, shown.topLeft(), shown.size()));
        if (shown != list.geometry())
            list.setGeometry(shown);
    }

    QComboBox& m_combo;
};

} // namespace

void keepListInsideWindow(QComboBox& combo)
{
    // The list's frame is made with the view and lives as long as the combo.
    if (QWidget* list = combo.view() ? combo.view()->window() : nullptr; list && list != combo.window())
        new ListInsideWindow(combo, *list);
}

void popupRowMenu(QMenu& menu, QWidget& opener, QPoint globalPos, bool byKeyboard)
{
    const QRect inside = globalRect(*opener.window());
    // Its size as it will show: a menu not yet shown has no style yet.
    menu.ensurePolished();
    const QPoint at = placeInside(inside, globalPos, menu.sizeHint());
    // The keys go back to the row's list once the menu is gone: at once
    // after Escape, after its dialog when a line opened one (the dialog
    // gives them back itself). Once per showing: a menu kept for the next
    // time (a button's) would otherwise gather a hand-back per opening.
    QObject::connect(
        &menu, &QMenu::aboutToHide, &opener,
        [guarded = QPointer<QWidget>(&opener), byKeyboard] {
            QTimer::singleShot(0, guarded, [guarded, byKeyboard] {
                if (!guarded || !guarded->isVisible())
                    return;
                QWidget* focus = QApplication::focusWidget();
                if (focus && focus != guarded.data() && focus->window() != guarded->window())
                    return;
                // Another pop-up, or a dialog a line opened, has them now; a
                // sheet the opener itself stands in does not count.
                if (QApplication::activePopupWidget())
                    return;
                if (QWidget* modal = QApplication::activeModalWidget(); modal && modal != guarded->window())
                    return;
                if (focus != guarded.data())
                    guarded->setFocus(byKeyboard ? Qt::TabFocusReason : Qt::OtherFocusReason);
                if (byKeyboard)
                    if (FocusRing* ring = FocusRing::current())
                        ring->showOn(guarded);
            });
        },
        Qt::SingleShotConnection);
    menu.popup(at);
    // Shown, its size is known for sure: it still stands wholly inside.
    const QPoint placed = placeInside(inside, globalPos, menu.size());
    if (placed != menu.pos())
        menu.move(placed);
    if (byKeyboard) {
        const auto actions = menu.actions();
        const auto first = std::find_if(actions.begin(), actions.end(), [](const QAction* a) {
            return a->isVisible() && a->isEnabled() && !a->isSeparator();
        });
        if (first != actions.end())
            menu.setActiveAction(*first);
    }
}

} // namespace kb::ui

#include "ui/components/keyboard_scroll.h"

#include <QKeyEvent>
#include <QRect>
#include <QScrollArea>
#include <QScrollBar>

namespace kb::ui {

namespace {

// A control Tab stops at, by Qt's rule, shown with the content.
bool holdsATabStop(const QWidget& content)
{
    for (const QWidget* w : content.findChildren<QWidget*>())
        if (!w->isWindow() && (w->focusPolicy() & Qt::TabFocus) == Qt::TabFocus && w->isEnabled() &&
            !w->focusProxy() && w->isVisibleTo(&content))
            return true;
    return false;
}

// Room to scroll along a bar the area shows when needed: one it keeps off
// stands for a page sized to its view (a pixel over is no page to read).
bool scrolls(const QScrollArea& area, Qt::Orientation along)
{
    const bool vertical = along == Qt::Vertical;
    const Qt::ScrollBarPolicy policy =
        vertical ? area.verticalScrollBarPolicy() : area.horizontalScrollBarPolicy();
    const QScrollBar* bar = vertical ? area.verticalScrollBar() : area.horizontalScrollBar();
    return policy != Qt::ScrollBarAlwaysOff && bar->maximum() > 0;
}

bool overflows(const QScrollArea& area) { return scrolls(area, Qt::Vertical) || scrolls(area, Qt::Horizontal); }

// The bar the keys move: the vertical one, unless only the other has room.
QScrollBar* keyBar(const QScrollArea& area)
{
    return !scrolls(area, Qt::Vertical) && scrolls(area, Qt::Horizontal) ? area.horizontalScrollBar()
                                                                          : area.verticalScrollBar();
}

} // namespace

bool needsOwnTabStop(const QScrollArea& area)
{
    const QWidget* content = area.widget();
    return content && !content->isHidden() && overflows(area) && !holdsATabStop(*content);
}

bool followOwnTabStop(QScrollArea& area)
{
    const Qt::FocusPolicy wanted = needsOwnTabStop(area) ? Qt::TabFocus : Qt::NoFocus;
    if (area.focusPolicy() == wanted)
        return false;
    area.setFocusPolicy(wanted);
    return true;
}

QScrollArea* enclosingScrollArea(const QWidget& widget)
{
    for (const QWidget* w = widget.parentWidget(); w; w = w->parentWidget()) {
        auto* area = qobject_cast<QScrollArea*>(const_cast<QWidget*>(w));
        if (area && area->widget() && (area->widget() == &widget || area->widget()->isAncestorOf(&widget)))
            return area;
        if (w->isWindow())
            break;
    }
    return nullptr;
}

bool scrollByKey(QScrollArea& area, const QKeyEvent& key)
{
    const Qt::KeyboardModifiers modifiers = key.modifiers() & ~Qt::KeypadModifier;
    if (modifiers != Qt::NoModifier && modifiers != Qt::ShiftModifier)
        return false;
    QScrollBar* bar = keyBar(area);
    const bool shift = modifiers == Qt::ShiftModifier;
    // Qt moves the vertical bar alone for these; a strip that scrolls
    // sideways (a row of chips, a wide chart) moves on them too.
    const bool sideways = bar == area.horizontalScrollBar();
    switch (key.key()) {
    case Qt::Key_Home:
        bar->triggerAction(QAbstractSlider::SliderToMinimum);
        return true;
    case Qt::Key_End:
        bar->triggerAction(QAbstractSlider::SliderToMaximum);
        return true;
    case Qt::Key_Space:
        bar->triggerAction(shift ? QAbstractSlider::SliderPageStepSub : QAbstractSlider::SliderPageStepAdd);
        return true;
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
        if (!sideways || shift)
            return false;
        bar->triggerAction(key.key() == Qt::Key_PageUp ? QAbstractSlider::SliderPageStepSub
                                                       : QAbstractSlider::SliderPageStepAdd);
        return true;
    case Qt::Key_Up:
    case Qt::Key_Down:
        if (!sideways || shift)
            return false;
        bar->triggerAction(key.key() == Qt::Key_Up ? QAbstractSlider::SliderSingleStepSub
                                                   : QAbstractSlider::SliderSingleStepAdd);
        return true;
    default:
        return false;
    }
}

QRect shownViewOf(const QScrollArea& area)
{
    const QWidget* window = area.window();
    const QWidget* view = area.viewport();
    QRect shown = QRect(view->mapTo(window, QPoint(0, 0)), view->size()) & window->rect();
    for (const QScrollArea* outer = enclosingScrollArea(area); outer; outer = enclosingScrollArea(*outer)) {
        const QWidget* outerView = outer->viewport();
        shown &= QRect(outerView->mapTo(window, QPoint(0, 0)), outerView->size());
    }
    return shown;
}

} // namespace kb::ui

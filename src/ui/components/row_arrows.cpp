/*
 * Turns a plain Up, Down, Home or End on one row into a focus move within that row's layout. The
 * rows are gathered afresh from the layout at each key press, so nothing has to be registered or
 * kept in step as rows come and go. The result tells the caller whether the key is used up.
 */
#include "ui/components/row_arrows.h"

#include <QKeyEvent>
#include <QLayout>
#include <QScrollArea>
#include <QWidget>

#include <algorithm>
#include <vector>

#include "ui/components/keyboard_scroll.h"

namespace kb::ui {
namespace {

// The shown, focusable rows of the kind of `row` in its parent's layout,
// in the order the layout places them.
std::vector<QWidget*> rowsBeside(const QWidget& row)
{
    std::vector<QWidget*> rows;
    QWidget* host = row.parentWidget();
    QLayout* layout = host ? host->layout() : nullptr;
    if (!layout)
        return rows;
    for (int i = 0; i < layout->count(); ++i) {
        QWidget* other = layout->itemAt(i)->widget();
        // The exact class must match, so dividers between the rows drop out.
        if (other && other->metaObject() == row.metaObject() && !other->isHidden() && other->isEnabled() &&
            (other->focusPolicy() & Qt::TabFocus))
            rows.push_back(other);
    }
    return rows;
}

} // namespace

bool moveAmongRows(QWidget& row, const QKeyEvent& key)
{
    // The keypad modifier is not in this mask, so keypad arrows count as plain.
    if (key.modifiers() & (Qt::AltModifier | Qt::ControlModifier | Qt::MetaModifier | Qt::ShiftModifier))
        return false;
    const int code = key.key();
    if (code != Qt::Key_Up && code != Qt::Key_Down && code != Qt::Key_Home && code != Qt::Key_End)
        return false;
    const std::vector<QWidget*> rows = rowsBeside(row);
    const auto at = std::find(rows.begin(), rows.end(), &row);
    if (at == rows.end())
        return false;
    QWidget* to = nullptr;
    if (code == Qt::Key_Home)
        to = rows.front();
    else if (code == Qt::Key_End)
        to = rows.back();
    else if (code == Qt::Key_Up && at != rows.begin())
        to = *(at - 1);
    else if (code == Qt::Key_Down && at + 1 != rows.end())
        to = *(at + 1);
    // On the first row Up leaves `to` null and Home finds the row itself: no move, yet the key is
    // taken.
    if (to && to != &row) {
        if (QScrollArea* area = enclosingScrollArea(*to))
            area->ensureWidgetVisible(to, 0, 0);
        const bool back = code == Qt::Key_Up || code == Qt::Key_Home;
        to->setFocus(back ? Qt::BacktabFocusReason : Qt::TabFocusReason);
    }
    return true;
}

} // namespace kb::ui

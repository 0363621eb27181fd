// The pop-up menu of a row or a control (a dive's Delete, a site's Rename
// and Delete, a saved plan's Open and Delete, a picture's menu, a dive's
// gas menu):
// opened from the keyboard its first line is lit at once, so Down and Enter
// never pick blind; it opens wholly inside the window of the row, whatever
// the window's width; and once a line is chosen or Escape closes it, the
// keys are back on the row that opened it, ringed when a key opened it.
#pragma once

#include <QPoint>

class QComboBox;
class QMenu;
class QRect;
class QWidget;

namespace kb::ui {

/// Shows `menu` at `globalPos` (its top left corner, moved as little as it
/// takes to stand inside `opener`'s window) for `opener`, the list whose
/// row it acts on. `byKeyboard`: a key opened it. A menu kept for the next
/// time may be shown again this way: each showing hands the keys back once.
void popupRowMenu(QMenu& menu, QWidget& opener, QPoint globalPos, bool byKeyboard);

/// Keeps the open list of `combo` wholly inside the combo's window, as a row
/// menu stands: above the combo when there is no room below it inside the
/// window, moved in from an edge it would stand past.
void keepListInsideWindow(QComboBox& combo);

/// Where `widget` stands on the screen: its rectangle in global coordinates.
[[nodiscard]] QRect globalRect(const QWidget& widget);

/// Where a pop-up of `size` asked for at `wanted` stands inside `window`
/// (both in global coordinates): moved left and up by what would stand out
/// right and below, never past the window's left and top edges.
[[nodiscard]] QPoint placeInside(const QRect& window, QPoint wanted, const QSize& size);

} // namespace kb::ui

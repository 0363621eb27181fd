// The arrows of a list made of row widgets (saved plans, the register's
// cylinders, cells, packs and computers), as in every list view: Up and Down
// move the focus to the row above or below, Home and End to the first or the
// last, scrolling it into view; Enter then acts on the row the ring is on.
// Rows are the focusable siblings of the same kind in their parent's layout.
#pragma once

class QKeyEvent;
class QWidget;

namespace kb::ui {

/// Answers `key` on `row` when it is one of the list's arrows (plain Up,
/// Down, Home or End); false for any other key, which the row handles as
/// before. At either end of the list the arrow is taken and nothing moves.
bool moveAmongRows(QWidget& row, const QKeyEvent& key);

} // namespace kb::ui

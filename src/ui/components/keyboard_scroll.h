// Every page scrolls from the keyboard. A scroll area round controls is no
// Tab stop: Tab reaches the controls, each scrolled into view, and Page Up
// and Page Down from a control that has no use for them scroll the page. A
// scroll area with nothing to reach in it (a licence text, a statistics
// page) would leave its hidden part out of the keyboard's reach, so while
// its content is larger than its view and holds no control it is a Tab stop
// itself, ringed round its view, and the arrows, Page Up and Page Down,
// Home, End and Space scroll it.
#pragma once

class QKeyEvent;
class QRect;
class QScrollArea;
class QWidget;

namespace kb::ui {

/// Whether `area` must be a Tab stop of its own: its content is larger than
/// its view and holds no control the keyboard can reach.
[[nodiscard]] bool needsOwnTabStop(const QScrollArea& area);

/// Makes `area` a Tab stop or not, as needsOwnTabStop says. True when that
/// changed anything.
bool followOwnTabStop(QScrollArea& area);

/// The scroll area `widget` is the content of, or lies in; none outside one.
[[nodiscard]] QScrollArea* enclosingScrollArea(const QWidget& widget);

/// Scrolls the focused `area` for the keys Qt's scroll area leaves alone:
/// Home and End to the start and the end, Space a page down and Shift+Space
/// a page up. True when the key was one of them.
bool scrollByKey(QScrollArea& area, const QKeyEvent& key);

/// The part of `area`'s view shown in its window (other scroll areas round
/// it may hide the rest), in the window's coordinates.
[[nodiscard]] QRect shownViewOf(const QScrollArea& area);

} // namespace kb::ui

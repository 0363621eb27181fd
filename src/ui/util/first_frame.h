// Work the window can show without: begun once the window's first frame is
// on screen, so that on a machine with few cores the diver sees the window
// before anything else competes with painting it.
#pragma once

#include <functional>

class QObject;
class QWidget;

namespace kb::ui {

/// Runs `then` from the event loop once `window`'s first frame has been
/// painted and flushed (at the next turn when it already was). Nothing runs
/// when `context` goes first. A window that is never shown never runs it.
void afterFirstFrame(QWidget& window, QObject& context, std::function<void()> then);

/// Whether `window` has painted a frame since it was made.
[[nodiscard]] bool firstFramePainted(const QWidget& window);

} // namespace kb::ui

// A small modal question answered by one of a few buttons, left to right:
// the shape of every "Unsaved changes" question (leaving a dive page,
// opening a saved plan over an unsaved one).
#pragma once

#include <QString>

#include <utility>
#include <vector>

class QWidget;

namespace kb::ui {

/// Shows `title` as a heading over `text` and the buttons (label, object
/// name); the button at `filled` is the default, drawn filled (-1: none).
/// The dialog is named `objectName`, its heading and text that name with
/// "-title" and "-text". Tab moves between the buttons, Enter or Space
/// presses the focused one, Escape closes. Returns the index of the button
/// pressed, or -1 when the dialog was closed without one.
[[nodiscard]] int askChoice(QWidget* parent, const QString& objectName, const QString& title, const QString& text,
                            const std::vector<std::pair<QString, QString>>& buttons, int filled);

} // namespace kb::ui

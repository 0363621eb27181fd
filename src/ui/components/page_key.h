// A key of a page (save, previous, next) that answers wherever the focus is
// in the page's window while the page shows: on the shell's header and bottom
// bar and on a message bar too, and not at all while the page is hidden
// (another tab, a page over it). Every page that saves answers Ctrl+S this
// way, so the key means the same on a dive, a plan and an equipment form.
#pragma once

#include <QKeySequence>
#include <QString>

#include <functional>

class QShortcut;
class QWidget;

namespace kb::ui {

/// The key `key` on `owner`, named `objectName`. `slot` runs guarded: a
/// failure is written as "<objectName> failed: <error>" and goes no further.
QShortcut* addPageKey(QWidget* owner, const QKeySequence& key, const QString& objectName, std::function<void()> slot);

} // namespace kb::ui

/*
 * Binds a key to an owner widget and runs its slot through runLogged, labelled with the object
 * name.
 */
#include "ui/components/page_key.h"

#include <QShortcut>
#include <QWidget>

#include <string>

#include "util/error_text.h"

namespace kb::ui {

QShortcut* addPageKey(QWidget* owner, const QKeySequence& key, const QString& objectName, std::function<void()> slot)
{
    auto* shortcut = new QShortcut(key, owner);
    shortcut->setObjectName(objectName);
    shortcut->setContext(Qt::WindowShortcut);
    // The name is copied into the lambda, so c_str() stays valid at every later activation.
    QObject::connect(shortcut, &QShortcut::activated, owner, [step = objectName.toStdString(), slot = std::move(slot)] {
        if (slot)
            util::runLogged(step.c_str(), slot);
    });
    return shortcut;
}

} // namespace kb::ui

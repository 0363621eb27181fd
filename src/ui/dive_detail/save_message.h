// What a dive page says after Save: the notice naming each field the save
// wrote over another writer's change is one the diver must read, and waits
// its turn with the other notices; anything else (a refusal, an error) is a
// plain message.
#pragma once

#include <QString>
#include <QWidget>

#include "ui/dive_detail/dive_annotations_notifier.h"
#include "ui/shell/message_bar.h"

namespace kb::ui {

inline void showSaveMessage(QWidget* host, const DiveAnnotationsNotifier& holder, const QString& message)
{
    // Under the dive's key: it takes the place of the page's warning of
    // what the save would do, if that still waits to be read.
    if (!holder.notice().isEmpty() && message == holder.notice())
        MessageBar::showNotice(host, message, 0, holder.noticeKey());
    else
        MessageBar::show(host, message);
}

} // namespace kb::ui

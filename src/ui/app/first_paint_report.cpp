#include "ui/app/first_paint_report.h"

#include <QCoreApplication>
#include <QEvent>
#include <QWidget>

#include <cstdio>

namespace kb::ui {

FirstPaintReport* FirstPaintReport::watchFromEnvironment(QWidget& window)
{
    if (qEnvironmentVariable("KEELBRIGHT_REPORT_FIRST_PAINT") != QStringLiteral("1"))
        return nullptr;
    return new FirstPaintReport(window, qEnvironmentVariable("KEELBRIGHT_QUIT_AFTER_FIRST_PAINT") == QStringLiteral("1"));
}

FirstPaintReport::FirstPaintReport(QWidget& window, bool quitAfter)
    : QObject(&window)
    , m_quitAfter(quitAfter)
{
    window.installEventFilter(this);
}

bool FirstPaintReport::eventFilter(QObject* watched, QEvent* event)
{
    if (!m_seen && event->type() == QEvent::Paint) {
        m_seen = true;
        watched->removeEventFilter(this);
        // The window's paint event opens the frame: its children are painted
        // and the frame flushed within the same pass, so the line waits for
        // that pass to end.
        QMetaObject::invokeMethod(this, &FirstPaintReport::report, Qt::QueuedConnection);
    }
    return QObject::eventFilter(watched, event);
}

void FirstPaintReport::report()
{
    std::fputs(kFirstPaintLine, stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
    m_reported = true;
    Q_EMIT reported();
    recheck();
}

void FirstPaintReport::recheck()
{
    if (m_quitAfter && m_reported && (!m_settled || m_settled()))
        QCoreApplication::quit();
}

} // namespace kb::ui

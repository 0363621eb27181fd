/*
 * Wraps each Subsurface sync in a coroutine that counts it as running, awaits it, stores its
 * result or failure text and passes the outcome on to the caller; changed() goes out at the start
 * and the end, ended() last.
 */
#include "ui/shell/subsurface_sync_record.h"

#include <QDateTime>
#include <QPointer>

#include <exception>

#include "ui/shell/subsurface_push_message.h"

namespace kb::ui {

SubsurfaceSyncRecord::SubsurfaceSyncRecord(Clock clock, QObject* parent)
    : QObject(parent)
    , m_clock(clock ? std::move(clock) : Clock([] { return QDateTime::currentSecsSinceEpoch(); }))
{
}

QCoro::Task<subsurface::SubsurfaceSyncResult> SubsurfaceSyncRecord::run(SyncAction action)
{
    // The record may be deleted while the sync is awaited, so its members are touched afterwards
    // only if this pointer still holds.
    QPointer<SubsurfaceSyncRecord> self(this);
    ++m_running;
    m_lastFailure.reset();
    Q_EMIT changed();
    std::optional<subsurface::SubsurfaceSyncResult> result;
    std::exception_ptr failure;
    try {
        auto syncing = action();
        result = co_await std::move(syncing);
    } catch (...) {
        failure = std::current_exception();
    }
    if (self) {
        --m_running;
        if (result) {
            m_lastResult = result;
            m_lastSucceededAt = m_clock();
        } else {
            m_lastFailure = subsurfaceSyncFailureText(failure);
        }
        Q_EMIT changed();
        // A slot of changed() may have deleted the record.
        if (self)
            Q_EMIT ended();
    }
    if (failure)
        std::rethrow_exception(failure);
    subsurface::SubsurfaceSyncResult done = *result; // a copy: QCoro moves from what co_return gets
    co_return done;
}

void SubsurfaceSyncRecord::clearFailure()
{
    if (!m_lastFailure)
        return;
    m_lastFailure.reset();
    Q_EMIT changed();
}

} // namespace kb::ui

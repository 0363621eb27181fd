#include "data/db/sync/sync_watch.h"

#include "data/db/sync/sync_core_internal.h"

#include <utility>

namespace kb::db {

SyncWatch::SyncWatch(std::shared_ptr<detail::SyncCore> core, std::string sql, SqlArgs args,
                     std::set<std::string, std::less<>> tables)
    : m_core(std::move(core))
    , m_sql(std::move(sql))
    , m_args(std::move(args))
    , m_tables(std::move(tables))
{
    m_timer.setSingleShot(true);
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, &SyncWatch::fire);
    // The first tick: from the event loop, so that whoever made the watch has
    // connected by then.
    m_timer.start(0);
}

SyncWatch::~SyncWatch() { m_core->unregisterWatch(this); }

void SyncWatch::markDirty()
{
    // A commit before the first tick gets a tick of its own after it: a
    // listener that takes the first tick for "no change yet" (it loaded
    // already) would otherwise never hear of that commit. No tick has been
    // timed yet before the first.
    if (!m_sinceTick.isValid())
        m_changedBeforeFirstTick = true;
    if (!m_timer.isActive()) {
        m_timer.start(kThrottleMs);
    }
}

void SyncWatch::fire()
{
    if (m_sinceTick.isValid() && m_sinceTick.elapsed() < kThrottleMs) {
        m_timer.start(static_cast<int>(kThrottleMs - m_sinceTick.elapsed()));
        return;
    }
    try {
        m_rows = m_core->readForWatch(m_sql, m_args);
        m_lastError.reset();
    } catch (const std::exception& e) {
        m_rows.clear();
        m_lastError = e.what();
    }
    m_sinceTick.start();
    // Started before the signal: a listener may destroy the watch in it.
    if (std::exchange(m_changedBeforeFirstTick, false))
        m_timer.start(kThrottleMs);
    Q_EMIT changed();
}

} // namespace kb::db

#include "data/db/sync/sync_watch.h"

#include "data/db/sync/sync_core_internal.h"

#include <QThread>

#include <utility>

namespace kb::db {

const std::set<std::string, std::less<>>& ChangedRows::of(std::string_view table) const
{
    static const std::set<std::string, std::less<>> none;
    const auto found = ids.find(table);
    return found == ids.end() ? none : found->second;
}

void ChangedRows::absorb(ChangedRows later)
{
    unknown = unknown || later.unknown;
    for (auto& [table, rows] : later.ids)
        ids[table].merge(rows);
}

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

void SyncWatch::trackChangedRows() { m_tracksRows = true; }

ChangedRows SyncWatch::takeChangedRows()
{
    m_gatheredCount = 0;
    return std::exchange(m_gathered, ChangedRows{});
}

namespace {
// The innermost mute window open on this thread.
thread_local const SyncWatch::EchoMute* t_echoMute = nullptr;
} // namespace

SyncWatch::EchoMute::EchoMute(SyncWatch& watch)
    : m_watch(&watch)
    , m_loopLevel(QThread::currentThread()->loopLevel())
    , m_outer(t_echoMute)
{
    t_echoMute = this;
}

SyncWatch::EchoMute::~EchoMute() { t_echoMute = m_outer; }

const SyncWatch* SyncWatch::EchoMute::mutedHere()
{
    // A write run from an event loop entered inside the window (a dialog,
    // an awaited task) is another writer's: its commit is told.
    if (!t_echoMute || t_echoMute->m_loopLevel != QThread::currentThread()->loopLevel())
        return nullptr;
    return t_echoMute->m_watch;
}

void SyncWatch::markDirty(const std::set<std::string, std::less<>>& tables, const ChangedRowIds* rows)
{
    if (m_tracksRows && !m_gathered.unknown) {
        for (const std::string& table : m_tables) {
            if (!tables.contains(table))
                continue;
            const auto named = rows ? rows->find(table) : ChangedRowIds::const_iterator{};
            if (!rows || named == rows->end()) {
                m_gathered.unknown = true;
                break;
            }
            auto& gathered = m_gathered.ids[table];
            for (const std::string& id : named->second)
                m_gatheredCount += gathered.insert(id).second ? 1 : 0;
        }
        if (m_gatheredCount > kMaxTrackedRows)
            m_gathered.unknown = true;
        if (m_gathered.unknown) {
            m_gathered.ids.clear();
            m_gatheredCount = 0;
        }
    }
    // A commit before the first tick gets a tick of its own after it: a
    // listener that takes the first tick for "no change yet" (it loaded
    // already) would otherwise never hear of that commit. No tick has been
    // timed yet before the first.
    if (!m_sinceTick.isValid())
        m_changedBeforeFirstTick = true;
    if (m_timer.isActive())
        return;
    // After a quiet window the change is told at once (from the event loop:
    // never inside the writer's call); inside one it waits for the window's
    // end, and whatever else lands meanwhile goes with it.
    const qint64 since = m_sinceTick.isValid() ? m_sinceTick.elapsed() : kThrottleMs;
    m_timer.start(since >= kThrottleMs ? 0 : static_cast<int>(kThrottleMs - since));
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

// Change notification of the sync database: a watch of one query that ticks
// when a table the query reads has changed, and the status signal source.
#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <atomic>
#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>

#include "data/db/sql_row.h"

namespace kb::db {

namespace detail {
class SyncCore;
}

/// The ids of the rows a commit wrote (inserted, updated or deleted), by table.
using ChangedRowIds = std::map<std::string, std::set<std::string, std::less<>>, std::less<>>;

/// What changed in a watch's tables since it was last asked (see
/// SyncWatch::takeChangedRows).
struct ChangedRows {
    /// A change came whose rows are not known (a table cleared outright, or
    /// more rows than are worth naming): whoever follows must read afresh.
    bool unknown = false;
    ChangedRowIds ids;

    [[nodiscard]] bool empty() const { return !unknown && ids.empty(); }
    /// The ids of one table (empty when none changed).
    [[nodiscard]] const std::set<std::string, std::less<>>& of(std::string_view table) const;
    /// Adds what `later` holds.
    void absorb(ChangedRows later);
};

/// The subscription object of one watched query. A Qt signal alone would
/// lose the first event (it would fire before anyone connected), so the
/// first tick is delivered from the event loop after the watch was made.
///
/// Ticks: one as soon as the event loop runs, then one after each committed
/// change to a table in tables(), never two within 30 ms. A change after a
/// quiet window (30 ms or more since the last tick) ticks as soon as the
/// event loop runs, without waiting; a burst of commits inside one window
/// gives one tick at its end. A change committed before the first tick has a
/// tick of its own after it. Each tick runs the query again first, so rows()
/// holds the result the tick announces. Destroying the watch ends it.
///
/// A watch asked to (trackChangedRows) also gathers the ids of the rows the
/// commits wrote, so that a listener reads only those rather than every row.
class SyncWatch : public QObject {
    Q_OBJECT

public:
    ~SyncWatch() override;

    /// The tables the query reads, found when it was prepared.
    [[nodiscard]] const std::set<std::string, std::less<>>& tables() const { return m_tables; }
    /// The result of the query at the last tick.
    [[nodiscard]] const SqlRows& rows() const { return m_rows; }
    /// The error of the query at the last tick, when it failed.
    [[nodiscard]] const std::optional<std::string>& lastError() const { return m_lastError; }

    /// The throttle window: at most one tick per this many milliseconds.
    static constexpr int kThrottleMs = 30;
    /// More changed rows than this, gathered between two takes, are not
    /// named: reading them one by one would cost more than reading afresh.
    static constexpr std::size_t kMaxTrackedRows = 4000;

    /// From now on the ids of the rows committed changes wrote in tables()
    /// are gathered until taken.
    void trackChangedRows();
    /// What was gathered since the last take (or since tracking started),
    /// and forgets it. A commit of this thread is gathered before its write
    /// call returns; one of another thread once its news reached this
    /// watch's thread.
    [[nodiscard]] ChangedRows takeChangedRows();

    /// Runs `write` (a write of this thread, through the same database) so
    /// that the commits of its own write transactions tick this watch no
    /// more: a holder that already took what it wrote needs no tick to read
    /// it back. Only the transactions `write` begins itself are muted:
    /// another writer's commit inside the window stays announced, one of
    /// another thread and one of this thread run from an event loop `write`
    /// entered (a dialog, an awaited task) alike.
    template <typename Write>
    decltype(auto) withoutEcho(Write&& write)
    {
        const EchoMute mute(*this);
        return write();
    }

    /// While it lives, the write transactions this thread begins at the
    /// event-loop level it was made at commit without ticking `watch`.
    class EchoMute {
    public:
        explicit EchoMute(SyncWatch& watch);
        ~EchoMute();
        EchoMute(const EchoMute&) = delete;
        EchoMute& operator=(const EchoMute&) = delete;

        /// The watch a write transaction this thread begins now leaves
        /// untold of its commit; none outside a window.
        [[nodiscard]] static const SyncWatch* mutedHere();

    private:
        SyncWatch* m_watch;
        int m_loopLevel;
        const EchoMute* m_outer;
    };

Q_SIGNALS:
    void changed();

private:
    friend class detail::SyncCore;
    SyncWatch(std::shared_ptr<detail::SyncCore> core, std::string sql, SqlArgs args,
              std::set<std::string, std::less<>> tables);

    /// Tables of this watch changed and the change is committed; `rows` names
    /// the rows where they are known.
    void markDirty(const std::set<std::string, std::less<>>& tables, const ChangedRowIds* rows);
    void fire();
    [[nodiscard]] bool tracksRows() const { return m_tracksRows.load(); }

    std::shared_ptr<detail::SyncCore> m_core;
    std::string m_sql;
    SqlArgs m_args;
    std::set<std::string, std::less<>> m_tables;
    SqlRows m_rows;
    std::optional<std::string> m_lastError;
    QTimer m_timer;
    QElapsedTimer m_sinceTick;
    bool m_changedBeforeFirstTick = false;
    std::atomic<bool> m_tracksRows{false};
    ChangedRows m_gathered;
    std::size_t m_gatheredCount = 0;
};

/// Emits statusChanged() when the replication status changes.
class PowerSyncStatusSignals : public QObject {
    Q_OBJECT

Q_SIGNALS:
    void statusChanged();
};

/// SyncWatch::withoutEcho through `watch`, or `write` alone when there is no
/// watch (a holder not subscribed yet, or made without one).
template <typename Write>
decltype(auto) writeWithoutEcho(SyncWatch* watch, Write&& write)
{
    if (!watch)
        return write();
    return watch->withoutEcho(write);
}

/// writeWithoutEcho, then `take` (the holder takes what the write wrote, as
/// it was to read it on the echo); gives what `write` gave. A write that
/// throws takes nothing.
template <typename Write, typename Take>
decltype(auto) writeWithoutEcho(SyncWatch* watch, Write&& write, Take&& take)
{
    if constexpr (std::is_void_v<std::invoke_result_t<Write&>>) {
        writeWithoutEcho(watch, write);
        take();
    } else {
        auto result = writeWithoutEcho(watch, write);
        take();
        return result;
    }
}

} // namespace kb::db

// Change notification of the sync database: a watch of one query that ticks
// when a table the query reads has changed, and the status signal source.
#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <memory>
#include <optional>
#include <set>
#include <string>

#include "data/db/sql_row.h"

namespace kb::db {

namespace detail {
class SyncCore;
}

/// The subscription object of one watched query. A Qt signal alone would
/// lose the first event (it would fire before anyone connected), so the
/// first tick is delivered from the event loop after the watch was made.
///
/// Ticks: one as soon as the event loop runs, then one after each committed
/// change to a table in tables(), never two within 30 ms; a burst of commits
/// inside one window gives one tick. A change committed before the first
/// tick has a tick of its own after it. Each tick runs the query again first, so
/// rows() holds the result the tick announces. Destroying the watch ends it.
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

Q_SIGNALS:
    void changed();

private:
    friend class detail::SyncCore;
    SyncWatch(std::shared_ptr<detail::SyncCore> core, std::string sql, SqlArgs args,
              std::set<std::string, std::less<>> tables);

    /// A table of this watch changed and the change is committed.
    void markDirty();
    void fire();

    std::shared_ptr<detail::SyncCore> m_core;
    std::string m_sql;
    SqlArgs m_args;
    std::set<std::string, std::less<>> m_tables;
    SqlRows m_rows;
    std::optional<std::string> m_lastError;
    QTimer m_timer;
    QElapsedTimer m_sinceTick;
    bool m_changedBeforeFirstTick = false;
};

/// Emits statusChanged() when the replication status changes.
class PowerSyncStatusSignals : public QObject {
    Q_OBJECT

Q_SIGNALS:
    void statusChanged();
};

} // namespace kb::db

// The start-up copy of dives that older installations kept only in the app
// database into the sync database, where the dive log now reads them.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace kb::db {

class AppDatabase;
class PowerSyncDatabase;
class SessionSource;

/// Copies, at every start, each app-database dive that the sync database
/// lacks (live or soft-deleted there) with its samples, then stores its raw
/// log in dive_raw_blobs. Once a dive is in the sync database it is never
/// copied again, so after the first run the copy costs two id reads.
class DivesPowerSyncMigrator {
public:
    using DebugSink = std::function<void(const std::string&)>;
    using Clock = std::function<std::int64_t()>; ///< now in epoch milliseconds

    /// `debug` receives the debug lines (qDebug when not given); `nowMs`
    /// the clock (the system clock when not given).
    DivesPowerSyncMigrator(AppDatabase& app, PowerSyncDatabase& sync, const SessionSource& session,
                           DebugSink debug = {}, Clock nowMs = {});

    /// Returns the number of dives copied, 0 when there was nothing to copy.
    /// Each dive and its samples go in one write transaction of the sync
    /// database; a failure ends the copy (and start-up) with the dives
    /// before it kept. Its first statement opens (creates, upgrades) the app
    /// database.
    int migrate();

private:
    AppDatabase& m_app;
    PowerSyncDatabase& m_sync;
    const SessionSource& m_session;
    DebugSink m_debug;
    Clock m_nowMs;
};

} // namespace kb::db

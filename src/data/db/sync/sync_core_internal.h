// The connections, locks, queue recording and watcher registry behind
// PowerSyncDatabase and SyncWatch. Not for use outside this folder.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "data/db/sync/powersync_database.h"
#include "data/db/sync/sync_row.h"

struct sqlite3;
struct sqlite3_stmt;

namespace kb::db {
class SyncWatch;
}

namespace kb::db::detail {

/// One SQLite connection with its prepared-statement cache.
class Connection {
public:
    Connection(const std::filesystem::path& file, bool readOnly);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    [[nodiscard]] sqlite3* handle() const { return m_db; }

    /// Runs a script of statements without arguments. Throws SyncSqlError.
    void exec(const std::string& sql);

    /// A cached prepared statement for sql (exactly one statement). The
    /// statement is reset and its bindings cleared before it is returned.
    [[nodiscard]] sqlite3_stmt* prepare(std::string_view sql);

    /// Binds args, steps to the end and collects the rows when `rows` is
    /// given. Throws SyncSqlError.
    void run(sqlite3_stmt* stmt, const SyncArgs& args, SyncRows* rows);

    [[noreturn]] void throwError(int rc) const;

private:
    sqlite3* m_db = nullptr;
    std::map<std::string, sqlite3_stmt*, std::less<>> m_cache;
};

class SyncCore : public std::enable_shared_from_this<SyncCore> {
public:
    explicit SyncCore(const std::filesystem::path& file);
    ~SyncCore();

    [[nodiscard]] const std::filesystem::path& path() const { return m_path; }

    SyncExecuteResult execute(std::string_view sql, const SyncArgs& args);
    [[nodiscard]] SyncRows read(std::string_view sql, const SyncArgs& args);
    void transaction(const std::function<void(SyncWriteContext&)>& body, bool record);

    /// Inside a transaction of this thread (through SyncWriteContext).
    SyncExecuteResult executeInTransaction(std::string_view sql, const SyncArgs& args, SyncRows* rows);

    [[nodiscard]] std::unique_ptr<SyncWatch> watch(std::string_view sql, const SyncArgs& args);
    void unregisterWatch(SyncWatch* watch);
    /// The query of a watch, on the read connection.
    [[nodiscard]] SyncRows readForWatch(const std::string& sql, const SyncArgs& args);

    /// Tells the watchers of these tables, as if they had been written.
    void notifyTables(const std::set<std::string, std::less<>>& tables);

    // Called by the SQL functions and hooks of the write connection.
    [[nodiscard]] bool recording() const { return m_recording; }
    [[nodiscard]] std::int64_t transactionId();
    void noteChangedTable(const char* table);
    void dropChangedTables() { m_changed.clear(); }

private:
    void setUpSchema();
    void installRecording();
    void throwIfWriteLockHeldHere() const;
    /// Runs one statement on the write connection; the caller holds the lock.
    SyncExecuteResult runWrite(std::string_view sql, const SyncArgs& args, SyncRows* rows);
    SyncExecuteResult executeAlone(std::string_view sql, const SyncArgs& args, SyncRows* rows);
    /// After a top-level write or commit: hands the changed tables to the
    /// watchers. Takes the set under the write lock.
    [[nodiscard]] std::set<std::string, std::less<>> takeChangedTables();

    std::filesystem::path m_path;
    std::unique_ptr<Connection> m_write;
    std::unique_ptr<Connection> m_read;
    std::mutex m_writeMutex;
    std::mutex m_readMutex;
    std::atomic<std::thread::id> m_writeOwner{};

    // Guarded by m_writeMutex.
    bool m_recording = true;
    std::int64_t m_currentTx = 0;
    std::int64_t m_nextTx = 1;
    std::set<std::string, std::less<>> m_changed;

    std::mutex m_watchMutex;
    std::vector<SyncWatch*> m_watches;
};

} // namespace kb::db::detail

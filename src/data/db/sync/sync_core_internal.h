// The connections, locks, queue recording and watcher registry behind
// PowerSyncDatabase and SyncWatch. Not for use outside this folder.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "data/db/sql_connection.h"
#include "data/db/sql_row.h"
#include "data/db/sync/sync_watch.h"
#include "data/db/sync/sync_write_context.h"

namespace kb::db::detail {

using TableNames = std::set<std::string, std::less<>>;

class SyncCore;

/// `name` quoted as an SQL identifier ("a""b"), `text` as an SQL literal.
[[nodiscard]] std::string sqlName(std::string_view name);
[[nodiscard]] std::string sqlText(std::string_view text);

// sync_connection.cpp: opening the file.

/// Opens the write connection (creating the file), keeps the file in
/// write-ahead-log mode and brings the bookkeeping and synced tables to the
/// current schema, keeping every row. Throws DatabaseOpenError.
void openSyncWriteConnection(SqlConnection& connection, const std::filesystem::path& file);

/// Opens the read-only connection of plain reads. Throws DatabaseOpenError.
void openSyncReadConnection(SqlConnection& connection, const std::filesystem::path& file);

// sync_queue_hooks.cpp: the upload queue.

/// Installs on the write connection the SQL functions, temporary triggers
/// and hooks that record every local change of a synced table in ps_crud
/// (while `core` says it records) and report the changed tables to `core`.
void installQueueHooks(SqlConnection& connection, SyncCore& core);

// sync_core.cpp

class SyncCore : public std::enable_shared_from_this<SyncCore> {
public:
    /// Throws DatabaseOpenError.
    explicit SyncCore(const std::filesystem::path& file);
    ~SyncCore();
    SyncCore(const SyncCore&) = delete;
    SyncCore& operator=(const SyncCore&) = delete;

    [[nodiscard]] const std::filesystem::path& path() const { return m_path; }

    SyncExecuteResult execute(std::string_view sql, const SqlArgs& args);
    [[nodiscard]] SqlRows read(std::string_view sql, const SqlArgs& args);
    void transaction(const std::function<void(SyncWriteContext&)>& body, bool record);
    /// Runs body in one read transaction of the read connection.
    void readTransaction(const std::function<void(SyncReadContext&)>& body);
    /// Inside a read transaction of this thread (through SyncReadContext).
    [[nodiscard]] SqlRows readInTransaction(std::string_view sql, const SqlArgs& args);

    /// Inside a transaction of this thread (through SyncWriteContext).
    SyncExecuteResult executeInTransaction(std::string_view sql, const SqlArgs& args, SqlRows* rows);

    [[nodiscard]] std::unique_ptr<SyncWatch> watch(std::string_view sql, const SqlArgs& args);
    void unregisterWatch(SyncWatch* watch);
    /// The query of a watch, on the read connection.
    [[nodiscard]] SqlRows readForWatch(const std::string& sql, const SqlArgs& args);

    /// Tells the watchers of these tables, as if they had been written;
    /// `rows` names the rows written where they are known.
    /// `quiet` (a watch whose own write this was) is not told.
    void notifyTables(const TableNames& tables, const ChangedRowIds* rows = nullptr, const SyncWatch* quiet = nullptr);

    // Called by the SQL functions and hooks of the write connection.
    [[nodiscard]] bool recording() const { return m_recording; }
    [[nodiscard]] std::int64_t transactionId();
    void noteChangedTable(const char* table);
    /// A row of a synced table was inserted, updated or deleted.
    void noteChangedRow(std::string_view table, std::string_view id);
    void dropChangedTables()
    {
        m_changed.clear();
        m_changedRows.clear();
    }

private:
    void throwIfWriteLockHeldHere() const;
    /// Runs one statement on the write connection; the caller holds the lock.
    SyncExecuteResult runWrite(std::string_view sql, const SqlArgs& args, SqlRows* rows);
    SyncExecuteResult executeAlone(std::string_view sql, const SqlArgs& args, SqlRows* rows);
    /// After a top-level write or commit: hands the changed tables (and the
    /// rows named) to the watchers. Takes them under the write lock.
    [[nodiscard]] TableNames takeChangedTables(ChangedRowIds& rows);

    std::filesystem::path m_path;
    SqlConnection m_write;
    SqlConnection m_read;
    std::mutex m_writeMutex;
    std::mutex m_readMutex;
    std::atomic<std::thread::id> m_writeOwner{};
    std::atomic<std::thread::id> m_readOwner{};

    // Guarded by m_writeMutex.
    bool m_recording = true;
    std::int64_t m_currentTx = 0;
    std::int64_t m_nextTx = 1;
    TableNames m_changed;
    ChangedRowIds m_changedRows;

    std::mutex m_watchMutex;
    std::vector<SyncWatch*> m_watches;
};

} // namespace kb::db::detail

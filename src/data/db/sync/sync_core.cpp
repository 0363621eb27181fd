// The sync database's core: one write connection behind a write lock, one
// read-only connection for plain reads, and the registry of watches that
// hear of committed changes.
#include <sqlite3.h>

#include <QMetaObject>
#include <QThread>

#include <stdexcept>

#include "data/db/sync/sync_core_internal.h"
#include "data/db/sync/sync_watch.h"

namespace kb::db::detail {
namespace {

struct TableCollector {
    TableNames tables;
};

int collectReadTables(void* user, int action, const char* table, const char*, const char*, const char*)
{
    if (action == SQLITE_READ && table != nullptr) {
        const std::string_view name(table);
        if (name != "sqlite_master" && name != "sqlite_schema" && name != "sqlite_temp_master") {
            static_cast<TableCollector*>(user)->tables.emplace(name);
        }
    }
    return SQLITE_OK;
}

} // namespace

SyncCore::SyncCore(const std::filesystem::path& file)
    : m_path(file)
{
    openSyncWriteConnection(m_write, file);
    try {
        installQueueHooks(m_write, *this);
        // Transaction ids only grow in queue order, so the newest queued
        // change holds the largest: found through the key, where MAX(tx_id)
        // read the whole queue (every change of a log that has never been
        // uploaded) on each start.
        m_nextTx = m_write
                       .selectOne("SELECT COALESCE((SELECT tx_id FROM ps_crud WHERE tx_id IS NOT NULL ORDER BY id DESC "
                                  "LIMIT 1), 0) + 1 AS next")
                       ->integer("next");
    } catch (const SqlStatementError& e) {
        throw DatabaseOpenError("cannot set up the sync database " + file.string() + ": " + e.what(), e.code());
    }
    openSyncReadConnection(m_read, file);
}

SyncCore::~SyncCore()
{
    m_read.close();
    m_write.close();
}

std::int64_t SyncCore::transactionId()
{
    if (m_currentTx == 0) {
        m_currentTx = m_nextTx++;
    }
    return m_currentTx;
}

void SyncCore::noteChangedTable(const char* table)
{
    if (table != nullptr && m_changed.find(std::string_view(table)) == m_changed.end()) {
        m_changed.emplace(table);
    }
}

void SyncCore::throwIfWriteLockHeldHere() const
{
    if (m_writeOwner.load() == std::this_thread::get_id()) {
        throw std::logic_error("the sync database's write lock is held by this thread's transaction: run the "
                               "statement through the transaction's context");
    }
}

void SyncCore::noteChangedRow(std::string_view table, std::string_view id)
{
    // Past this many rows of one table in one commit, the watchers read
    // afresh anyway: naming more only costs the writer.
    constexpr std::size_t kMostRowsNamed = SyncWatch::kMaxTrackedRows + 1;
    auto found = m_changedRows.find(table);
    if (found == m_changedRows.end())
        found = m_changedRows.emplace(std::string(table), std::set<std::string, std::less<>>{}).first;
    if (found->second.size() < kMostRowsNamed)
        found->second.emplace(id);
}

TableNames SyncCore::takeChangedTables(ChangedRowIds& rows)
{
    TableNames changed;
    changed.swap(m_changed);
    rows.clear();
    rows.swap(m_changedRows);
    // A table past the limit is announced without its rows.
    std::erase_if(rows, [](const auto& entry) { return entry.second.size() > SyncWatch::kMaxTrackedRows; });
    return changed;
}

SyncExecuteResult SyncCore::runWrite(std::string_view sql, const SqlArgs& args, SqlRows* rows)
{
    if (rows != nullptr) {
        *rows = m_write.select(sql, args);
    } else {
        (void)m_write.execute(sql, args);
    }
    return SyncExecuteResult{m_write.changes(), m_write.lastInsertRowid()};
}

SyncExecuteResult SyncCore::execute(std::string_view sql, const SqlArgs& args)
{
    return executeAlone(sql, args, nullptr);
}

// One statement as its own write: takes the write lock, and once SQLite is
// back in autocommit (the statement committed or failed) hands the tables it
// changed to the watchers, or forgets them.
SyncExecuteResult SyncCore::executeAlone(std::string_view sql, const SqlArgs& args, SqlRows* rows)
{
    throwIfWriteLockHeldHere();
    const SyncWatch* quiet = SyncWatch::EchoMute::mutedHere();
    TableNames changed;
    ChangedRowIds changedRows;
    SyncExecuteResult result;
    {
        std::lock_guard lock(m_writeMutex);
        m_writeOwner = std::this_thread::get_id();
        m_currentTx = 0;
        try {
            result = runWrite(sql, args, rows);
        } catch (...) {
            if (m_write.inAutocommit()) {
                dropChangedTables();
            }
            m_writeOwner = std::thread::id{};
            throw;
        }
        if (m_write.inAutocommit()) {
            changed = takeChangedTables(changedRows);
        }
        m_writeOwner = std::thread::id{};
    }
    notifyTables(changed, &changedRows, quiet);
    return result;
}

SyncExecuteResult SyncCore::executeInTransaction(std::string_view sql, const SqlArgs& args, SqlRows* rows)
{
    if (m_writeOwner.load() != std::this_thread::get_id()) {
        throw std::logic_error("a write transaction's context was used outside its transaction");
    }
    return runWrite(sql, args, rows);
}

void SyncCore::transaction(const std::function<void(SyncWriteContext&)>& body, bool record)
{
    throwIfWriteLockHeldHere();
    // Taken as the transaction begins: whatever runs while it waits for
    // the lock or commits is no part of it.
    const SyncWatch* quiet = SyncWatch::EchoMute::mutedHere();
    TableNames changed;
    ChangedRowIds changedRows;
    {
        std::lock_guard lock(m_writeMutex);
        m_writeOwner = std::this_thread::get_id();
        m_currentTx = 0;
        m_recording = record;
        try {
            Transaction transaction(m_write, TransactionBegin::immediate);
            SyncWriteContext context(*this);
            body(context);
            transaction.commit();
        } catch (...) {
            dropChangedTables();
            m_recording = true;
            m_writeOwner = std::thread::id{};
            throw;
        }
        m_recording = true;
        changed = takeChangedTables(changedRows);
        m_writeOwner = std::thread::id{};
    }
    notifyTables(changed, &changedRows, quiet);
}

void SyncCore::readTransaction(const std::function<void(SyncReadContext&)>& body)
{
    if (m_readOwner.load() == std::this_thread::get_id()) {
        throw std::logic_error("a read transaction of the sync database is open on this thread already");
    }
    std::lock_guard lock(m_readMutex);
    m_readOwner = std::this_thread::get_id();
    try {
        Transaction transaction(m_read, TransactionBegin::deferred);
        SyncReadContext context(*this);
        body(context);
        transaction.commit();
    } catch (...) {
        m_readOwner = std::thread::id{};
        throw;
    }
    m_readOwner = std::thread::id{};
}

SqlRows SyncCore::readInTransaction(std::string_view sql, const SqlArgs& args)
{
    if (m_readOwner.load() != std::this_thread::get_id()) {
        throw std::logic_error("a read transaction's context was used outside its transaction");
    }
    return m_read.select(sql, args);
}

SqlRows SyncCore::read(std::string_view sql, const SqlArgs& args)
{
    // The read lock is this thread's own transaction's: waiting for it would
    // never end.
    if (m_readOwner.load() == std::this_thread::get_id()) {
        throw std::logic_error("the sync database's read connection is in this thread's read transaction: run the "
                               "statement through the transaction's context");
    }
    {
        std::lock_guard lock(m_readMutex);
        if (m_read.isReadOnlyStatement(sql)) {
            return m_read.select(sql, args);
        }
    }
    // A statement that writes goes the way of execute(), rows included.
    SqlRows rows;
    (void)executeAlone(sql, args, &rows);
    return rows;
}

SqlRows SyncCore::readForWatch(const std::string& sql, const SqlArgs& args)
{
    std::lock_guard lock(m_readMutex);
    return m_read.select(sql, args);
}

std::unique_ptr<SyncWatch> SyncCore::watch(std::string_view sql, const SqlArgs& args)
{
    TableCollector collector;
    {
        std::lock_guard lock(m_readMutex);
        // Prepared apart from the cache: the authorizer must see this very
        // preparation to learn which tables the query reads.
        sqlite3* db = m_read.handle();
        sqlite3_set_authorizer(db, collectReadTables, &collector);
        sqlite3_stmt* stmt = nullptr;
        const int rc = sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
        sqlite3_set_authorizer(db, nullptr, nullptr);
        if (rc != SQLITE_OK) {
            sqlite3_finalize(stmt);
            throw m_read.error(sqlite3_extended_errcode(db), sqlite3_errmsg(db), sql);
        }
        const bool readOnly = stmt != nullptr && sqlite3_stmt_readonly(stmt);
        sqlite3_finalize(stmt);
        if (!readOnly) {
            throw m_read.error(SQLITE_MISUSE, "a watched statement must be a query", sql);
        }
    }
    std::unique_ptr<SyncWatch> watch(
        new SyncWatch(shared_from_this(), std::string(sql), args, std::move(collector.tables)));
    std::lock_guard lock(m_watchMutex);
    m_watches.push_back(watch.get());
    return watch;
}

void SyncCore::unregisterWatch(SyncWatch* watch)
{
    std::lock_guard lock(m_watchMutex);
    std::erase(m_watches, watch);
}

void SyncCore::notifyTables(const TableNames& tables, const ChangedRowIds* rows, const SyncWatch* quiet)
{
    if (tables.empty()) {
        return;
    }
    std::lock_guard lock(m_watchMutex);
    for (SyncWatch* watch : m_watches) {
        if (watch == quiet) {
            continue;
        }
        bool hit = false;
        for (const std::string& table : watch->tables()) {
            if (tables.contains(table)) {
                hit = true;
                break;
            }
        }
        if (!hit) {
            continue;
        }
        if (watch->thread() == QThread::currentThread()) {
            watch->markDirty(tables, rows);
            continue;
        }
        // Another thread's watch hears of it from its own event loop, with a
        // copy of what it follows.
        std::optional<ChangedRowIds> copy;
        if (rows && watch->tracksRows()) {
            copy.emplace();
            for (const std::string& table : watch->tables())
                if (const auto found = rows->find(table); found != rows->end())
                    copy->emplace(found->first, found->second);
        }
        QMetaObject::invokeMethod(
            watch,
            [watch, tables, copy = std::move(copy)] { watch->markDirty(tables, copy ? &*copy : nullptr); },
            Qt::QueuedConnection);
    }
}

} // namespace kb::db::detail

namespace kb::db {

SyncExecuteResult SyncWriteContext::execute(std::string_view sql, const SqlArgs& args)
{
    return m_core.executeInTransaction(sql, args, nullptr);
}

SqlRows SyncWriteContext::getAll(std::string_view sql, const SqlArgs& args)
{
    SqlRows rows;
    m_core.executeInTransaction(sql, args, &rows);
    return rows;
}

SqlRow SyncWriteContext::get(std::string_view sql, const SqlArgs& args)
{
    SqlRows rows = getAll(sql, args);
    if (rows.empty()) {
        throw SqlStatementError("the query gave no row", kSqliteNotFound, std::string(sql));
    }
    return std::move(rows.front());
}

std::optional<SqlRow> SyncWriteContext::getOptional(std::string_view sql, const SqlArgs& args)
{
    SqlRows rows = getAll(sql, args);
    if (rows.empty()) {
        return std::nullopt;
    }
    return std::move(rows.front());
}

SqlRows SyncReadContext::getAll(std::string_view sql, const SqlArgs& args)
{
    return m_core.readInTransaction(sql, args);
}

std::optional<SqlRow> SyncReadContext::getOptional(std::string_view sql, const SqlArgs& args)
{
    SqlRows rows = getAll(sql, args);
    if (rows.empty()) {
        return std::nullopt;
    }
    return std::move(rows.front());
}

} // namespace kb::db

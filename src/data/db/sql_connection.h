// One SQLite connection: the prepared-statement cache, the binding of
// arguments, the reading of result columns, the reset of a statement after
// use and nested transactions, shared by the app database and the sync
// database. sqlite3.h stays in the .cpp: this header is included by every
// data access object.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "data/db/database_error.h"
#include "data/db/sql_row.h"

struct sqlite3;
struct sqlite3_stmt;

namespace kb::db {

/// How a connection words the statements it refuses.
enum class ErrorText {
    /// "SqliteException(<extended code>): <message>, Causing statement: <sql>"
    /// (the app database's form).
    codeAndStatement,
    /// SQLite's message alone (the sync database's form).
    messageOnly,
};

struct OpenOptions {
    bool readOnly = false; ///< else read-write, creating a missing file
    ErrorText errorText = ErrorText::codeAndStatement;
};

/// How the outermost level of a transaction takes its lock.
enum class TransactionBegin {
    deferred, ///< BEGIN: the write lock is taken by the first write
    immediate, ///< BEGIN IMMEDIATE: the write lock is taken at once
};

/// One connection to one database file. Sets no PRAGMA: foreign-key
/// enforcement stays at SQLite's default (off). It waits up to
/// kBusyTimeoutMs for a lock another connection holds (a second instance of
/// the program, the sync database's reader during a checkpoint) before a
/// statement fails with "database is locked". Not thread-safe: its owner
/// serialises the calls.
class SqlConnection {
public:
    static constexpr int kBusyTimeoutMs = 5000;

    SqlConnection() = default;
    ~SqlConnection();
    SqlConnection(const SqlConnection&) = delete;
    SqlConnection& operator=(const SqlConnection&) = delete;

    /// Opens the file (creating it when missing, unless read-only). Throws
    /// DatabaseOpenError.
    void open(const std::filesystem::path& file, OpenOptions options = {});
    /// Finalizes every cached statement and closes; a no-op when closed.
    void close() noexcept;
    [[nodiscard]] bool isOpen() const { return m_db != nullptr; }
    /// The raw handle, for hooks and SQL functions of the sync database.
    [[nodiscard]] sqlite3* handle() const { return m_db; }

    /// Runs one statement with `parameters` bound to its ?s in order and
    /// returns the number of rows it changed. Throws SqlStatementError.
    int execute(std::string_view sql, std::span<const SqlValue> parameters = {});
    int execute(std::string_view sql, std::initializer_list<SqlValue> parameters)
    {
        return execute(sql, std::span<const SqlValue>(parameters.begin(), parameters.size()));
    }

    /// Every result row of one statement (which may also write, e.g.
    /// INSERT ... RETURNING). Throws SqlStatementError.
    [[nodiscard]] SqlRows select(std::string_view sql, std::span<const SqlValue> parameters = {});
    [[nodiscard]] SqlRows select(std::string_view sql, std::initializer_list<SqlValue> parameters)
    {
        return select(sql, std::span<const SqlValue>(parameters.begin(), parameters.size()));
    }

    /// The first result row, or none.
    [[nodiscard]] std::optional<SqlRow> selectOne(std::string_view sql, std::span<const SqlValue> parameters = {});
    [[nodiscard]] std::optional<SqlRow> selectOne(std::string_view sql, std::initializer_list<SqlValue> parameters)
    {
        return selectOne(sql, std::span<const SqlValue>(parameters.begin(), parameters.size()));
    }

    /// Runs a script of statements without arguments, uncached (set-up and
    /// schema changes). Throws SqlStatementError.
    void executeScript(const std::string& sql);

    /// Whether the statement only reads (prepares and caches it). Throws
    /// SqlStatementError when it does not prepare.
    [[nodiscard]] bool isReadOnlyStatement(std::string_view sql);

    /// Rows changed by the last statement and row id of the last insert.
    [[nodiscard]] std::int64_t changes() const;
    [[nodiscard]] std::int64_t lastInsertRowid() const;

    /// True while SQLite has no transaction open on this connection.
    [[nodiscard]] bool inAutocommit() const;
    /// True while a transaction (or savepoint) of this object is open.
    [[nodiscard]] bool inTransaction() const { return m_transactionDepth > 0; }

    /// Runs `body` in a transaction: BEGIN/COMMIT at the outermost level,
    /// a savepoint when nested. Any exception rolls the level back and is
    /// rethrown, so a failure leaves the data as it was before the call.
    template <class Body>
    decltype(auto) transaction(Body&& body);

    /// A refusal of `sql` in this connection's wording.
    [[nodiscard]] SqlStatementError error(int extendedCode, const std::string& message, std::string_view sql) const;

private:
    friend class Transaction;

    sqlite3_stmt* prepareCached(std::string_view sql);
    void bindAll(sqlite3_stmt* statement, std::span<const SqlValue> parameters, std::string_view sql);
    void beginLevel(TransactionBegin begin);
    void commitLevel();
    void rollbackLevel() noexcept;
    [[noreturn]] void fail(std::string_view sql) const;

    sqlite3* m_db = nullptr;
    ErrorText m_errorText = ErrorText::codeAndStatement;
    std::map<std::string, sqlite3_stmt*, std::less<>> m_statements;
    int m_transactionDepth = 0;
};

/// A transaction level that rolls back in its destructor unless committed.
/// Nested levels are savepoints of the enclosing transaction.
class Transaction {
public:
    explicit Transaction(SqlConnection& connection, TransactionBegin begin = TransactionBegin::deferred);
    ~Transaction();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;

    /// Commits (or releases the savepoint). Throws SqlStatementError; the
    /// destructor then rolls back.
    void commit();

private:
    SqlConnection& m_connection;
    bool m_done = false;
};

template <class Body>
decltype(auto) SqlConnection::transaction(Body&& body)
{
    Transaction level(*this);
    if constexpr (std::is_void_v<decltype(body())>) {
        body();
        level.commit();
    } else {
        decltype(auto) result = body();
        level.commit();
        return result;
    }
}

} // namespace kb::db

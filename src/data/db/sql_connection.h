// One SQLite connection with prepared-statement cache, typed parameter binding
// and nested transactions. sqlite3.h stays in the .cpp: this header is
// included by every data access object.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "data/db/row_schema.h"

struct sqlite3;
struct sqlite3_stmt;

namespace kb::db {

/// An SQLite failure: the extended result code, SQLite's message and the
/// statement that failed. what() reads
/// "SqliteException(<extended code>): <message>, Causing statement: <sql>".
class SqlException : public std::runtime_error {
public:
    SqlException(int extendedResultCode, const std::string& message, std::string statement);

    /// The primary result code (e.g. 19 for any constraint failure).
    [[nodiscard]] int resultCode() const { return m_extendedResultCode & 0xff; }
    /// The extended result code (e.g. 2067 for a UNIQUE constraint failure).
    [[nodiscard]] int extendedResultCode() const { return m_extendedResultCode; }
    [[nodiscard]] const std::string& statement() const { return m_statement; }

private:
    int m_extendedResultCode;
    std::string m_statement;
};

/// SQLite's result codes that callers test for.
inline constexpr int kSqliteConstraint = 19;
inline constexpr int kSqliteConstraintUnique = 2067;
inline constexpr int kSqliteConstraintPrimaryKey = 1555;

/// One connection to one database file. Sets no PRAGMA or connection option:
/// foreign-key enforcement stays at SQLite's default (off). Not thread-safe;
/// the databases are used from the UI thread only.
class SqlConnection {
public:
    SqlConnection() = default;
    ~SqlConnection();
    SqlConnection(const SqlConnection&) = delete;
    SqlConnection& operator=(const SqlConnection&) = delete;

    /// Opens (creating when missing) the file. Throws SqlException.
    void open(const std::filesystem::path& file);
    /// Finalizes every cached statement and closes; a no-op when closed.
    void close() noexcept;
    [[nodiscard]] bool isOpen() const { return m_db != nullptr; }

    /// Runs one statement with `parameters` bound to its ?s in order and
    /// returns the number of rows it changed. Throws SqlException.
    int execute(std::string_view sql, std::span<const SqlValue> parameters = {});
    int execute(std::string_view sql, std::initializer_list<SqlValue> parameters)
    {
        return execute(sql, std::span<const SqlValue>(parameters.begin(), parameters.size()));
    }

    /// Every result row of one statement. Throws SqlException.
    [[nodiscard]] std::vector<ResultRow> select(std::string_view sql, std::span<const SqlValue> parameters = {});
    [[nodiscard]] std::vector<ResultRow> select(std::string_view sql, std::initializer_list<SqlValue> parameters)
    {
        return select(sql, std::span<const SqlValue>(parameters.begin(), parameters.size()));
    }

    /// The first result row, or none.
    [[nodiscard]] std::optional<ResultRow> selectOne(std::string_view sql, std::span<const SqlValue> parameters = {});

    /// Row id of the last successful insert on this connection.
    [[nodiscard]] std::int64_t lastInsertRowid() const;

    /// True while a transaction (or savepoint) of this object is open.
    [[nodiscard]] bool inTransaction() const { return m_transactionDepth > 0; }

    /// Runs `body` in a transaction: BEGIN/COMMIT at the outermost level,
    /// a savepoint when nested. Any exception rolls the level back and is
    /// rethrown, so a failure leaves the data as it was before the call.
    template <class Body>
    decltype(auto) transaction(Body&& body);

private:
    friend class Transaction;

    sqlite3_stmt* prepareCached(std::string_view sql);
    void beginLevel();
    void commitLevel();
    void rollbackLevel() noexcept;
    [[noreturn]] void fail(std::string_view sql) const;

    sqlite3* m_db = nullptr;
    std::unordered_map<std::string, sqlite3_stmt*> m_statements;
    int m_transactionDepth = 0;
};

/// A transaction level that rolls back in its destructor unless committed.
/// Nested levels are savepoints of the enclosing transaction.
class Transaction {
public:
    explicit Transaction(SqlConnection& connection);
    ~Transaction();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;

    /// Commits (or releases the savepoint). Throws SqlException; the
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

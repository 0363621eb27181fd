// The failures of both local databases, under one base class so that a
// caller can catch "the database said no" without knowing which database
// or which reader it was. SQLite-free and header-only: the row readers that
// throw them are header-only too.
#pragma once

#include <stdexcept>
#include <string>
#include <utility>

namespace kb::db {

/// Base of every failure of the SQL layer and its readers.
class DatabaseError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// A statement the database refused: syntax, an unknown table or column, a
/// constraint, a wrong number of arguments, a lock that was not released in
/// time, a disk error. Carries SQLite's extended result code and the
/// statement. The text is chosen by the connection that ran it (the app
/// database prefixes the code and names the statement, the sync database
/// gives SQLite's message alone).
class SqlStatementError : public DatabaseError {
public:
    SqlStatementError(const std::string& text, int extendedResultCode, std::string statement = {})
        : DatabaseError(text)
        , m_extendedResultCode(extendedResultCode)
        , m_statement(std::move(statement))
    {
    }

    /// The extended result code (e.g. 2067 for a UNIQUE constraint failure).
    [[nodiscard]] int extendedResultCode() const { return m_extendedResultCode; }
    [[nodiscard]] int code() const { return m_extendedResultCode; }
    /// The primary result code (e.g. 19 for any constraint failure).
    [[nodiscard]] int resultCode() const { return m_extendedResultCode & 0xff; }
    /// The statement that failed; empty where there was none (opening).
    [[nodiscard]] const std::string& statement() const { return m_statement; }

private:
    int m_extendedResultCode;
    std::string m_statement;
};

/// A database file that could not be opened or set up.
class DatabaseOpenError : public SqlStatementError {
public:
    using SqlStatementError::SqlStatementError;
};

/// A result column that does not hold what its reader requires: NULL in a
/// required column, a value of another kind, or no such column at all. The
/// text names the column.
class ColumnTypeError : public DatabaseError {
public:
    using DatabaseError::DatabaseError;
};

/// SQLite's result codes that callers test for or give their own failures.
inline constexpr int kSqliteError = 1;
inline constexpr int kSqliteBusy = 5;
inline constexpr int kSqliteNotFound = 12;
inline constexpr int kSqliteConstraint = 19;
inline constexpr int kSqliteConstraintUnique = 2067;
inline constexpr int kSqliteConstraintPrimaryKey = 1555;

} // namespace kb::db

/*
 * Runs SQL text against one SQLite handle and turns results and failures into the program's own
 * values and exceptions. The text goes through the cache to a prepared statement, which gets its
 * arguments bound, is stepped to its end and is then reset by a scope guard, also when an
 * exception is thrown. The cache, the handle and the transaction depth are the shared state, and
 * closing clears them together. Transaction objects drive the begin, commit and rollback steps,
 * which must nest strictly because savepoint names are derived from the depth.
 */
#include "data/db/sql_connection.h"

#include <sqlite3.h>

#include <memory>
#include <utility>

namespace kb::db {

namespace {

// Past this many distinct statements the cache is emptied rather than grown:
// the program uses a few dozen fixed texts, so only generated SQL (IN lists
// of varying length) reaches it.
constexpr std::size_t kStatementCacheLimit = 256;

// The case numbers are the positions of the alternatives in SqlValue, so reordering that variant
// would bind values as the wrong kind. The result code goes back through rc, and bindAll turns it
// into an exception.
void bindValue(sqlite3_stmt* statement, int index, const SqlValue& value, int& rc)
{
    switch (value.index()) {
    case 0:
        rc = sqlite3_bind_null(statement, index);
        break;
    case 1:
        rc = sqlite3_bind_int64(statement, index, std::get<std::int64_t>(value));
        break;
    case 2:
        rc = sqlite3_bind_double(statement, index, std::get<double>(value));
        break;
    case 3: {
        const std::string& text = std::get<std::string>(value);
        // The explicit size keeps text with embedded zero bytes whole. SQLITE_TRANSIENT makes
        // SQLite take its own copy, so the caller's string need not outlive the call.
        rc = sqlite3_bind_text64(statement, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
        break;
    }
    default: {
        const Bytes& bytes = std::get<Bytes>(value);
        // A zero-length blob bound from a null pointer would be stored as
        // NULL; an empty raw log must stay an empty blob.
        rc = bytes.empty() ? sqlite3_bind_zeroblob(statement, index, 0)
                           : sqlite3_bind_blob64(statement, index, bytes.data(), bytes.size(), SQLITE_TRANSIENT);
        break;
    }
    }
}

SqlValue columnValue(sqlite3_stmt* statement, int column)
{
    switch (sqlite3_column_type(statement, column)) {
    case SQLITE_INTEGER:
        return SqlValue(static_cast<std::int64_t>(sqlite3_column_int64(statement, column)));
    case SQLITE_FLOAT:
        return SqlValue(sqlite3_column_double(statement, column));
    case SQLITE_TEXT: {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
        // Asked for after the text pointer, because fetching the text may convert the value and so
        // change its byte count.
        const int size = sqlite3_column_bytes(statement, column);
        return SqlValue(
            std::string(text != nullptr ? text : "", text != nullptr ? static_cast<std::size_t>(size) : 0U));
    }
    case SQLITE_BLOB: {
        const auto* data = static_cast<const std::uint8_t*>(sqlite3_column_blob(statement, column));
        const int size = sqlite3_column_bytes(statement, column);
        // SQLite returns a null pointer for a zero-length blob, which must still read as an empty
        // blob and not as NULL.
        if (data == nullptr || size <= 0) {
            return SqlValue(Bytes{});
        }
        return SqlValue(Bytes(data, data + size));
    }
    default:
        return SqlValue{};
    }
}

// Resets a cached statement when the scope ends, whatever happened, so that
// it holds no lock and no bound copy of an argument between uses.
class StatementReset {
public:
    explicit StatementReset(sqlite3_stmt* statement)
        : m_statement(statement)
    {
    }
    ~StatementReset()
    {
        sqlite3_reset(m_statement);
        sqlite3_clear_bindings(m_statement);
    }
    StatementReset(const StatementReset&) = delete;
    StatementReset& operator=(const StatementReset&) = delete;

private:
    sqlite3_stmt* m_statement;
};

// With code 5, message "database is locked" and sql "BEGIN", the long form gives
// "SqliteException(5): database is locked, Causing statement: BEGIN". An empty sql, as passed by
// open, drops the last part.
std::string statementErrorText(ErrorText form, int code, const std::string& message, std::string_view sql)
{
    if (form == ErrorText::messageOnly) {
        return message;
    }
    return "SqliteException(" + std::to_string(code) + "): " + message +
        (sql.empty() ? std::string() : ", Causing statement: " + std::string(sql));
}

} // namespace

SqlConnection::~SqlConnection() { close(); }

void SqlConnection::open(const std::filesystem::path& file, OpenOptions options)
{
    close();
    m_errorText = options.errorText;
    const int flags =
        (options.readOnly ? SQLITE_OPEN_READONLY : (SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE)) | SQLITE_OPEN_NOMUTEX;
    sqlite3* db = nullptr;
    const int rc = sqlite3_open_v2(file.string().c_str(), &db, flags, nullptr);
    if (rc != SQLITE_OK) {
        // SQLite usually hands out a handle even when opening fails, and it holds the details.
        // Message and code are copied out before the close, which frees them.
        const std::string message = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
        const int code = db != nullptr ? sqlite3_extended_errcode(db) : rc;
        sqlite3_close_v2(db);
        const std::string where = message + " (" + file.string() + ")";
        throw DatabaseOpenError(statementErrorText(m_errorText, code, where, {}), code);
    }
    sqlite3_extended_result_codes(db, 1);
    sqlite3_busy_timeout(db, kBusyTimeoutMs);
    // Stored only once opening has succeeded, so after a throw the object is still closed.
    m_db = db;
}

void SqlConnection::close() noexcept
{
    // Statements go before the handle: sqlite3_close_v2 would otherwise keep the connection alive
    // until the last of them was finalized.
    for (auto& [sql, statement] : m_statements) {
        sqlite3_finalize(statement);
    }
    m_statements.clear();
    if (m_db != nullptr) {
        sqlite3_close_v2(m_db);
        m_db = nullptr;
    }
    // A Transaction that outlives the close then finds depth 0, and its rollback does nothing.
    m_transactionDepth = 0;
}

SqlStatementError SqlConnection::error(int extendedCode, const std::string& message, std::string_view sql) const
{
    return SqlStatementError(statementErrorText(m_errorText, extendedCode, message, sql), extendedCode,
                             std::string(sql));
}

// Reads the error from the handle, so it must run before another SQLite call on this connection
// replaces it.
void SqlConnection::fail(std::string_view sql) const
{
    if (m_db == nullptr) {
        throw error(SQLITE_MISUSE, "database is not open", sql);
    }
    throw error(sqlite3_extended_errcode(m_db), sqlite3_errmsg(m_db), sql);
}

// The cache owns the returned statement. The pointer is good until the connection closes or a
// later new text empties the cache, so callers use it at once and don't keep it.
sqlite3_stmt* SqlConnection::prepareCached(std::string_view sql)
{
    if (m_db == nullptr) {
        fail(sql);
    }
    if (auto found = m_statements.find(sql); found != m_statements.end()) {
        return found->second;
    }
    sqlite3_stmt* statement = nullptr;
    const char* tail = nullptr;
    if (sqlite3_prepare_v2(m_db, sql.data(), static_cast<int>(sql.size()), &statement, &tail) != SQLITE_OK) {
        fail(sql);
    }
    // Blank or comment-only text prepares without an error but yields no statement.
    if (statement == nullptr) {
        throw error(SQLITE_MISUSE, "empty statement", sql);
    }
    // Whatever follows the first statement must be empty (blanks, ";" or
    // comments): a second statement would be silently ignored otherwise.
    const int restSize = static_cast<int>(sql.data() + sql.size() - tail);
    // For "SELECT 1; SELECT 2" the first statement ends after 9 of 18 bytes, so 9 bytes are left
    // to check.
    if (restSize > 0) {
        sqlite3_stmt* second = nullptr;
        const int restRc = sqlite3_prepare_v2(m_db, tail, restSize, &second, nullptr);
        sqlite3_finalize(second);
        // A remainder that fails to prepare is refused too, since it is neither blank nor a
        // comment.
        if (restRc != SQLITE_OK || second != nullptr) {
            sqlite3_finalize(statement);
            throw error(SQLITE_MISUSE, "one statement at a time: the text holds more than one", sql);
        }
    }
    // The new statement is not in the map yet, so it survives the emptying and becomes the first
    // entry.
    if (m_statements.size() >= kStatementCacheLimit) {
        for (auto& [cachedSql, cached] : m_statements) {
            sqlite3_finalize(cached);
        }
        m_statements.clear();
    }
    m_statements.emplace(std::string(sql), statement);
    return statement;
}

void SqlConnection::bindAll(sqlite3_stmt* statement, std::span<const SqlValue> parameters, std::string_view sql)
{
    const int expected = sqlite3_bind_parameter_count(statement);
    // SQLite treats an unbound parameter as NULL, so a missing argument would otherwise go
    // unnoticed.
    if (static_cast<std::size_t>(expected) != parameters.size()) {
        throw error(SQLITE_RANGE,
                    "the statement takes " + std::to_string(expected) + " arguments, " +
                        std::to_string(parameters.size()) + " given",
                    sql);
    }
    for (std::size_t i = 0; i < parameters.size(); ++i) {
        int rc = SQLITE_OK;
        // SQLite numbers parameters from 1, the span from 0.
        bindValue(statement, static_cast<int>(i + 1), parameters[i], rc);
        if (rc != SQLITE_OK) {
            fail(sql);
        }
    }
}

int SqlConnection::execute(std::string_view sql, std::span<const SqlValue> parameters)
{
    sqlite3_stmt* statement = prepareCached(sql);
    StatementReset reset(statement);
    bindAll(statement, parameters, sql);
    int rc = SQLITE_ROW;
    // Result rows are discarded, but stepping on to the end is what completes the statement.
    while ((rc = sqlite3_step(statement)) == SQLITE_ROW) { }
    if (rc != SQLITE_DONE) {
        // The exception is built before the guard resets the statement, so it carries the error of
        // the failed step.
        fail(sql);
    }
    // SQLite updates this count only for INSERT, UPDATE and DELETE; after other statements it
    // still holds the earlier number.
    return sqlite3_changes(m_db);
}

SqlRows SqlConnection::select(std::string_view sql, std::span<const SqlValue> parameters)
{
    sqlite3_stmt* statement = prepareCached(sql);
    StatementReset reset(statement);
    bindAll(statement, parameters, sql);
    const int columnCount = sqlite3_column_count(statement);
    auto names = std::make_shared<std::vector<std::string>>();
    names->reserve(static_cast<std::size_t>(columnCount));
    for (int i = 0; i < columnCount; ++i) {
        const char* name = sqlite3_column_name(statement, i);
        names->emplace_back(name != nullptr ? name : "");
    }
    // One name list serves all rows of the result, so a row costs a shared pointer and not a copy
    // of the names.
    std::shared_ptr<const std::vector<std::string>> sharedNames = std::move(names);
    SqlRows rows;
    int rc = SQLITE_ROW;
    while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
        std::vector<SqlValue> values;
        values.reserve(static_cast<std::size_t>(columnCount));
        for (int i = 0; i < columnCount; ++i) {
            values.push_back(columnValue(statement, i));
        }
        rows.emplace_back(sharedNames, std::move(values));
    }
    if (rc != SQLITE_DONE) {
        fail(sql);
    }
    return rows;
}

std::optional<SqlRow> SqlConnection::selectOne(std::string_view sql, std::span<const SqlValue> parameters)
{
    // The statement runs to its end before the first row is picked, so an INSERT with RETURNING
    // writes all its rows.
    SqlRows rows = select(sql, parameters);
    if (rows.empty()) {
        return std::nullopt;
    }
    return std::move(rows.front());
}

// Statements that ran before a failing one keep their effect unless the caller has opened a
// transaction around the script.
void SqlConnection::executeScript(const std::string& sql)
{
    if (m_db == nullptr) {
        fail(sql);
    }
    char* message = nullptr;
    const int rc = sqlite3_exec(m_db, sql.c_str(), nullptr, nullptr, &message);
    if (rc != SQLITE_OK) {
        const std::string text = message != nullptr ? message : sqlite3_errstr(rc);
        sqlite3_free(message);
        throw error(sqlite3_extended_errcode(m_db), text, sql);
    }
}

bool SqlConnection::isReadOnlyStatement(std::string_view sql) { return sqlite3_stmt_readonly(prepareCached(sql)) != 0; }

std::int64_t SqlConnection::changes() const
{
    return m_db != nullptr ? static_cast<std::int64_t>(sqlite3_changes64(m_db)) : 0;
}

std::int64_t SqlConnection::lastInsertRowid() const
{
    return m_db != nullptr ? static_cast<std::int64_t>(sqlite3_last_insert_rowid(m_db)) : 0;
}

bool SqlConnection::inAutocommit() const { return m_db == nullptr || sqlite3_get_autocommit(m_db) != 0; }

// Two nested levels run BEGIN (depth 1), SAVEPOINT kb_level_1 (depth 2), RELEASE kb_level_1 (depth
// 1), COMMIT (depth 0). The lock mode counts only at the outermost level. The depth rises after
// the statement has succeeded, so a refused BEGIN leaves it unchanged.
void SqlConnection::beginLevel(TransactionBegin begin)
{
    if (m_transactionDepth == 0) {
        execute(begin == TransactionBegin::immediate ? "BEGIN IMMEDIATE" : "BEGIN");
    } else {
        execute("SAVEPOINT kb_level_" + std::to_string(m_transactionDepth));
    }
    ++m_transactionDepth;
}

void SqlConnection::commitLevel()
{
    if (m_transactionDepth == 1) {
        execute("COMMIT");
    } else {
        execute("RELEASE kb_level_" + std::to_string(m_transactionDepth - 1));
    }
    // Lowered only after success: when COMMIT fails, the level still counts as open and the
    // destructor can roll it back.
    --m_transactionDepth;
}

void SqlConnection::rollbackLevel() noexcept
{
    if (m_transactionDepth <= 0) {
        return;
    }
    // Lowered first, unlike in commitLevel, so the savepoint name below uses the depth without
    // subtracting 1.
    --m_transactionDepth;
    if (m_db == nullptr) {
        return;
    }
    // Some failures (I/O, full disk) make SQLite roll the whole transaction
    // back by itself; then there is nothing left to undo here.
    if (sqlite3_get_autocommit(m_db) != 0) {
        return;
    }
    try {
        if (m_transactionDepth == 0) {
            execute("ROLLBACK");
        } else {
            const std::string name = "kb_level_" + std::to_string(m_transactionDepth);
            execute("ROLLBACK TO " + name);
            // ROLLBACK TO undoes the changes but leaves the savepoint open; RELEASE removes it.
            execute("RELEASE " + name);
        }
    } catch (const SqlStatementError&) {
        // Nothing sensible is left to do in a destructor path.
    }
}

Transaction::Transaction(SqlConnection& connection, TransactionBegin begin)
    : m_connection(connection)
{
    // If this throws, the destructor does not run, so no rollback happens for a level that was not
    // opened.
    m_connection.beginLevel(begin);
}

Transaction::~Transaction()
{
    if (!m_done) {
        m_connection.rollbackLevel();
    }
}

void Transaction::commit()
{
    m_connection.commitLevel();
    // Reached only when the commit did not throw; otherwise the destructor still rolls back.
    m_done = true;
}

} // namespace kb::db

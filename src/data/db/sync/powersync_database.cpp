#include "data/db/sync/powersync_database.h"

#include <sqlite3.h>

#include <QMetaObject>
#include <QThread>

#include <cmath>
#include <cstring>

#include "data/db/sync/powersync_schema.h"
#include "data/db/sync/sync_core_internal.h"

namespace kb::db {
namespace detail {
namespace {

// Past this many distinct statements the cache is emptied rather than grown:
// the program uses a few dozen fixed texts, so only generated SQL hits it.
constexpr std::size_t kStatementCacheLimit = 256;

// A reader on the other connection may hold the file briefly (checkpoint).
constexpr int kBusyTimeoutMs = 5000;

const char* const kBookkeepingSql = R"sql(
CREATE TABLE IF NOT EXISTS ps_crud (id INTEGER PRIMARY KEY AUTOINCREMENT, tx_id INTEGER, data TEXT);
CREATE TABLE IF NOT EXISTS ps_oplog (bucket INTEGER NOT NULL, op_id INTEGER NOT NULL, row_type TEXT,
    row_id TEXT, key TEXT, data TEXT, hash INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS ps_buckets (id INTEGER PRIMARY KEY, name TEXT NOT NULL,
    last_applied_op INTEGER NOT NULL DEFAULT 0, last_op INTEGER NOT NULL DEFAULT 0,
    target_op INTEGER NOT NULL DEFAULT 0);
)sql";

std::string sqlName(std::string_view name)
{
    std::string out = "\"";
    for (char c : name) {
        out += c;
        if (c == '"') {
            out += '"';
        }
    }
    out += '"';
    return out;
}

std::string sqlText(std::string_view text)
{
    std::string out = "'";
    for (char c : text) {
        out += c;
        if (c == '\'') {
            out += '\'';
        }
    }
    out += '\'';
    return out;
}

SyncCore* coreOf(sqlite3_context* ctx) { return static_cast<SyncCore*>(sqlite3_user_data(ctx)); }

// A column value as it goes into the queue's JSON. Byte data and non-finite
// numbers have no JSON form; the statement that tries to store them fails.
util::Json jsonOf(sqlite3_value* value)
{
    switch (sqlite3_value_type(value)) {
    case SQLITE_INTEGER:
        return util::Json(static_cast<std::int64_t>(sqlite3_value_int64(value)));
    case SQLITE_FLOAT: {
        const double d = sqlite3_value_double(value);
        if (!std::isfinite(d)) {
            throw std::invalid_argument("a synced column cannot hold an infinite number");
        }
        return util::Json(d);
    }
    case SQLITE_TEXT: {
        const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(value));
        return util::Json(std::string(text ? text : "", static_cast<std::size_t>(sqlite3_value_bytes(value))));
    }
    case SQLITE_BLOB:
        throw std::invalid_argument("a synced column cannot hold byte data");
    default:
        return util::Json(nullptr);
    }
}

bool sameValue(sqlite3_value* a, sqlite3_value* b)
{
    const int type = sqlite3_value_type(a);
    if (type != sqlite3_value_type(b)) {
        return false;
    }
    switch (type) {
    case SQLITE_NULL:
        return true;
    case SQLITE_INTEGER:
        return sqlite3_value_int64(a) == sqlite3_value_int64(b);
    case SQLITE_FLOAT:
        return sqlite3_value_double(a) == sqlite3_value_double(b);
    default: {
        const void* pa = type == SQLITE_TEXT ? static_cast<const void*>(sqlite3_value_text(a)) : sqlite3_value_blob(a);
        const void* pb = type == SQLITE_TEXT ? static_cast<const void*>(sqlite3_value_text(b)) : sqlite3_value_blob(b);
        const int na = sqlite3_value_bytes(a);
        const int nb = sqlite3_value_bytes(b);
        return na == nb && (na == 0 || std::memcmp(pa, pb, static_cast<std::size_t>(na)) == 0);
    }
    }
}

std::string textArg(sqlite3_value* value)
{
    const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(value));
    return std::string(text ? text : "", static_cast<std::size_t>(sqlite3_value_bytes(value)));
}

util::Json envelope(const char* op, sqlite3_value* table, sqlite3_value* id)
{
    util::Json entry = util::Json::object();
    entry["op"] = op;
    entry["type"] = textArg(table);
    entry["id"] = jsonOf(id);
    return entry;
}

void resultJson(sqlite3_context* ctx, const util::Json& entry)
{
    const std::string text = util::toCompactJson(entry);
    sqlite3_result_text(ctx, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
}

void fnRecording(sqlite3_context* ctx, int, sqlite3_value**) { sqlite3_result_int(ctx, coreOf(ctx)->recording() ? 1 : 0); }

void fnTxId(sqlite3_context* ctx, int, sqlite3_value**) { sqlite3_result_int64(ctx, coreOf(ctx)->transactionId()); }

// kb_ps_put(table, id, name1, value1, name2, value2, ...)
void fnPut(sqlite3_context* ctx, int argc, sqlite3_value** argv)
{
    try {
        util::Json entry = envelope("PUT", argv[0], argv[1]);
        util::Json data = util::Json::object();
        for (int i = 2; i + 1 < argc; i += 2) {
            data[textArg(argv[i])] = jsonOf(argv[i + 1]);
        }
        entry["data"] = std::move(data);
        resultJson(ctx, entry);
    } catch (const std::exception& e) {
        sqlite3_result_error(ctx, e.what(), -1);
    }
}

// kb_ps_patch(table, id, name1, old1, new1, ...): only the changed columns.
void fnPatch(sqlite3_context* ctx, int argc, sqlite3_value** argv)
{
    try {
        util::Json entry = envelope("PATCH", argv[0], argv[1]);
        util::Json data = util::Json::object();
        for (int i = 2; i + 2 < argc; i += 3) {
            if (!sameValue(argv[i + 1], argv[i + 2])) {
                data[textArg(argv[i])] = jsonOf(argv[i + 2]);
            }
        }
        entry["data"] = std::move(data);
        resultJson(ctx, entry);
    } catch (const std::exception& e) {
        sqlite3_result_error(ctx, e.what(), -1);
    }
}

// kb_ps_delete(table, id)
void fnDelete(sqlite3_context* ctx, int, sqlite3_value** argv)
{
    try {
        resultJson(ctx, envelope("DELETE", argv[0], argv[1]));
    } catch (const std::exception& e) {
        sqlite3_result_error(ctx, e.what(), -1);
    }
}

void updateHook(void* core, int, const char*, const char* table, sqlite3_int64)
{
    static_cast<SyncCore*>(core)->noteChangedTable(table);
}

void rollbackHook(void* core) { static_cast<SyncCore*>(core)->dropChangedTables(); }

struct TableCollector {
    std::set<std::string, std::less<>> tables;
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

SyncValue columnValue(sqlite3_stmt* stmt, int i)
{
    switch (sqlite3_column_type(stmt, i)) {
    case SQLITE_INTEGER:
        return static_cast<std::int64_t>(sqlite3_column_int64(stmt, i));
    case SQLITE_FLOAT:
        return sqlite3_column_double(stmt, i);
    case SQLITE_TEXT: {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, i));
        return std::string(text ? text : "", static_cast<std::size_t>(sqlite3_column_bytes(stmt, i)));
    }
    case SQLITE_BLOB: {
        const auto* data = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt, i));
        const auto size = static_cast<std::size_t>(sqlite3_column_bytes(stmt, i));
        return util::Bytes(data, data + (data ? size : 0));
    }
    default:
        return std::monostate{};
    }
}

class ResetGuard {
public:
    explicit ResetGuard(sqlite3_stmt* stmt) : m_stmt(stmt) {}
    ~ResetGuard()
    {
        sqlite3_reset(m_stmt);
        sqlite3_clear_bindings(m_stmt);
    }
    ResetGuard(const ResetGuard&) = delete;
    ResetGuard& operator=(const ResetGuard&) = delete;

private:
    sqlite3_stmt* m_stmt;
};

} // namespace

// ---------------------------------------------------------------------------
// Connection

Connection::Connection(const std::filesystem::path& file, bool readOnly)
{
    const int flags = (readOnly ? SQLITE_OPEN_READONLY : (SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE)) |
                      SQLITE_OPEN_NOMUTEX;
    const int rc = sqlite3_open_v2(file.string().c_str(), &m_db, flags, nullptr);
    if (rc != SQLITE_OK) {
        std::string message = m_db ? sqlite3_errmsg(m_db) : sqlite3_errstr(rc);
        sqlite3_close_v2(m_db);
        m_db = nullptr;
        throw SyncOpenError("cannot open the sync database " + file.string() + ": " + message);
    }
    sqlite3_extended_result_codes(m_db, 1);
    sqlite3_busy_timeout(m_db, kBusyTimeoutMs);
}

Connection::~Connection()
{
    for (auto& [sql, stmt] : m_cache) {
        sqlite3_finalize(stmt);
    }
    sqlite3_close_v2(m_db);
}

void Connection::throwError(int rc) const
{
    throw SyncSqlError(sqlite3_errmsg(m_db), sqlite3_extended_errcode(m_db) ? sqlite3_extended_errcode(m_db) : rc);
}

void Connection::exec(const std::string& sql)
{
    char* error = nullptr;
    const int rc = sqlite3_exec(m_db, sql.c_str(), nullptr, nullptr, &error);
    if (rc != SQLITE_OK) {
        std::string message = error ? error : sqlite3_errstr(rc);
        sqlite3_free(error);
        throw SyncSqlError(message, sqlite3_extended_errcode(m_db));
    }
}

sqlite3_stmt* Connection::prepare(std::string_view sql)
{
    if (auto it = m_cache.find(sql); it != m_cache.end()) {
        return it->second;
    }
    sqlite3_stmt* stmt = nullptr;
    const char* tail = nullptr;
    const int rc = sqlite3_prepare_v2(m_db, sql.data(), static_cast<int>(sql.size()), &stmt, &tail);
    if (rc != SQLITE_OK) {
        throwError(rc);
    }
    if (stmt == nullptr) {
        throw SyncSqlError("empty statement", SQLITE_MISUSE);
    }
    // Whatever follows the first statement must be empty (blanks, ";" or
    // comments): a second statement would be silently ignored otherwise.
    const int restSize = static_cast<int>(sql.data() + sql.size() - tail);
    if (restSize > 0) {
        sqlite3_stmt* second = nullptr;
        const int restRc = sqlite3_prepare_v2(m_db, tail, restSize, &second, nullptr);
        sqlite3_finalize(second);
        if (restRc != SQLITE_OK || second != nullptr) {
            sqlite3_finalize(stmt);
            throw SyncSqlError("one statement at a time: the text holds more than one", SQLITE_MISUSE);
        }
    }
    if (m_cache.size() >= kStatementCacheLimit) {
        for (auto& [text, cached] : m_cache) {
            sqlite3_finalize(cached);
        }
        m_cache.clear();
    }
    m_cache.emplace(std::string(sql), stmt);
    return stmt;
}

void Connection::run(sqlite3_stmt* stmt, const SyncArgs& args, SyncRows* rows)
{
    ResetGuard guard(stmt);
    const int expected = sqlite3_bind_parameter_count(stmt);
    if (static_cast<std::size_t>(expected) != args.size()) {
        throw SyncSqlError("the statement takes " + std::to_string(expected) + " arguments, " +
                               std::to_string(args.size()) + " given",
                           SQLITE_RANGE);
    }
    for (std::size_t i = 0; i < args.size(); ++i) {
        const int index = static_cast<int>(i) + 1;
        const SyncValue& arg = args[i];
        int rc = SQLITE_OK;
        if (const auto* n = std::get_if<std::int64_t>(&arg)) {
            rc = sqlite3_bind_int64(stmt, index, *n);
        } else if (const auto* d = std::get_if<double>(&arg)) {
            rc = sqlite3_bind_double(stmt, index, *d);
        } else if (const auto* s = std::get_if<std::string>(&arg)) {
            rc = sqlite3_bind_text64(stmt, index, s->data(), s->size(), SQLITE_TRANSIENT, SQLITE_UTF8);
        } else if (const auto* b = std::get_if<util::Bytes>(&arg)) {
            // An empty blob is bound as zero bytes, not as NULL.
            rc = b->empty() ? sqlite3_bind_zeroblob(stmt, index, 0)
                            : sqlite3_bind_blob64(stmt, index, b->data(), b->size(), SQLITE_TRANSIENT);
        } else {
            rc = sqlite3_bind_null(stmt, index);
        }
        if (rc != SQLITE_OK) {
            throwError(rc);
        }
    }
    std::shared_ptr<std::vector<std::string>> names;
    for (;;) {
        const int rc = sqlite3_step(stmt);
        if (rc == SQLITE_DONE) {
            return;
        }
        if (rc != SQLITE_ROW) {
            throwError(rc);
        }
        if (rows == nullptr) {
            continue;
        }
        const int count = sqlite3_column_count(stmt);
        if (!names) {
            names = std::make_shared<std::vector<std::string>>();
            for (int i = 0; i < count; ++i) {
                const char* name = sqlite3_column_name(stmt, i);
                names->emplace_back(name ? name : "");
            }
        }
        std::vector<SyncValue> values;
        values.reserve(static_cast<std::size_t>(count));
        for (int i = 0; i < count; ++i) {
            values.push_back(columnValue(stmt, i));
        }
        rows->emplace_back(names, std::move(values));
    }
}

// ---------------------------------------------------------------------------
// SyncCore

SyncCore::SyncCore(const std::filesystem::path& file) : m_path(file)
{
    m_write = std::make_unique<Connection>(file, false);
    try {
        m_write->exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;");
        setUpSchema();
        installRecording();
        m_read = std::make_unique<Connection>(file, true);
    } catch (const SyncSqlError& e) {
        throw SyncOpenError("cannot set up the sync database " + file.string() + ": " + e.what());
    }
}

SyncCore::~SyncCore()
{
    m_read.reset();
    m_write.reset();
}

void SyncCore::setUpSchema()
{
    std::string sql = "BEGIN IMMEDIATE;";
    sql += kBookkeepingSql;
    for (const SyncTableSchema& table : powerSyncSchema()) {
        sql += "CREATE TABLE IF NOT EXISTS " + sqlName("ps_data__" + std::string(table.name)) +
               " (id TEXT PRIMARY KEY NOT NULL, data TEXT);";
    }
    sql += "COMMIT;";
    m_write->exec(sql);

    m_write->exec("BEGIN IMMEDIATE");
    try {
        for (const SyncTableSchema& table : powerSyncSchema()) {
            SyncRows kind;
            m_write->run(m_write->prepare("SELECT type FROM sqlite_master WHERE name = ?"),
                         {std::string(table.name)}, &kind);
            if (kind.empty()) {
                std::string create = "CREATE TABLE " + sqlName(table.name) + " (id TEXT PRIMARY KEY NOT NULL";
                for (const SyncColumn& column : table.columns) {
                    create += ", " + sqlName(column.name) + " " + std::string(sqlTypeName(column.type));
                }
                create += ")";
                m_write->exec(create);
                continue;
            }
            if (kind.front().optText("type") == "view") {
                // A file kept by a replication client that presents each
                // table as a view over JSON rows in ps_data__<table>: make
                // the table real and carry the rows over. ps_data__ keeps its
                // copy, so nothing is lost if this build is replaced again.
                std::string create = "CREATE TABLE " + sqlName(table.name) + " (id TEXT PRIMARY KEY NOT NULL";
                std::string names = "id";
                std::string values = "id";
                for (const SyncColumn& column : table.columns) {
                    create += ", " + sqlName(column.name) + " " + std::string(sqlTypeName(column.type));
                    names += ", " + sqlName(column.name);
                    values += ", json_extract(data, " + sqlText("$." + std::string(column.name)) + ")";
                }
                create += ")";
                m_write->exec("DROP VIEW " + sqlName(table.name));
                m_write->exec(create);
                m_write->exec("INSERT OR REPLACE INTO " + sqlName(table.name) + " (" + names + ") SELECT " + values +
                              " FROM " + sqlName("ps_data__" + std::string(table.name)) +
                              " WHERE id IS NOT NULL AND json_valid(data)");
                continue;
            }
            if (kind.front().optText("type") != "table") {
                throw SyncSqlError("the name " + std::string(table.name) + " is taken by a " +
                                       kind.front().optText("type").value_or("?"),
                                   SQLITE_ERROR);
            }
            // A file written by an older schema: add what is missing, keep the rest.
            SyncRows info;
            m_write->run(m_write->prepare("SELECT name FROM pragma_table_info(?)"), {std::string(table.name)}, &info);
            std::set<std::string, std::less<>> present;
            for (const SyncRow& row : info) {
                present.insert(row.text("name"));
            }
            for (const SyncColumn& column : table.columns) {
                if (!present.contains(column.name)) {
                    m_write->exec("ALTER TABLE " + sqlName(table.name) + " ADD COLUMN " + sqlName(column.name) + " " +
                                  std::string(sqlTypeName(column.type)));
                }
            }
        }
        m_write->exec("COMMIT");
    } catch (...) {
        sqlite3_exec(m_write->handle(), "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }

    SyncRows next;
    m_write->run(m_write->prepare("SELECT COALESCE(MAX(tx_id), 0) + 1 AS next FROM ps_crud"), {}, &next);
    m_nextTx = next.front().integer("next");
}

void SyncCore::installRecording()
{
    sqlite3* db = m_write->handle();
    const int flags = SQLITE_UTF8 | SQLITE_INNOCUOUS;
    struct Fn {
        const char* name;
        int args;
        void (*fn)(sqlite3_context*, int, sqlite3_value**);
    };
    const Fn functions[] = {{"kb_ps_recording", 0, fnRecording},
                            {"kb_ps_txid", 0, fnTxId},
                            {"kb_ps_put", -1, fnPut},
                            {"kb_ps_patch", -1, fnPatch},
                            {"kb_ps_delete", 2, fnDelete}};
    for (const Fn& f : functions) {
        const int rc = sqlite3_create_function_v2(db, f.name, f.args, flags, this, f.fn, nullptr, nullptr, nullptr);
        if (rc != SQLITE_OK) {
            m_write->throwError(rc);
        }
    }

    // The queue triggers live in the connection's temporary schema: they
    // belong to this client's code, not to the file, so a newer build brings
    // its own and other programs opening the file are not tied to our SQL
    // functions.
    std::string sql;
    for (const SyncTableSchema& table : powerSyncSchema()) {
        const std::string name(table.name);
        const std::string q = sqlName(name);
        const std::string lit = sqlText(name);
        std::string put = "kb_ps_put(" + lit + ", NEW.id";
        std::string patch = "kb_ps_patch(" + lit + ", NEW.id";
        for (const SyncColumn& column : table.columns) {
            const std::string c = sqlName(column.name);
            put += ", " + sqlText(column.name) + ", NEW." + c;
            patch += ", " + sqlText(column.name) + ", OLD." + c + ", NEW." + c;
        }
        put += ")";
        patch += ")";
        sql += "CREATE TEMP TRIGGER " + sqlName("ps_guard_id_" + name) + " BEFORE UPDATE OF id ON " + q +
               " WHEN OLD.id IS NOT NEW.id BEGIN SELECT RAISE(ABORT, 'the id of a synced row cannot change'); END;";
        sql += "CREATE TEMP TRIGGER " + sqlName("ps_crud_insert_" + name) + " AFTER INSERT ON " + q +
               " WHEN kb_ps_recording() BEGIN INSERT INTO ps_crud (tx_id, data) VALUES (kb_ps_txid(), " + put +
               "); END;";
        sql += "CREATE TEMP TRIGGER " + sqlName("ps_crud_update_" + name) + " AFTER UPDATE ON " + q +
               " WHEN kb_ps_recording() BEGIN INSERT INTO ps_crud (tx_id, data) VALUES (kb_ps_txid(), " + patch +
               "); END;";
        sql += "CREATE TEMP TRIGGER " + sqlName("ps_crud_delete_" + name) + " AFTER DELETE ON " + q +
               " WHEN kb_ps_recording() BEGIN INSERT INTO ps_crud (tx_id, data) VALUES (kb_ps_txid(), kb_ps_delete(" +
               lit + ", OLD.id)); END;";
    }
    m_write->exec(sql);

    sqlite3_update_hook(db, updateHook, this);
    sqlite3_rollback_hook(db, rollbackHook, this);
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

std::set<std::string, std::less<>> SyncCore::takeChangedTables()
{
    std::set<std::string, std::less<>> changed;
    changed.swap(m_changed);
    return changed;
}

SyncExecuteResult SyncCore::runWrite(std::string_view sql, const SyncArgs& args, SyncRows* rows)
{
    m_write->run(m_write->prepare(sql), args, rows);
    return SyncExecuteResult{sqlite3_changes64(m_write->handle()), sqlite3_last_insert_rowid(m_write->handle())};
}

SyncExecuteResult SyncCore::execute(std::string_view sql, const SyncArgs& args)
{
    return executeAlone(sql, args, nullptr);
}

// One statement as its own write: takes the write lock, and once SQLite is
// back in autocommit (the statement committed or failed) hands the tables it
// changed to the watchers, or forgets them.
SyncExecuteResult SyncCore::executeAlone(std::string_view sql, const SyncArgs& args, SyncRows* rows)
{
    throwIfWriteLockHeldHere();
    std::set<std::string, std::less<>> changed;
    SyncExecuteResult result;
    {
        std::lock_guard lock(m_writeMutex);
        m_writeOwner = std::this_thread::get_id();
        m_currentTx = 0;
        try {
            result = runWrite(sql, args, rows);
        } catch (...) {
            if (sqlite3_get_autocommit(m_write->handle())) {
                m_changed.clear();
            }
            m_writeOwner = std::thread::id{};
            throw;
        }
        if (sqlite3_get_autocommit(m_write->handle())) {
            changed = takeChangedTables();
        }
        m_writeOwner = std::thread::id{};
    }
    notifyTables(changed);
    return result;
}

SyncExecuteResult SyncCore::executeInTransaction(std::string_view sql, const SyncArgs& args, SyncRows* rows)
{
    if (m_writeOwner.load() != std::this_thread::get_id()) {
        throw std::logic_error("a write transaction's context was used outside its transaction");
    }
    return runWrite(sql, args, rows);
}

void SyncCore::transaction(const std::function<void(SyncWriteContext&)>& body, bool record)
{
    throwIfWriteLockHeldHere();
    std::set<std::string, std::less<>> changed;
    {
        std::lock_guard lock(m_writeMutex);
        m_writeOwner = std::this_thread::get_id();
        m_currentTx = 0;
        m_recording = record;
        try {
            m_write->exec("BEGIN IMMEDIATE");
            SyncWriteContext ctx(*this);
            body(ctx);
            m_write->exec("COMMIT");
        } catch (...) {
            if (!sqlite3_get_autocommit(m_write->handle())) {
                sqlite3_exec(m_write->handle(), "ROLLBACK", nullptr, nullptr, nullptr);
            }
            m_changed.clear();
            m_recording = true;
            m_writeOwner = std::thread::id{};
            throw;
        }
        m_recording = true;
        changed = takeChangedTables();
        m_writeOwner = std::thread::id{};
    }
    notifyTables(changed);
}

SyncRows SyncCore::read(std::string_view sql, const SyncArgs& args)
{
    {
        std::lock_guard lock(m_readMutex);
        sqlite3_stmt* stmt = m_read->prepare(sql);
        if (sqlite3_stmt_readonly(stmt)) {
            SyncRows rows;
            m_read->run(stmt, args, &rows);
            return rows;
        }
    }
    // A statement that writes goes the way of execute(), rows included.
    SyncRows rows;
    (void)executeAlone(sql, args, &rows);
    return rows;
}

SyncRows SyncCore::readForWatch(const std::string& sql, const SyncArgs& args)
{
    std::lock_guard lock(m_readMutex);
    SyncRows rows;
    m_read->run(m_read->prepare(sql), args, &rows);
    return rows;
}

std::unique_ptr<SyncWatch> SyncCore::watch(std::string_view sql, const SyncArgs& args)
{
    TableCollector collector;
    {
        std::lock_guard lock(m_readMutex);
        sqlite3* db = m_read->handle();
        sqlite3_set_authorizer(db, collectReadTables, &collector);
        sqlite3_stmt* stmt = nullptr;
        const int rc = sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
        sqlite3_set_authorizer(db, nullptr, nullptr);
        if (rc != SQLITE_OK) {
            sqlite3_finalize(stmt);
            m_read->throwError(rc);
        }
        const bool readOnly = stmt != nullptr && sqlite3_stmt_readonly(stmt);
        sqlite3_finalize(stmt);
        if (!readOnly) {
            throw SyncSqlError("a watched statement must be a query", SQLITE_MISUSE);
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

void SyncCore::notifyTables(const std::set<std::string, std::less<>>& tables)
{
    if (tables.empty()) {
        return;
    }
    std::lock_guard lock(m_watchMutex);
    for (SyncWatch* watch : m_watches) {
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
            watch->markDirty();
        } else {
            QMetaObject::invokeMethod(watch, [watch] { watch->markDirty(); }, Qt::QueuedConnection);
        }
    }
}

} // namespace detail

// ---------------------------------------------------------------------------
// SyncWriteContext

SyncExecuteResult SyncWriteContext::execute(std::string_view sql, const SyncArgs& args)
{
    return m_core.executeInTransaction(sql, args, nullptr);
}

SyncRows SyncWriteContext::getAll(std::string_view sql, const SyncArgs& args)
{
    SyncRows rows;
    m_core.executeInTransaction(sql, args, &rows);
    return rows;
}

SyncRow SyncWriteContext::get(std::string_view sql, const SyncArgs& args)
{
    SyncRows rows = getAll(sql, args);
    if (rows.empty()) {
        throw SyncSqlError("the query gave no row", SQLITE_NOTFOUND);
    }
    return std::move(rows.front());
}

std::optional<SyncRow> SyncWriteContext::getOptional(std::string_view sql, const SyncArgs& args)
{
    SyncRows rows = getAll(sql, args);
    if (rows.empty()) {
        return std::nullopt;
    }
    return std::move(rows.front());
}

// ---------------------------------------------------------------------------
// PowerSyncDatabase

std::string_view crudOpName(CrudOp op)
{
    switch (op) {
    case CrudOp::put: return "put";
    case CrudOp::patch: return "patch";
    case CrudOp::remove: return "delete";
    }
    return "put";
}

PowerSyncDatabase::PowerSyncDatabase(const std::filesystem::path& file)
    : m_core(std::make_shared<detail::SyncCore>(file)), m_statusSignals(std::make_unique<PowerSyncStatusSignals>())
{
}

PowerSyncDatabase::~PowerSyncDatabase() = default;

const std::filesystem::path& PowerSyncDatabase::path() const { return m_core->path(); }

SyncExecuteResult PowerSyncDatabase::execute(std::string_view sql, const SyncArgs& args)
{
    return m_core->execute(sql, args);
}

SyncRows PowerSyncDatabase::getAll(std::string_view sql, const SyncArgs& args) { return m_core->read(sql, args); }

SyncRow PowerSyncDatabase::get(std::string_view sql, const SyncArgs& args)
{
    SyncRows rows = m_core->read(sql, args);
    if (rows.empty()) {
        throw SyncSqlError("the query gave no row", SQLITE_NOTFOUND);
    }
    return std::move(rows.front());
}

std::optional<SyncRow> PowerSyncDatabase::getOptional(std::string_view sql, const SyncArgs& args)
{
    SyncRows rows = m_core->read(sql, args);
    if (rows.empty()) {
        return std::nullopt;
    }
    return std::move(rows.front());
}

void PowerSyncDatabase::runTransactionErased(const std::function<void(SyncWriteContext&)>& body, bool record)
{
    m_core->transaction(body, record);
}

std::unique_ptr<SyncWatch> PowerSyncDatabase::watch(std::string_view sql, const SyncArgs& args)
{
    return m_core->watch(sql, args);
}

std::optional<CrudBatch> PowerSyncDatabase::getCrudBatch(int limit)
{
    if (limit < 1) {
        throw std::invalid_argument("a batch holds at least one change");
    }
    const SyncRows rows =
        m_core->read("SELECT id, tx_id, data FROM ps_crud ORDER BY id ASC LIMIT ?", {std::int64_t{limit} + 1});
    if (rows.empty()) {
        return std::nullopt;
    }
    CrudBatch batch;
    batch.haveMore = rows.size() > static_cast<std::size_t>(limit);
    const std::size_t count = std::min(rows.size(), static_cast<std::size_t>(limit));
    for (std::size_t i = 0; i < count; ++i) {
        const SyncRow& row = rows[i];
        CrudEntry entry;
        entry.clientId = row.integer("id");
        entry.transactionId = row.optInteger("tx_id");
        const std::string where = "ps_crud #" + std::to_string(entry.clientId) + ": ";
        try {
            const util::Json data = util::parseJson(row.text("data"));
            const std::string op = util::requireString(data, "op");
            if (op == "PUT") {
                entry.op = CrudOp::put;
            } else if (op == "PATCH") {
                entry.op = CrudOp::patch;
            } else if (op == "DELETE") {
                entry.op = CrudOp::remove;
            } else {
                throw util::JsonShapeError("unknown op " + op);
            }
            entry.table = util::requireString(data, "type");
            entry.id = util::requireString(data, "id");
            if (auto it = data.find("data"); it != data.end() && it->is_object()) {
                entry.opData = *it;
            }
        } catch (const std::exception& e) {
            throw util::JsonShapeError(where + e.what());
        }
        batch.crud.push_back(std::move(entry));
    }
    return batch;
}

void PowerSyncDatabase::completeCrudBatch(const CrudBatch& batch)
{
    writeTransaction([&](SyncWriteContext& tx) {
        for (const CrudEntry& entry : batch.crud) {
            tx.execute("DELETE FROM ps_crud WHERE id = ?", {entry.clientId});
        }
    });
}

void PowerSyncDatabase::connect(std::shared_ptr<PowerSyncBackendConnector> connector)
{
    m_connector = std::move(connector);
}

void PowerSyncDatabase::disconnect()
{
    m_connector.reset();
    PowerSyncStatus status = m_status;
    status.connected = false;
    status.connecting = false;
    status.uploading = false;
    status.downloading = false;
    setStatus(status);
}

bool PowerSyncDatabase::hasConnector() const { return m_connector != nullptr; }

void PowerSyncDatabase::disconnectAndClear()
{
    disconnect();
    std::set<std::string, std::less<>> cleared = {"ps_crud", "ps_oplog", "ps_buckets"};
    applyDownloaded([&](SyncWriteContext& tx) {
        for (const SyncTableSchema& table : powerSyncSchema()) {
            const std::string name(table.name);
            tx.execute("DELETE FROM \"" + name + "\"");
            tx.execute("DELETE FROM \"ps_data__" + name + "\"");
            cleared.insert(name);
            cleared.insert("ps_data__" + name);
        }
        tx.execute("DELETE FROM ps_crud");
        tx.execute("DELETE FROM ps_oplog");
        tx.execute("DELETE FROM ps_buckets");
    });
    // Deleting every row may skip the row-change hook, so say it outright.
    m_core->notifyTables(cleared);
    PowerSyncStatus status = m_status;
    status.lastSyncedAtMs.reset();
    status.uploadError.reset();
    status.downloadError.reset();
    setStatus(status);
}

PowerSyncStatus PowerSyncDatabase::currentStatus() const { return m_status; }

void PowerSyncDatabase::setStatus(const PowerSyncStatus& status)
{
    if (status == m_status) {
        return;
    }
    m_status = status;
    Q_EMIT m_statusSignals->statusChanged();
}

PowerSyncStatusSignals* PowerSyncDatabase::statusSignals() const { return m_statusSignals.get(); }

std::shared_ptr<PowerSyncDatabase> openPowerSyncDatabase(const std::filesystem::path& file)
{
    return std::make_shared<PowerSyncDatabase>(file);
}

} // namespace kb::db

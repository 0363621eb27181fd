// The upload queue of the sync database: SQL functions and temporary
// triggers that record every local insert, update and delete of a synced
// table in ps_crud as the JSON entry the upload reads, and the hooks that
// tell the core which tables a write changed.
#include <sqlite3.h>

#include <cmath>
#include <cstring>
#include <stdexcept>

#include "data/db/sync/powersync_schema.h"
#include "data/db/sync/sync_core_internal.h"
#include "util/json.h"

namespace kb::db::detail {
namespace {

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

void fnRecording(sqlite3_context* ctx, int, sqlite3_value**)
{
    sqlite3_result_int(ctx, coreOf(ctx)->recording() ? 1 : 0);
}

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

// kb_row_changed(table, id): names a written row for the watchers, whether
// or not the change is queued for upload (downloaded rows change lists too).
void fnRowChanged(sqlite3_context* ctx, int, sqlite3_value** argv)
{
    try {
        const auto* id = reinterpret_cast<const char*>(sqlite3_value_text(argv[1]));
        if (id != nullptr) {
            coreOf(ctx)->noteChangedRow(textArg(argv[0]),
                                        std::string_view(id, static_cast<std::size_t>(sqlite3_value_bytes(argv[1]))));
        }
        sqlite3_result_null(ctx);
    } catch (const std::exception& e) {
        sqlite3_result_error(ctx, e.what(), -1);
    }
}

void updateHook(void* core, int, const char*, const char* table, sqlite3_int64)
{
    static_cast<SyncCore*>(core)->noteChangedTable(table);
}

void rollbackHook(void* core) { static_cast<SyncCore*>(core)->dropChangedTables(); }

} // namespace

void installQueueHooks(SqlConnection& connection, SyncCore& core)
{
    sqlite3* db = connection.handle();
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
                            {"kb_ps_delete", 2, fnDelete},
                            {"kb_row_changed", 2, fnRowChanged}};
    for (const Fn& f : functions) {
        const int rc = sqlite3_create_function_v2(db, f.name, f.args, flags, &core, f.fn, nullptr, nullptr, nullptr);
        if (rc != SQLITE_OK) {
            throw connection.error(sqlite3_extended_errcode(db), sqlite3_errmsg(db), f.name);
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
            " WHEN kb_ps_recording() BEGIN INSERT INTO ps_crud (tx_id, data) VALUES (kb_ps_txid(), " + put + "); END;";
        sql += "CREATE TEMP TRIGGER " + sqlName("ps_crud_update_" + name) + " AFTER UPDATE ON " + q +
            " WHEN kb_ps_recording() BEGIN INSERT INTO ps_crud (tx_id, data) VALUES (kb_ps_txid(), " + patch +
            "); END;";
        sql += "CREATE TEMP TRIGGER " + sqlName("ps_crud_delete_" + name) + " AFTER DELETE ON " + q +
            " WHEN kb_ps_recording() BEGIN INSERT INTO ps_crud (tx_id, data) VALUES (kb_ps_txid(), kb_ps_delete(" +
            lit + ", OLD.id)); END;";
        // Every change of a row is named to the watchers, queued or not.
        sql += "CREATE TEMP TRIGGER " + sqlName("ps_rows_insert_" + name) + " AFTER INSERT ON " + q +
            " BEGIN SELECT kb_row_changed(" + lit + ", NEW.id); END;";
        sql += "CREATE TEMP TRIGGER " + sqlName("ps_rows_update_" + name) + " AFTER UPDATE ON " + q +
            " BEGIN SELECT kb_row_changed(" + lit + ", NEW.id); END;";
        sql += "CREATE TEMP TRIGGER " + sqlName("ps_rows_delete_" + name) + " AFTER DELETE ON " + q +
            " BEGIN SELECT kb_row_changed(" + lit + ", OLD.id); END;";
    }
    connection.executeScript(sql);

    sqlite3_update_hook(db, updateHook, &core);
    sqlite3_rollback_hook(db, rollbackHook, &core);
}

} // namespace kb::db::detail

// Opening the sync database: its two connections, write-ahead-log mode and
// the bookkeeping and synced tables, brought to the current schema without
// losing a row.
#include <set>
#include <string>

#include "data/db/sync/powersync_schema.h"
#include "data/db/sync/sync_core_internal.h"

namespace kb::db::detail {
namespace {

// `text` between two `quote`s, each `quote` inside it doubled.
std::string quoted(std::string_view text, char quote)
{
    std::string out(1, quote);
    for (char c : text) {
        out += c;
        if (c == quote) {
            out += quote;
        }
    }
    out += quote;
    return out;
}

const char* const kBookkeepingSql = R"sql(
CREATE TABLE IF NOT EXISTS ps_crud (id INTEGER PRIMARY KEY AUTOINCREMENT, tx_id INTEGER, data TEXT);
CREATE TABLE IF NOT EXISTS ps_oplog (bucket INTEGER NOT NULL, op_id INTEGER NOT NULL, row_type TEXT,
    row_id TEXT, key TEXT, data TEXT, hash INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS ps_buckets (id INTEGER PRIMARY KEY, name TEXT NOT NULL,
    last_applied_op INTEGER NOT NULL DEFAULT 0, last_op INTEGER NOT NULL DEFAULT 0,
    target_op INTEGER NOT NULL DEFAULT 0);
)sql";

const char* const kLocalIndexesSql = R"sql(
CREATE INDEX IF NOT EXISTS dives_by_start_time ON dives (start_time);
CREATE INDEX IF NOT EXISTS dive_annotations_by_dive ON dive_annotations (dive_id);
CREATE INDEX IF NOT EXISTS dive_cylinders_by_dive ON dive_cylinders (dive_id);
CREATE INDEX IF NOT EXISTS dive_attachments_by_parent ON dive_attachments (parent_id, parent_kind);
)sql";

// Tables of this device alone, never replicated: no upload queue records
// them. A file made before one existed gets it on its next opening.
//
// Likewise each dive's own facts (buddies, suit, notes and the rest), as the
// repository held them when the log last wrote or read them there.
//
// Both are kept per repository, by its remote: "remote:", the branch, a
// space and the origin's URL without credentials. No commit id: a history
// the diver rewrote and forced up keeps them. Earlier releases kept them by
// the repository's first commit ("git-root:" and its id), rows the sync
// moves to the remote's key, and site facts before that by the account's
// e-mail, which names no repository for certain: those rows become
// "account:" and the e-mail, kept until a sync sees the clone they were read
// from and gives them to its repository (a row that would clash stays as it
// was). Rows under any of the three prefixes are left as they are.
const char* const kLocalTablesSql = R"sql(
CREATE TABLE IF NOT EXISTS subsurface_site_facts (repository TEXT NOT NULL, site_id TEXT NOT NULL,
    name TEXT, latitude_e5 INTEGER, longitude_e5 INTEGER, PRIMARY KEY (repository, site_id));
CREATE TABLE IF NOT EXISTS subsurface_dive_facts (repository TEXT NOT NULL, dive_id TEXT NOT NULL,
    facts TEXT NOT NULL, PRIMARY KEY (repository, dive_id));
UPDATE OR IGNORE subsurface_site_facts SET repository = 'account:' || repository
    WHERE substr(repository, 1, 7) <> 'remote:' AND substr(repository, 1, 9) <> 'git-root:'
    AND substr(repository, 1, 8) <> 'account:';
)sql";

constexpr OpenOptions kWriteOptions{.readOnly = false, .errorText = ErrorText::messageOnly};
constexpr OpenOptions kReadOptions{.readOnly = true, .errorText = ErrorText::messageOnly};

std::string createSyncedTableSql(const SyncTableSchema& table)
{
    std::string create = "CREATE TABLE " + sqlName(table.name) + " (id TEXT PRIMARY KEY NOT NULL";
    for (const SyncColumn& column : table.columns) {
        create += ", " + sqlName(column.name) + " " + std::string(sqlTypeName(column.type));
    }
    return create + ")";
}

// A file kept by a replication client that presents each table as a view
// over JSON rows in ps_data__<table>: make the table real and carry the rows
// over. ps_data__ keeps its copy, so nothing is lost if this build is
// replaced again.
void replaceViewByTable(SqlConnection& db, const SyncTableSchema& table)
{
    std::string names = "id";
    std::string values = "id";
    for (const SyncColumn& column : table.columns) {
        names += ", " + sqlName(column.name);
        values += ", json_extract(data, " + sqlText("$." + std::string(column.name)) + ")";
    }
    db.executeScript("DROP VIEW " + sqlName(table.name));
    db.executeScript(createSyncedTableSql(table));
    db.executeScript("INSERT OR REPLACE INTO " + sqlName(table.name) + " (" + names + ") SELECT " + values + " FROM " +
                     sqlName("ps_data__" + std::string(table.name)) + " WHERE id IS NOT NULL AND json_valid(data)");
}

// A file written by an older schema: add what is missing, keep the rest.
void addMissingColumns(SqlConnection& db, const SyncTableSchema& table)
{
    std::set<std::string, std::less<>> present;
    for (const SqlRow& row : db.select("SELECT name FROM pragma_table_info(?)", {SqlValue(std::string(table.name))})) {
        present.insert(row.text("name"));
    }
    for (const SyncColumn& column : table.columns) {
        if (!present.contains(column.name)) {
            db.executeScript("ALTER TABLE " + sqlName(table.name) + " ADD COLUMN " + sqlName(column.name) + " " +
                             std::string(sqlTypeName(column.type)));
        }
    }
}

void setUpSchema(SqlConnection& db)
{
    std::string sql = "BEGIN IMMEDIATE;";
    sql += kBookkeepingSql;
    for (const SyncTableSchema& table : powerSyncSchema()) {
        sql += "CREATE TABLE IF NOT EXISTS " + sqlName("ps_data__" + std::string(table.name)) +
            " (id TEXT PRIMARY KEY NOT NULL, data TEXT);";
    }
    sql += "COMMIT;";
    db.executeScript(sql);

    Transaction transaction(db, TransactionBegin::immediate);
    for (const SyncTableSchema& table : powerSyncSchema()) {
        const std::optional<SqlRow> kind =
            db.selectOne("SELECT type FROM sqlite_master WHERE name = ?", {SqlValue(std::string(table.name))});
        if (!kind) {
            db.executeScript(createSyncedTableSql(table));
            continue;
        }
        const std::optional<std::string> type = kind->optText("type");
        if (type == "view") {
            replaceViewByTable(db, table);
        } else if (type == "table") {
            addMissingColumns(db, table);
        } else {
            throw SqlStatementError("the name " + std::string(table.name) + " is taken by a " + type.value_or("?"),
                                    kSqliteError);
        }
    }
    // Local indexes of the replica, never part of what is replicated: the
    // dive list and the statistics read every live dive newest first, which
    // without one sorts the whole table on every read; a dive's annotation,
    // cylinders and attachments are read by its id, which without one scans
    // every row of the log (a change to one dive, a save of its page). A
    // file made before an index existed gets it on its next opening.
    db.executeScript(kLocalIndexesSql);
    db.executeScript(kLocalTablesSql);
    transaction.commit();
}

} // namespace

std::string sqlName(std::string_view name) { return quoted(name, '"'); }

std::string sqlText(std::string_view text) { return quoted(text, '\''); }

void openSyncWriteConnection(SqlConnection& connection, const std::filesystem::path& file)
{
    connection.open(file, kWriteOptions);
    try {
        connection.executeScript("PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;");
        setUpSchema(connection);
    } catch (const SqlStatementError& e) {
        connection.close();
        throw DatabaseOpenError("cannot set up the sync database " + file.string() + ": " + e.what(), e.code());
    }
}

void openSyncReadConnection(SqlConnection& connection, const std::filesystem::path& file)
{
    connection.open(file, kReadOptions);
}

} // namespace kb::db::detail

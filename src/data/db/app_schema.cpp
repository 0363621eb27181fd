#include "data/db/app_schema.h"

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

namespace kb::db::app_schema {

namespace {

using Kind = SchemaChange::Kind;

std::string quotedName(std::string_view name) { return "\"" + std::string(name) + "\""; }

const TableSpec& requireTable(std::string_view name)
{
    const TableSpec* table = findTable(name);
    if (table == nullptr) {
        throw std::invalid_argument("unknown app table " + std::string(name));
    }
    return *table;
}

// The step at which an upgrade creates `table`, or 0 for the tables that no
// step creates (present in every stored version).
int creationStep(std::string_view table)
{
    for (const SchemaChange& change : kSchemaChanges) {
        if (change.kind == Kind::CreateTable && change.table == table) {
            return change.step;
        }
    }
    return 0;
}

// The step that adds `column` to `table`, or 0 when the column is part of
// the table's first definition.
int additionStep(std::string_view table, std::string_view column)
{
    for (const SchemaChange& change : kSchemaChanges) {
        if ((change.kind == Kind::AddColumn || change.kind == Kind::AddColumnIfTableExists) && change.table == table &&
            change.column == column) {
            return change.step;
        }
    }
    return 0;
}

bool pragmaFlag(SqlConnection& connection, std::string_view pragma)
{
    const std::optional<SqlRow> row = connection.selectOne("PRAGMA " + std::string(pragma));
    if (!row || row->size() == 0) {
        return false;
    }
    const auto* value = std::get_if<std::int64_t>(&row->values().front());
    return value != nullptr && *value != 0;
}

void createTable(SqlConnection& connection, const TableSpec& table) { connection.execute(createTableSql(table)); }

void applyChange(SqlConnection& connection, const SchemaChange& change, int from)
{
    switch (change.kind) {
    case Kind::AddColumn: {
        const int created = creationStep(change.table);
        if (created > from) {
            // Created earlier in this same upgrade from its current definition.
            return;
        }
        connection.execute(addColumnSql(requireTable(change.table), change.column));
        return;
    }
    case Kind::AddColumnIfTableExists:
        if (tableExists(connection, change.table)) {
            connection.execute(addColumnSql(requireTable(change.table), change.column));
        }
        return;
    case Kind::CreateTable:
        createTable(connection, requireTable(change.table));
        return;
    case Kind::RebuildTable:
        if (tableExists(connection, change.table)) {
            rebuildTable(connection, requireTable(change.table));
        }
        return;
    case Kind::CreatePlanIndexes:
        connection.execute(kPlanDraftIndexSql);
        connection.execute(kPlanUpdatedIndexSql);
        return;
    }
}

} // namespace

const TableSpec* findTable(std::string_view name)
{
    for (const TableSpec* table : kAllSchemaEntities) {
        if (table->name == name) {
            return table;
        }
    }
    return nullptr;
}

int userVersion(SqlConnection& connection)
{
    const std::optional<SqlRow> row = connection.selectOne("PRAGMA user_version");
    if (!row || row->size() == 0) {
        return 0;
    }
    const auto* value = std::get_if<std::int64_t>(&row->values().front());
    return value != nullptr ? static_cast<int>(*value) : 0;
}

bool tableExists(SqlConnection& connection, std::string_view name)
{
    const SqlValue parameter{std::string(name)};
    return connection
        .selectOne("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?", std::span(&parameter, 1))
        .has_value();
}

void runUpgradeSteps(SqlConnection& connection, int from)
{
    for (const SchemaChange& change : kSchemaChanges) {
        if (from < change.step) {
            applyChange(connection, change, from);
        }
    }
}

void migrate(SqlConnection& connection)
{
    const int stored = userVersion(connection);
    if (stored == kSchemaVersion) {
        return;
    }
    if (stored > kSchemaVersion) {
        // Written by a newer build: open as it is. Lowering the stored
        // version would make that build upgrade over its own tables.
        return;
    }
    // The steps and the version go in one transaction: a failed step leaves
    // no half-upgraded file behind that would fail on "duplicate column" at
    // every later start. The version is written once at the end because the
    // guards of step 8 depend on the version the file was stored at.
    // Rebuilding a table with foreign-key enforcement on would break its
    // references; the switch has no effect inside a transaction, so it is
    // flipped around the whole upgrade (never needed by this program, which
    // leaves enforcement off).
    const bool foreignKeys = stored != 0 && pragmaFlag(connection, "foreign_keys");
    if (foreignKeys) {
        connection.execute("PRAGMA foreign_keys = OFF");
    }
    struct RestoreForeignKeys {
        SqlConnection& connection;
        bool on;
        ~RestoreForeignKeys()
        {
            if (on) {
                try {
                    connection.execute("PRAGMA foreign_keys = ON");
                } catch (const SqlStatementError&) {
                }
            }
        }
    } restore{connection, foreignKeys};
    connection.transaction([&] {
        if (stored == 0) {
            for (const TableSpec* table : kAllSchemaEntities) {
                createTable(connection, *table);
            }
        } else {
            runUpgradeSteps(connection, stored);
        }
        connection.execute("PRAGMA user_version = " + std::to_string(kSchemaVersion));
    });
}

void rebuildTable(SqlConnection& connection, const TableSpec& table)
{
    const std::string name(table.name);
    const std::string temporary = "tmp_for_copy_" + name;
    connection.transaction([&] {
        const SqlValue parameter{name};
        std::vector<std::string> dependents;
        for (const SqlRow& row : connection.select(
                 "SELECT sql FROM sqlite_master WHERE tbl_name = ? AND type IN ('index', 'trigger', 'view')",
                 std::span(&parameter, 1))) {
            if (const auto* sql = std::get_if<std::string>(&row.values().front())) {
                dependents.push_back(*sql); // automatic indexes have no SQL and come back by themselves
            }
        }
        connection.execute(createTableSql(table, temporary));
        std::string columns;
        for (const ColumnDef& column : table.columns) {
            if (!columns.empty()) {
                columns += ", ";
            }
            columns += quotedName(column.sqlName);
        }
        connection.execute("INSERT INTO " + quotedName(temporary) + " (" + columns + ") SELECT " + columns + " FROM " +
                           quotedName(name));
        connection.execute("DROP TABLE " + quotedName(name));
        const bool legacyRename = pragmaFlag(connection, "legacy_alter_table");
        if (!legacyRename) {
            connection.execute("PRAGMA legacy_alter_table = ON");
        }
        try {
            connection.execute("ALTER TABLE " + quotedName(temporary) + " RENAME TO " + quotedName(name));
        } catch (...) {
            if (!legacyRename) {
                connection.execute("PRAGMA legacy_alter_table = OFF");
            }
            throw;
        }
        if (!legacyRename) {
            connection.execute("PRAGMA legacy_alter_table = OFF");
        }
        for (const std::string& sql : dependents) {
            connection.execute(sql);
        }
    });
}

void createSchemaAsOfVersion(SqlConnection& connection, int version, std::span<const std::string_view> omittedTables)
{
    if (version < 1 || version > kSchemaVersion) {
        throw std::invalid_argument("schema version must be 1 to 20");
    }
    connection.transaction([&] {
        for (const TableSpec* table : kAllSchemaEntities) {
            if (std::find(omittedTables.begin(), omittedTables.end(), table->name) != omittedTables.end()) {
                continue;
            }
            if (creationStep(table->name) > version) {
                continue;
            }
            // First-definition columns in their current order, then the
            // added ones in the order the steps added them.
            std::vector<ColumnDef> columns;
            std::vector<std::pair<int, ColumnDef>> added;
            for (const ColumnDef& column : table->columns) {
                const int step = additionStep(table->name, column.sqlName);
                if (step == 0) {
                    columns.push_back(column);
                } else if (step <= version) {
                    added.emplace_back(step, column);
                }
            }
            std::stable_sort(added.begin(), added.end(),
                             [](const auto& a, const auto& b) { return a.first < b.first; });
            for (const auto& [step, column] : added) {
                columns.push_back(column);
            }
            const TableSpec asOfVersion{table->name, columns, table->primaryKey};
            connection.execute(createTableSql(asOfVersion));
        }
        connection.execute("PRAGMA user_version = " + std::to_string(version));
    });
}

} // namespace kb::db::app_schema

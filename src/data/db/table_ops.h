// Typed statements over a table descriptor: select into rows, insert and
// upsert from companions. Built from the descriptor's column list, so no
// table needs hand-written SQL for these.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "data/db/sql_connection.h"
#include "data/db/table.h"

namespace kb::db {

namespace detail {

inline void appendQuoted(std::string& sql, std::string_view name)
{
    sql += '"';
    sql += name;
    sql += '"';
}

// INSERT INTO "t" ("a", "b") VALUES (?, ?) for the columns in `values`.
inline std::string insertSql(std::string_view table, const ColumnValues& values)
{
    std::string sql = "INSERT INTO ";
    appendQuoted(sql, table);
    if (values.empty()) {
        sql += " DEFAULT VALUES";
        return sql;
    }
    sql += " (";
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i > 0) {
            sql += ", ";
        }
        appendQuoted(sql, values[i].first);
    }
    sql += ") VALUES (";
    for (std::size_t i = 0; i < values.size(); ++i) {
        sql += i > 0 ? ", ?" : "?";
    }
    sql += ')';
    return sql;
}

inline std::vector<SqlValue> boundValues(const ColumnValues& values)
{
    std::vector<SqlValue> bound;
    bound.reserve(values.size());
    for (const auto& [name, value] : values) {
        bound.push_back(value);
    }
    return bound;
}

} // namespace detail

/// Every row of the table, in SQLite's order.
template <TableRow Row>
[[nodiscard]] std::vector<Row> selectAll(SqlConnection& connection, const Table<Row>& table)
{
    std::string sql = "SELECT * FROM ";
    detail::appendQuoted(sql, table.actualTableName());
    std::vector<Row> rows;
    for (const SqlRow& result : connection.select(sql)) {
        rows.push_back(table.map(result));
    }
    return rows;
}

/// The rows matching `whereSql` (an SQL condition with ? parameters).
template <TableRow Row>
[[nodiscard]] std::vector<Row> selectWhere(SqlConnection& connection, const Table<Row>& table,
                                           std::string_view whereSql, std::span<const SqlValue> parameters = {})
{
    std::string sql = "SELECT * FROM ";
    detail::appendQuoted(sql, table.actualTableName());
    sql += " WHERE ";
    sql += whereSql;
    std::vector<Row> rows;
    for (const SqlRow& result : connection.select(sql, parameters)) {
        rows.push_back(table.map(result));
    }
    return rows;
}

/// Inserts the companion's present columns after the insert check and
/// returns the new row id. Throws InvalidDataException (nothing written) or
/// SqlStatementError.
template <TableCompanion Companion>
std::int64_t insertRow(SqlConnection& connection, const Table<typename Companion::RowType>& table,
                       const Companion& companion)
{
    table.validateIntegrity(companion);
    const ColumnValues values = companion.toColumns();
    const std::vector<SqlValue> bound = detail::boundValues(values);
    connection.execute(detail::insertSql(table.actualTableName(), values), bound);
    return connection.lastInsertRowid();
}

/// Insert, or when a row with the same primary key exists, an update of that
/// row that sets exactly the companion's present columns to the proposed
/// values (named through the alias "excluded"). Runs the insert check first.
template <TableCompanion Companion>
void insertOnConflictUpdate(SqlConnection& connection, const Table<typename Companion::RowType>& table,
                            const Companion& companion)
{
    table.validateIntegrity(companion);
    const ColumnValues values = companion.toColumns();
    const Table<typename Companion::RowType> excluded = table.createAlias("excluded");
    std::string sql = detail::insertSql(table.actualTableName(), values);
    sql += " ON CONFLICT (";
    bool first = true;
    for (std::string_view key : table.spec().primaryKey) {
        if (key.empty()) {
            break;
        }
        if (!first) {
            sql += ", ";
        }
        first = false;
        detail::appendQuoted(sql, key);
    }
    sql += ") DO UPDATE SET ";
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i > 0) {
            sql += ", ";
        }
        detail::appendQuoted(sql, values[i].first);
        sql += " = ";
        detail::appendQuoted(sql, excluded.aliasedName());
        sql += '.';
        detail::appendQuoted(sql, values[i].first);
    }
    const std::vector<SqlValue> bound = detail::boundValues(values);
    connection.execute(sql, bound);
}

} // namespace kb::db

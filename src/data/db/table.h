// A table descriptor of the typed SQL layer: one table's definition bound to
// its row type, optionally under an alias. SQLite-free.
#pragma once

#include <string>
#include <string_view>

#include "data/db/row_schema.h"

namespace kb::db {

/// Descriptor of a table whose rows are `Row`: SQL name, columns, primary
/// key, the mapping of a result row to `Row` and the insert check.
///
/// An aliased descriptor names itself by its alias: upserts use the alias
/// "excluded" for the proposed row, and a table definition written from an
/// aliased descriptor creates a table of the alias's name with the same
/// columns (the cylinders rebuild creates "tmp_for_copy_cylinders" that way).
template <TableRow Row>
class Table {
public:
    using RowType = Row;

    constexpr explicit Table(const TableSpec& spec, std::string_view alias = {})
        : m_spec(&spec)
        , m_alias(alias)
    {
    }

    [[nodiscard]] constexpr const TableSpec& spec() const { return *m_spec; }
    [[nodiscard]] constexpr std::string_view actualTableName() const { return m_spec->name; }
    /// The alias when there is one, else the table name.
    [[nodiscard]] constexpr std::string_view aliasedName() const { return m_alias.empty() ? m_spec->name : m_alias; }
    [[nodiscard]] constexpr std::span<const ColumnDef> columns() const { return m_spec->columns; }

    /// The same table under another name in SQL.
    [[nodiscard]] constexpr Table createAlias(std::string_view alias) const { return Table(*m_spec, alias); }

    /// CREATE TABLE IF NOT EXISTS under aliasedName().
    [[nodiscard]] std::string createTableSql() const { return db::createTableSql(*m_spec, aliasedName()); }

    /// A row from a result row; see readRow.
    [[nodiscard]] Row map(const SqlRow& result, std::string_view prefix = {}) const
    {
        return readRow<Row>(result, prefix);
    }

    /// The insert check; throws InvalidDataException.
    template <TableCompanion Companion>
    requires std::is_same_v<typename Companion::RowType, Row>
    void validateIntegrity(const Companion& companion) const { validateInsert(companion); }

private:
    const TableSpec* m_spec;
    std::string_view m_alias;
};

} // namespace kb::db

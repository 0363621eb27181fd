// Values crossing the SQL boundary of both local databases: one SQLite value,
// the arguments of a statement, and one result row read by column name.
// SQLite-free and header-only: the stored row types read themselves from an
// SqlRow in code that does not link the storage layer.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "data/db/database_error.h"

namespace kb::db {

using Bytes = std::vector<std::uint8_t>;

/// One bound or read SQL value: NULL (std::monostate), integer, real, text or
/// blob.
using SqlValue = std::variant<std::monostate, std::int64_t, double, std::string, Bytes>;

/// The positional arguments of one statement, bound to its "?" in order.
using SqlArgs = std::vector<SqlValue>;

[[nodiscard]] inline bool isNull(const SqlValue& value) { return std::holds_alternative<std::monostate>(value); }

/// NULL for no value, else the value: keeps call sites short when binding
/// optional columns.
template <typename T>
[[nodiscard]] SqlValue sqlValue(const std::optional<T>& value)
{
    if (!value) {
        return std::monostate{};
    }
    return SqlValue(*value);
}

/// "NULL", "integer", "real", "text" or "blob".
[[nodiscard]] inline std::string_view kindName(const SqlValue& value)
{
    switch (value.index()) {
    case 0:
        return "NULL";
    case 1:
        return "integer";
    case 2:
        return "real";
    case 3:
        return "text";
    default:
        return "blob";
    }
}

/// Kind-checked reads of one value; `column` names it in the error. For
/// readers that find their columns by position as well as by name: NULL or
/// another kind is a ColumnTypeError, and realValue widens an integer.
[[noreturn]] inline void throwColumnKind(std::string_view column, std::string_view wanted, const SqlValue& got)
{
    throw ColumnTypeError("column " + std::string(column) + ": expected " + std::string(wanted) + ", found " +
                          std::string(kindName(got)));
}
[[nodiscard]] inline std::int64_t integerValue(const SqlValue& value, std::string_view column)
{
    if (const auto* i = std::get_if<std::int64_t>(&value)) {
        return *i;
    }
    throwColumnKind(column, "integer", value);
}
[[nodiscard]] inline double realValue(const SqlValue& value, std::string_view column)
{
    if (const auto* d = std::get_if<double>(&value)) {
        return *d;
    }
    if (const auto* i = std::get_if<std::int64_t>(&value)) {
        return static_cast<double>(*i);
    }
    throwColumnKind(column, "number", value);
}
[[nodiscard]] inline const std::string& textValue(const SqlValue& value, std::string_view column)
{
    if (const auto* s = std::get_if<std::string>(&value)) {
        return *s;
    }
    throwColumnKind(column, "text", value);
}

/// One row of a query result. The column names are shared by every row of
/// one statement. Columns are read by name; a name the row does not have
/// reads as NULL, so optional readers give none and required readers throw.
class SqlRow {
public:
    SqlRow() = default;
    SqlRow(std::shared_ptr<const std::vector<std::string>> names, std::vector<SqlValue> values)
        : m_names(std::move(names))
        , m_values(std::move(values))
    {
    }

    [[nodiscard]] std::size_t size() const { return m_values.size(); }
    [[nodiscard]] const std::vector<SqlValue>& values() const { return m_values; }
    [[nodiscard]] const std::vector<std::string>& columnNames() const { return m_names ? *m_names : noNames(); }
    [[nodiscard]] std::string_view nameAt(std::size_t index) const
    {
        return m_names && index < m_names->size() ? std::string_view((*m_names)[index]) : std::string_view();
    }

    /// The value of the column named `prefix + "." + name` (or `name` without
    /// a prefix), or nullptr when the result has no such column. `hint` is
    /// where the column probably is (a SELECT * of a table lists columns in
    /// declaration order); it only saves the search.
    [[nodiscard]] const SqlValue* find(std::string_view name, std::string_view prefix = {}, std::size_t hint = 0) const
    {
        if (!m_names) {
            return nullptr;
        }
        const std::size_t count = std::min(m_names->size(), m_values.size());
        if (hint < count && matches((*m_names)[hint], name, prefix)) {
            return &m_values[hint];
        }
        for (std::size_t i = 0; i < count; ++i) {
            if (matches((*m_names)[i], name, prefix)) {
                return &m_values[i];
            }
        }
        return nullptr;
    }

    [[nodiscard]] bool hasColumn(std::string_view name) const { return find(name) != nullptr; }

    /// The value of the first column of that name, or NULL.
    [[nodiscard]] const SqlValue& value(std::string_view name) const
    {
        const SqlValue* found = find(name);
        return found != nullptr ? *found : nullValue();
    }
    [[nodiscard]] bool isNull(std::string_view name) const { return db::isNull(value(name)); }

    /// Required readers: throw ColumnTypeError when the value is NULL or of
    /// another kind. real() accepts an integer too and widens it.
    [[nodiscard]] std::int64_t integer(std::string_view name) const { return integerValue(value(name), name); }
    [[nodiscard]] double real(std::string_view name) const { return realValue(value(name), name); }
    [[nodiscard]] const std::string& text(std::string_view name) const { return textValue(value(name), name); }

    /// Optional readers: none for NULL, ColumnTypeError for another kind.
    [[nodiscard]] std::optional<std::int64_t> optInteger(std::string_view name) const
    {
        return isNull(name) ? std::nullopt : std::optional<std::int64_t>(integer(name));
    }
    [[nodiscard]] std::optional<double> optReal(std::string_view name) const
    {
        return isNull(name) ? std::nullopt : std::optional<double>(real(name));
    }
    [[nodiscard]] std::optional<std::string> optText(std::string_view name) const
    {
        return isNull(name) ? std::nullopt : std::optional<std::string>(text(name));
    }

    /// The same readers by position, for a statement whose column order is
    /// known: no name is looked up. A position past the row reads as NULL.
    [[nodiscard]] const SqlValue& valueAt(std::size_t index) const
    {
        return index < m_values.size() ? m_values[index] : nullValue();
    }
    [[nodiscard]] std::int64_t integerAt(std::size_t index) const
    {
        return integerValue(valueAt(index), nameAt(index));
    }
    [[nodiscard]] const std::string& textAt(std::size_t index) const
    {
        return textValue(valueAt(index), nameAt(index));
    }
    [[nodiscard]] std::optional<double> optRealAt(std::size_t index) const
    {
        const SqlValue& v = valueAt(index);
        return db::isNull(v) ? std::nullopt : std::optional<double>(realValue(v, nameAt(index)));
    }

private:
    [[nodiscard]] static bool matches(std::string_view candidate, std::string_view name, std::string_view prefix)
    {
        if (prefix.empty()) {
            return candidate == name;
        }
        return candidate.size() == prefix.size() + 1 + name.size() && candidate.starts_with(prefix) &&
            candidate[prefix.size()] == '.' && candidate.ends_with(name);
    }

    static const SqlValue& nullValue()
    {
        static const SqlValue kNull{};
        return kNull;
    }
    static const std::vector<std::string>& noNames()
    {
        static const std::vector<std::string> kNone;
        return kNone;
    }

    std::shared_ptr<const std::vector<std::string>> m_names;
    std::vector<SqlValue> m_values;
};

using SqlRows = std::vector<SqlRow>;

} // namespace kb::db

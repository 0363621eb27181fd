// Values bound to and read from the sync database: one SQLite value (NULL,
// integer, real, text or blob) and one result row read by column name.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "data/db/row_schema.h"
#include "util/digest.h"

namespace kb::db {

/// One SQLite value. std::monostate is NULL. The same type as the typed SQL
/// layer's value, so rows convert without copying values one by one.
using SyncValue = SqlValue;

/// The positional arguments of one statement, bound to its "?" in order.
using SyncArgs = std::vector<SyncValue>;

/// NULL for no value, else the value. Keeps call sites short when binding
/// optional columns.
template <typename T>
[[nodiscard]] SyncValue syncValue(const std::optional<T>& value)
{
    if (!value) {
        return std::monostate{};
    }
    return SyncValue(*value);
}

[[nodiscard]] inline bool isNull(const SyncValue& value) { return std::holds_alternative<std::monostate>(value); }

/// A column that does not hold the kind a reader requires (NULL in a required
/// column included). The text names the column.
class SyncTypeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// One result row. Columns are read by name; a name the row does not have
/// reads as NULL, so optional readers give none and required readers throw.
class SyncRow {
public:
    SyncRow() = default;
    SyncRow(std::shared_ptr<const std::vector<std::string>> names, std::vector<SyncValue> values);

    [[nodiscard]] const std::vector<std::string>& columnNames() const;
    [[nodiscard]] const std::vector<SyncValue>& values() const { return m_values; }
    [[nodiscard]] bool hasColumn(std::string_view name) const;

    /// The value of the first column of that name, or NULL.
    [[nodiscard]] const SyncValue& value(std::string_view name) const;
    [[nodiscard]] bool isNull(std::string_view name) const;

    /// Required readers: throw SyncTypeError when the value is NULL or of
    /// another kind. real() accepts an integer too and widens it.
    [[nodiscard]] std::int64_t integer(std::string_view name) const;
    [[nodiscard]] double real(std::string_view name) const;
    [[nodiscard]] const std::string& text(std::string_view name) const;

    /// Optional readers: none for NULL, SyncTypeError for another kind.
    [[nodiscard]] std::optional<std::int64_t> optInteger(std::string_view name) const;
    [[nodiscard]] std::optional<double> optReal(std::string_view name) const;
    [[nodiscard]] std::optional<std::string> optText(std::string_view name) const;

    /// The same row for the typed SQL layer's readers (Row::map).
    [[nodiscard]] ResultRow toResultRow() const { return ResultRow(m_names, m_values); }

private:
    std::shared_ptr<const std::vector<std::string>> m_names;
    std::vector<SyncValue> m_values;
};

using SyncRows = std::vector<SyncRow>;

/// "NULL", "integer", "real", "text" or "blob".
[[nodiscard]] std::string_view kindName(const SyncValue& value);

} // namespace kb::db

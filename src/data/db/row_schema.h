// The SQLite-free half of the typed SQL layer: column descriptors, stored
// rows and companions generated from one column list per table, and the
// generic operations on them (reading from a result row, column maps, JSON
// and text forms, equality, hash, the insert check).
//
// Header-only on purpose: engines in kb_core (the dive merge) use the stored
// `Dive` row without linking kb_storage, so nothing here may need sqlite3.h,
// Qt or a kb_storage object file.
//
// How a table is written
// ----------------------
// 1. One column list, an X-macro that calls X once per column in declaration
//    order:
//
//        #define KB_DB_IMPORT_STATES_COLUMNS(X)
//            X(dcSerial,        "dc_serial",        Text,    NotNull,  "", "")
//            X(lastFingerprint, "last_fingerprint", Blob,    Nullable, "", "")
//            X(lastImportAt,    "last_import_at",   Integer, Nullable, "", "")
//
//    (with a line-continuation backslash after each line but the last).
//
//    The arguments are: field name (lower camel form of the SQL name), SQL
//    name, kind (Text, Integer, Real, Blob), NotNull or Nullable, the SQL
//    text of a constant default ("" for none) and the column constraint
//    ("" for none, e.g. "UNIQUE", "REFERENCES dives (id)",
//    "PRIMARY KEY AUTOINCREMENT").
// 2. The row type: `struct ImportState { KB_DB_ROW_BODY(ImportState, KB_DB_IMPORT_STATES_COLUMNS) };`
//    gives one field per column (std::optional where nullable), `columns`,
//    `forEachField`, ==, toJson, toString, toColumns and `map` (reading).
// 3. Optionally a companion (partial row for inserts and upserts):
//    `struct ImportStatesCompanion { KB_DB_COMPANION_BODY(ImportStatesCompanion, ImportState,
//    KB_DB_IMPORT_STATES_COLUMNS) static ImportStatesCompanion insert(...); };`
//    (KB_DB_COMPANION_BODY_WITHOUT_ROWID where the table has no `rowid` field).
// 4. A TableSpec constant: SQL name, columns and primary key, from which
//    createTableSql / addColumnSql build the DDL.
//
// A synced table can reuse the same pattern with its own column list.
#pragma once

#include <algorithm>
#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "data/db/sql_row.h"
#include "util/json.h"
#include "util/number_text.h"

namespace kb::db {

/// The four storage kinds of the local databases. There is no boolean and no
/// date-time kind: flags are integers and times are integer epoch units.
enum class ColumnKind { Text, Integer, Real, Blob };

enum class Nullability { NotNull, Nullable };

/// Constraint text of an autoincrement key: such a column is neither required
/// on insert nor repeated in the table's PRIMARY KEY constraint.
inline constexpr std::string_view kAutoIncrementKey = "PRIMARY KEY AUTOINCREMENT";

template <ColumnKind K>
struct KindValue;
template <>
struct KindValue<ColumnKind::Text> {
    using type = std::string;
};
template <>
struct KindValue<ColumnKind::Integer> {
    using type = std::int64_t;
};
template <>
struct KindValue<ColumnKind::Real> {
    using type = double;
};
template <>
struct KindValue<ColumnKind::Blob> {
    using type = Bytes;
};

/// The C++ type of a row field: the kind's value, optional when nullable.
template <ColumnKind K, Nullability N>
using FieldType = std::conditional_t<N == Nullability::Nullable, std::optional<typename KindValue<K>::type>,
                                     typename KindValue<K>::type>;

/// One column of a table definition.
struct ColumnDef {
    std::string_view sqlName;
    std::string_view fieldName;
    ColumnKind kind = ColumnKind::Text;
    bool nullable = false;
    std::string_view defaultSql; ///< constant default as SQL text, empty for none
    std::string_view constraint; ///< column constraint, empty for none

    [[nodiscard]] constexpr bool isAutoIncrementKey() const { return constraint == kAutoIncrementKey; }
    /// Non-null, no default and not an autoincrement key.
    [[nodiscard]] constexpr bool requiredOnInsert() const
    {
        return !nullable && defaultSql.empty() && !isAutoIncrementKey();
    }
};

[[nodiscard]] constexpr std::string_view sqlTypeName(ColumnKind kind)
{
    switch (kind) {
    case ColumnKind::Text:
        return "TEXT";
    case ColumnKind::Integer:
        return "INTEGER";
    case ColumnKind::Real:
        return "REAL";
    case ColumnKind::Blob:
        return "BLOB";
    }
    return "TEXT";
}

/// `"name" TYPE NOT NULL|NULL[ DEFAULT d][ constraint]`, the form used both in
/// CREATE TABLE and in ALTER TABLE ... ADD COLUMN.
[[nodiscard]] inline std::string columnDefinitionSql(const ColumnDef& column)
{
    std::string sql;
    sql += '"';
    sql += column.sqlName;
    sql += "\" ";
    sql += sqlTypeName(column.kind);
    sql += column.nullable ? " NULL" : " NOT NULL";
    if (!column.defaultSql.empty()) {
        sql += " DEFAULT ";
        sql += column.defaultSql;
    }
    if (!column.constraint.empty()) {
        sql += ' ';
        sql += column.constraint;
    }
    return sql;
}

/// A table definition: SQL name, columns in declaration order, primary key.
struct TableSpec {
    std::string_view name;
    std::span<const ColumnDef> columns;
    std::array<std::string_view, 4> primaryKey{}; ///< key columns in key order, unused slots empty

    [[nodiscard]] const ColumnDef* findColumn(std::string_view sqlName) const
    {
        for (const ColumnDef& column : columns) {
            if (column.sqlName == sqlName) {
                return &column;
            }
        }
        return nullptr;
    }
};

/// CREATE TABLE IF NOT EXISTS with every column and, unless the key column
/// is an autoincrement column, the PRIMARY KEY table constraint.
[[nodiscard]] inline std::string createTableSql(const TableSpec& table, std::string_view nameOverride = {})
{
    std::string sql = "CREATE TABLE IF NOT EXISTS \"";
    sql += nameOverride.empty() ? table.name : nameOverride;
    sql += "\" (";
    bool first = true;
    bool autoIncrementKey = false;
    for (const ColumnDef& column : table.columns) {
        if (!first) {
            sql += ", ";
        }
        first = false;
        sql += columnDefinitionSql(column);
        autoIncrementKey = autoIncrementKey || column.isAutoIncrementKey();
    }
    if (!autoIncrementKey && !table.primaryKey[0].empty()) {
        sql += ", PRIMARY KEY (";
        bool firstKey = true;
        for (std::string_view key : table.primaryKey) {
            if (key.empty()) {
                break;
            }
            if (!firstKey) {
                sql += ", ";
            }
            firstKey = false;
            sql += '"';
            sql += key;
            sql += '"';
        }
        sql += ')';
    }
    sql += ");";
    return sql;
}

/// ALTER TABLE ... ADD COLUMN with the column's current definition. Throws
/// std::invalid_argument when the table has no such column.
[[nodiscard]] inline std::string addColumnSql(const TableSpec& table, std::string_view columnName)
{
    const ColumnDef* column = table.findColumn(columnName);
    if (column == nullptr) {
        throw std::invalid_argument("table " + std::string(table.name) + " has no column " + std::string(columnName));
    }
    return "ALTER TABLE \"" + std::string(table.name) + "\" ADD COLUMN " + columnDefinitionSql(*column) + ";";
}

// ---------------------------------------------------------------------------
// Values crossing the SQL boundary

/// Column name to value, in column order: the write form of a row or companion.
using ColumnValues = std::vector<std::pair<std::string, SqlValue>>;

namespace detail {

[[nodiscard]] inline const char* storageClassName(const SqlValue& value)
{
    switch (value.index()) {
    case 0:
        return "NULL";
    case 1:
        return "an integer";
    case 2:
        return "a real";
    case 3:
        return "a text";
    default:
        return "a blob";
    }
}

[[nodiscard]] inline ColumnTypeError wrongClass(const ColumnDef& column, const SqlValue& value)
{
    return ColumnTypeError("column " + std::string(column.sqlName) + " holds " + storageClassName(value) + " where " +
                           std::string(sqlTypeName(column.kind)) + " was expected");
}

// Reads one stored value into the field's C++ type. A REAL column may hold
// an integer storage class (SQLite keeps integral reals compactly), so reals
// widen integers; every other mismatch is refused.
inline void readValue(const ColumnDef& column, const SqlValue& value, std::string& out)
{
    if (const auto* text = std::get_if<std::string>(&value)) {
        out = *text;
        return;
    }
    throw wrongClass(column, value);
}

inline void readValue(const ColumnDef& column, const SqlValue& value, std::int64_t& out)
{
    if (const auto* integer = std::get_if<std::int64_t>(&value)) {
        out = *integer;
        return;
    }
    throw wrongClass(column, value);
}

inline void readValue(const ColumnDef& column, const SqlValue& value, double& out)
{
    if (const auto* real = std::get_if<double>(&value)) {
        out = *real;
        return;
    }
    if (const auto* integer = std::get_if<std::int64_t>(&value)) {
        out = static_cast<double>(*integer);
        return;
    }
    throw wrongClass(column, value);
}

inline void readValue(const ColumnDef& column, const SqlValue& value, Bytes& out)
{
    if (const auto* bytes = std::get_if<Bytes>(&value)) {
        out = *bytes;
        return;
    }
    throw wrongClass(column, value);
}

template <class T>
void readValue(const ColumnDef& column, const SqlValue& value, std::optional<T>& out)
{
    if (std::holds_alternative<std::monostate>(value)) {
        out.reset();
        return;
    }
    T inner{};
    readValue(column, value, inner);
    out = std::move(inner);
}

template <class T>
struct IsOptional : std::false_type {
};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {
};

template <class T>
void readField(const ColumnDef& column, std::size_t index, const SqlRow& row, std::string_view prefix, T& out)
{
    const SqlValue* value = row.find(column.sqlName, prefix, index);
    if (value == nullptr) {
        throw ColumnTypeError("result has no column " + std::string(column.sqlName));
    }
    if constexpr (!IsOptional<T>::value) {
        if (std::holds_alternative<std::monostate>(*value)) {
            throw ColumnTypeError("NULL in non-null column " + std::string(column.sqlName));
        }
    }
    readValue(column, *value, out);
}

[[nodiscard]] inline SqlValue toSqlValue(const std::string& v) { return v; }
[[nodiscard]] inline SqlValue toSqlValue(std::int64_t v) { return v; }
[[nodiscard]] inline SqlValue toSqlValue(double v) { return v; }
[[nodiscard]] inline SqlValue toSqlValue(const Bytes& v) { return v; }
template <class T>
[[nodiscard]] SqlValue toSqlValue(const std::optional<T>& v)
{
    return v ? toSqlValue(*v) : SqlValue{};
}

[[nodiscard]] inline util::Json toJsonValue(const std::string& v) { return v; }
[[nodiscard]] inline util::Json toJsonValue(std::int64_t v) { return v; }
[[nodiscard]] inline util::Json toJsonValue(double v) { return util::jsonDouble(v); }
[[nodiscard]] inline util::Json toJsonValue(const Bytes& v)
{
    util::Json array = util::Json::array();
    for (std::uint8_t byte : v) {
        array.push_back(static_cast<int>(byte));
    }
    return array;
}
template <class T>
[[nodiscard]] util::Json toJsonValue(const std::optional<T>& v)
{
    return v ? toJsonValue(*v) : util::Json(nullptr);
}

// Text forms of field values: texts as they are, integers in decimal, reals
// in their shortest round-trip form ("200.0"; "NaN", "Infinity" have no
// JSON form but still print), byte arrays as "[1, 2, 3]", null as "null".
[[nodiscard]] inline std::string toText(const std::string& v) { return v; }
[[nodiscard]] inline std::string toText(std::int64_t v) { return std::to_string(v); }
[[nodiscard]] inline std::string toText(double v)
{
    if (v != v) {
        return "NaN";
    }
    if (v == std::numeric_limits<double>::infinity()) {
        return "Infinity";
    }
    if (v == -std::numeric_limits<double>::infinity()) {
        return "-Infinity";
    }
    return util::shortestDouble(v);
}
[[nodiscard]] inline std::string toText(const Bytes& v)
{
    std::string text = "[";
    for (std::size_t i = 0; i < v.size(); ++i) {
        if (i > 0) {
            text += ", ";
        }
        text += std::to_string(v[i]);
    }
    text += ']';
    return text;
}
template <class T>
[[nodiscard]] std::string toText(const std::optional<T>& v)
{
    return v ? toText(*v) : std::string("null");
}

[[nodiscard]] inline std::size_t hashValue(const std::string& v) { return std::hash<std::string>{}(v); }
[[nodiscard]] inline std::size_t hashValue(std::int64_t v) { return std::hash<std::int64_t>{}(v); }
[[nodiscard]] inline std::size_t hashValue(double v) { return std::hash<double>{}(v); }
[[nodiscard]] inline std::size_t hashValue(const Bytes& v)
{
    // Content, not identity: equal byte arrays must hash alike.
    return std::hash<std::string_view>{}(std::string_view(reinterpret_cast<const char*>(v.data()), v.size()));
}
template <class T>
[[nodiscard]] std::size_t hashValue(const std::optional<T>& v)
{
    return v ? hashValue(*v) : std::size_t{0x9e3779b9U};
}

inline void combineHash(std::size_t& seed, std::size_t value)
{
    seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
}

} // namespace detail

// ---------------------------------------------------------------------------
// Generic row operations

/// A stored row generated by KB_DB_ROW_BODY.
template <class R>
concept TableRow = requires(const R& row)
{
    {
        R::rowTypeName
        } -> std::convertible_to<std::string_view>;
    R::columns.size();
};

/// Reads a row from a result row, each column by its SQL name or, with a
/// prefix (joins), by prefix + "." + name. Throws ColumnTypeError on a NULL in
/// a non-null column, a missing column or a value of another kind.
template <TableRow R>
[[nodiscard]] R readRow(const SqlRow& result, std::string_view prefix = {})
{
    R row{};
    std::size_t index = 0;
    R::forEachField(
        row, [&](const ColumnDef& column, auto& field) { detail::readField(column, index++, result, prefix, field); });
    return row;
}

/// SQL column name to value in column order; a null optional field is left
/// out, so that writing the row leaves that column to its default or NULL.
template <TableRow R>
[[nodiscard]] ColumnValues rowColumnMap(const R& row)
{
    ColumnValues values;
    values.reserve(R::columns.size());
    R::forEachField(row, [&](const ColumnDef& column, const auto& field) {
        if constexpr (detail::IsOptional<std::remove_cvref_t<decltype(field)>>::value) {
            if (!field.has_value()) {
                return;
            }
        }
        values.emplace_back(std::string(column.sqlName), detail::toSqlValue(field));
    });
    return values;
}

/// Field name to value in column order; null fields map to null, blobs to
/// their array of byte values.
template <TableRow R>
[[nodiscard]] util::Json rowToJson(const R& row)
{
    util::Json json = util::Json::object();
    R::forEachField(row, [&](const ColumnDef& column, const auto& field) {
        json[std::string(column.fieldName)] = detail::toJsonValue(field);
    });
    return json;
}

/// "Row(field: value, field: value)".
template <TableRow R>
[[nodiscard]] std::string rowToText(const R& row)
{
    std::string text(R::rowTypeName);
    text += '(';
    bool first = true;
    R::forEachField(row, [&](const ColumnDef& column, const auto& field) {
        if (!first) {
            text += ", ";
        }
        first = false;
        text += column.fieldName;
        text += ": ";
        text += detail::toText(field);
    });
    text += ')';
    return text;
}

/// One combined hash of every field in column order, blobs by content.
template <TableRow R>
[[nodiscard]] std::size_t rowHash(const R& row)
{
    std::size_t seed = 0;
    R::forEachField(row,
                    [&](const ColumnDef&, const auto& field) { detail::combineHash(seed, detail::hashValue(field)); });
    return seed;
}

// ---------------------------------------------------------------------------
// Companions

/// A companion field: absent, or present with a value. For a nullable column
/// T is std::optional<...>, so "present null" is Value(std::nullopt); a
/// non-null column cannot hold null at all (the type refuses it).
template <class T>
class Value {
public:
    Value() = default;
    template <class U>
    requires(!std::is_same_v<std::remove_cvref_t<U>, Value> && std::is_constructible_v<T, U&&>) Value(U&& value)
        : m_value(std::in_place, std::forward<U>(value)) // NOLINT: implicit on purpose
    {
    }

    [[nodiscard]] static Value absent() { return Value(); }

    [[nodiscard]] bool present() const { return m_value.has_value(); }
    /// The present value; throws std::logic_error when absent.
    [[nodiscard]] const T& value() const
    {
        if (!m_value) {
            throw std::logic_error("Value is absent");
        }
        return *m_value;
    }

    bool operator==(const Value&) const = default;

private:
    std::optional<T> m_value;
};

/// A companion generated by KB_DB_COMPANION_BODY.
template <class C>
concept TableCompanion = requires
{
    {
        C::companionTypeName
        } -> std::convertible_to<std::string_view>;
    typename C::RowType;
};

template <class C>
inline constexpr bool kCompanionHasRowid = requires(const C& companion)
{
    companion.rowid;
};

namespace detail {

template <class T>
[[nodiscard]] std::string valueText(const Value<T>& value)
{
    return value.present() ? "Value(" + toText(value.value()) + ")" : std::string("Value.absent()");
}

} // namespace detail

/// "Companion(field: Value(v), field: Value.absent(), rowid: Value.absent())".
template <TableCompanion C>
[[nodiscard]] std::string companionToText(const C& companion)
{
    std::string text(C::companionTypeName);
    text += '(';
    bool first = true;
    C::forEachField(companion, [&](const ColumnDef& column, const auto& field) {
        if (!first) {
            text += ", ";
        }
        first = false;
        text += column.fieldName;
        text += ": ";
        text += detail::valueText(field);
    });
    if constexpr (kCompanionHasRowid<C>) {
        text += ", rowid: ";
        text += detail::valueText(companion.rowid);
    }
    text += ')';
    return text;
}

/// Exactly the present fields under their SQL names, in column order (then
/// "rowid" when present): an insert writes only these columns and the
/// update half of an upsert changes only these.
template <TableCompanion C>
[[nodiscard]] ColumnValues companionColumnMap(const C& companion)
{
    ColumnValues values;
    C::forEachField(companion, [&](const ColumnDef& column, const auto& field) {
        if (field.present()) {
            values.emplace_back(std::string(column.sqlName), detail::toSqlValue(field.value()));
        }
    });
    if constexpr (kCompanionHasRowid<C>) {
        if (companion.rowid.present()) {
            values.emplace_back("rowid", SqlValue(companion.rowid.value()));
        }
    }
    return values;
}

/// The typed layer's refusal of a companion that cannot be written.
class InvalidDataException : public DatabaseError {
public:
    using DatabaseError::DatabaseError;
};

/// Text of a required column whose companion field is absent.
inline constexpr std::string_view kRequiredValueMissing = "This value was required, but isn't present";

/// The insert check: each required column must be present. Throws
/// InvalidDataException with "Sorry, <companion> cannot be used for that
/// because: \n• field: failure\n..." otherwise.
template <TableCompanion C>
void validateInsert(const C& companion)
{
    std::string failures;
    C::forEachField(companion, [&](const ColumnDef& column, const auto& field) {
        if (column.requiredOnInsert() && !field.present()) {
            failures += "\u2022 ";
            failures += column.fieldName;
            failures += ": ";
            failures += kRequiredValueMissing;
            failures += '\n';
        }
    });
    if (!failures.empty()) {
        throw InvalidDataException("Sorry, " + companionToText(companion) + " cannot be used for that because: \n" +
                                   failures);
    }
}

} // namespace kb::db

// ---------------------------------------------------------------------------
// Generators. Each is called with one column list; see the top of this file.

#define KB_DB_FIELD_TYPE_(kind, null) ::kb::db::FieldType<::kb::db::ColumnKind::kind, ::kb::db::Nullability::null>

#define KB_DB_ROW_FIELD_(field, sql, kind, null, dflt, constraint) KB_DB_FIELD_TYPE_(kind, null) field{};

#define KB_DB_COLUMN_DEF_(field, sql, kind, null, dflt, constraint)                                                    \
    ::kb::db::ColumnDef{                                                                                               \
        sql,  #field,    ::kb::db::ColumnKind::kind, ::kb::db::Nullability::null == ::kb::db::Nullability::Nullable,   \
        dflt, constraint},

#define KB_DB_VISIT_FIELD_(field, sql, kind, null, dflt, constraint) visit(columns[index++], self.field);

#define KB_DB_FIELD_EQUAL_(field, sql, kind, null, dflt, constraint) &&self.field == other.field

#define KB_DB_COMPANION_FIELD_(field, sql, kind, null, dflt, constraint)                                               \
    ::kb::db::Value<KB_DB_FIELD_TYPE_(kind, null)> field{};

/// Body of a stored row type: fields, column descriptors and the generic
/// operations as members.
#define KB_DB_ROW_BODY(Row, COLUMNS)                                                                                   \
    COLUMNS(KB_DB_ROW_FIELD_)                                                                                          \
    static constexpr std::string_view rowTypeName = #Row;                                                              \
    static constexpr std::array columns{COLUMNS(KB_DB_COLUMN_DEF_)};                                                   \
    /** Calls visit(const ColumnDef&, field) for every field in column order. */                                       \
    template <class Self, class Visitor>                                                                               \
    static void forEachField(Self& self, Visitor&& visit)                                                              \
    {                                                                                                                  \
        std::size_t index = 0;                                                                                         \
        COLUMNS(KB_DB_VISIT_FIELD_)                                                                                    \
    }                                                                                                                  \
    /** Field by field, blobs by content; a row always equals itself, even with a NaN real. */                         \
    bool operator==(const Row& other) const                                                                            \
    {                                                                                                                  \
        const Row& self = *this;                                                                                       \
        return this == &other || (true COLUMNS(KB_DB_FIELD_EQUAL_));                                                   \
    }                                                                                                                  \
    [[nodiscard]] static Row map(const ::kb::db::SqlRow& result, std::string_view prefix = {})                         \
    {                                                                                                                  \
        return ::kb::db::readRow<Row>(result, prefix);                                                                 \
    }                                                                                                                  \
    [[nodiscard]] ::kb::db::ColumnValues toColumns() const { return ::kb::db::rowColumnMap(*this); }                   \
    [[nodiscard]] ::kb::util::Json toJson() const { return ::kb::db::rowToJson(*this); }                               \
    [[nodiscard]] std::string toString() const { return ::kb::db::rowToText(*this); }

/// Body of a companion of `Row` with its `rowid` field.
#define KB_DB_COMPANION_BODY(Companion, Row, COLUMNS)                                                                  \
    KB_DB_COMPANION_BODY_WITHOUT_ROWID(Companion, Row, COLUMNS)                                                        \
    ::kb::db::Value<std::int64_t> rowid{};

/// Body of a companion whose table's autoincrement key already is the row id.
#define KB_DB_COMPANION_BODY_WITHOUT_ROWID(Companion, Row, COLUMNS)                                                    \
    COLUMNS(KB_DB_COMPANION_FIELD_)                                                                                    \
    using RowType = Row;                                                                                               \
    static constexpr std::string_view companionTypeName = #Companion;                                                  \
    static constexpr const auto& columns = Row::columns;                                                               \
    template <class Self, class Visitor>                                                                               \
    static void forEachField(Self& self, Visitor&& visit)                                                              \
    {                                                                                                                  \
        std::size_t index = 0;                                                                                         \
        COLUMNS(KB_DB_VISIT_FIELD_)                                                                                    \
    }                                                                                                                  \
    bool operator==(const Companion&) const = default;                                                                 \
    [[nodiscard]] ::kb::db::ColumnValues toColumns() const { return ::kb::db::companionColumnMap(*this); }             \
    [[nodiscard]] std::string toString() const { return ::kb::db::companionToText(*this); }

/// Equal rows hash alike (blobs by content).
template <kb::db::TableRow R>
struct std::hash<R> {
    std::size_t operator()(const R& row) const { return kb::db::rowHash(row); }
};

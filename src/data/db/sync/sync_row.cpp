/*
 * Reads one result row by column name. Each reader goes through value(), which gives a reference
 * to the stored value or to a shared NULL, so a missing column and a NULL one look alike to them.
 * The required readers then check the kind and throw through throwKind(), while the optional ones
 * test for NULL first and leave the rest to their required counterpart.
 */
#include "data/db/sync/sync_row.h"

namespace kb::db {
namespace {

const SyncValue kNull{};
const std::vector<std::string> kNoNames;

[[noreturn]] void throwKind(std::string_view column, std::string_view wanted, const SyncValue& got)
{
    throw SyncTypeError("column " + std::string(column) + ": expected " + std::string(wanted) + ", found " +
                        std::string(kindName(got)));
}

} // namespace

SyncRow::SyncRow(std::shared_ptr<const std::vector<std::string>> names, std::vector<SyncValue> values)
    : m_names(std::move(names)), m_values(std::move(values))
{
}

const std::vector<std::string>& SyncRow::columnNames() const { return m_names ? *m_names : kNoNames; }

bool SyncRow::hasColumn(std::string_view name) const
{
    for (const std::string& n : columnNames()) {
        if (n == name) {
            return true;
        }
    }
    return false;
}

const SyncValue& SyncRow::value(std::string_view name) const
{
    const std::vector<std::string>& names = columnNames();
    // Both bounds count: with names {a, b} and one value, b reads as NULL although hasColumn("b")
    // is true.
    for (std::size_t i = 0; i < names.size() && i < m_values.size(); ++i) {
        if (names[i] == name) {
            return m_values[i];
        }
    }
    return kNull;
}

// The qualifier is needed because the member isNull hides the free function of that name.
bool SyncRow::isNull(std::string_view name) const { return db::isNull(value(name)); }

std::int64_t SyncRow::integer(std::string_view name) const
{
    const SyncValue& v = value(name);
    if (const auto* i = std::get_if<std::int64_t>(&v)) {
        return *i;
    }
    throwKind(name, "integer", v);
}

double SyncRow::real(std::string_view name) const
{
    const SyncValue& v = value(name);
    if (const auto* d = std::get_if<double>(&v)) {
        return *d;
    }
    // Widening is exact up to 2^53; beyond that, 9007199254740993 becomes 9007199254740992.
    if (const auto* i = std::get_if<std::int64_t>(&v)) {
        return static_cast<double>(*i);
    }
    throwKind(name, "number", v);
}

const std::string& SyncRow::text(std::string_view name) const
{
    const SyncValue& v = value(name);
    if (const auto* s = std::get_if<std::string>(&v)) {
        return *s;
    }
    throwKind(name, "text", v);
}

std::optional<std::int64_t> SyncRow::optInteger(std::string_view name) const
{
    if (isNull(name)) {
        return std::nullopt;
    }
    return integer(name);
}

std::optional<double> SyncRow::optReal(std::string_view name) const
{
    if (isNull(name)) {
        return std::nullopt;
    }
    return real(name);
}

std::optional<std::string> SyncRow::optText(std::string_view name) const
{
    if (isNull(name)) {
        return std::nullopt;
    }
    return text(name);
}

std::string_view kindName(const SyncValue& value)
{
    // The cases rely on the order of the alternatives in SqlValue, so a change there must be made
    // here too.
    switch (value.index()) {
    case 0: return "NULL";
    case 1: return "integer";
    case 2: return "real";
    case 3: return "text";
    default: return "blob";
    }
}

} // namespace kb::db

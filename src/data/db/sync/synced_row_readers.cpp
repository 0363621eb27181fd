/*
 * Reads single columns of a synced row and settles what a NULL or odd value becomes, so callers
 * get a plain value. The simple readers take an optional from the row and fill in a default. The
 * others inspect the stored kind themselves, because they accept more than one kind or turn
 * unusable content into an empty result. Nothing is written or remembered between calls.
 */
#include "data/db/sync/synced_row_readers.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "util/json.h"

namespace kb::db {
namespace {

// A value of any kind other than text counts as none instead of throwing. The view points at the
// row's own string, so use it only while the row lives.
std::optional<std::string_view> textOrNone(const SqlRow& row, std::string_view column)
{
    if (const auto* text = std::get_if<std::string>(&row.value(column))) {
        return std::string_view(*text);
    }
    return std::nullopt;
}

} // namespace

std::int64_t readVersion(const SqlRow& row) { return row.optInteger("version").value_or(1); }

std::int64_t nextVersion(const SqlRow& row)
{
    // A row from the backend may carry any integer; the largest one stays as
    // it is rather than overflow.
    const std::int64_t stored = row.optInteger("version").value_or(0);
    return stored == std::numeric_limits<std::int64_t>::max() ? stored : stored + 1;
}

int readSyncStatusCode(const SqlRow& row)
{
    const std::int64_t stored = row.optInteger("sync_status").value_or(0);
    // Clamping in 64 bits comes before the narrowing: 4294967296 becomes 2, while a bare cast
    // could turn it into 0.
    return static_cast<int>(std::clamp<std::int64_t>(stored, 0, 2));
}

std::int64_t readIntegerOr(const SqlRow& row, std::string_view column, std::int64_t fallback)
{
    return row.optInteger(column).value_or(fallback);
}

double readRealOr(const SqlRow& row, std::string_view column, double fallback)
{
    return row.optReal(column).value_or(fallback);
}

bool readFlag(const SqlRow& row, std::string_view column)
{
    const SqlValue& value = row.value(column);
    if (const auto* i = std::get_if<std::int64_t>(&value)) {
        return *i != 0;
    }
    if (const auto* d = std::get_if<double>(&value)) {
        return *d != 0.0;
    }
    // NULL ends here, and so does text: a flag of the wrong kind reads as false, where
    // readWholeNumber would throw.
    return false;
}

std::optional<std::int64_t> readWholeNumber(const SqlRow& row, std::string_view column)
{
    const SqlValue& value = row.value(column);
    if (const auto* i = std::get_if<std::int64_t>(&value)) {
        return *i;
    }
    if (const auto* d = std::get_if<double>(&value)) {
        // 2^63 as a double: the first value outside the signed range.
        constexpr double kLimit = 9223372036854775808.0;
        const double whole = std::trunc(*d);
        // Converting a double outside the integer range is undefined behaviour, so the check must
        // precede the cast. The lower test is strict because -2^63 itself fits. In range, 2.9
        // gives 2 and -2.9 gives -2.
        if (std::isnan(whole) || whole >= kLimit || whole < -kLimit) {
            return std::nullopt;
        }
        return static_cast<std::int64_t>(whole);
    }
    if (db::isNull(value)) {
        return std::nullopt;
    }
    throwColumnKind(column, "number", value);
}

std::vector<double> readModPpo2s(const SqlRow& row, std::string_view column)
{
    std::vector<double> values;
    const std::optional<std::string_view> text = textOrNone(row, column);
    if (!text || text->empty()) {
        return values;
    }
    util::Json parsed;
    try {
        parsed = util::parseJson(*text);
    } catch (const util::JsonShapeError&) {
        // Malformed text costs only this list; the rest of the row can still be read.
        return values;
    }
    if (!parsed.is_array()) {
        return values;
    }
    for (const util::Json& element : parsed) {
        // Skips other kinds one by one, so [1.4, "x", 1.6] gives 1.4 and 1.6.
        if (element.is_number()) {
            values.push_back(element.get<double>());
        }
    }
    return values;
}

model::GasRole readGasRole(const SqlRow& row) { return model::gasRoleFromDb(textOrNone(row, "gas_role")); }

model::CaptureSource readCaptureSource(const SqlRow& row)
{
    return model::captureSourceFromDb(textOrNone(row, "capture_source"));
}

} // namespace kb::db

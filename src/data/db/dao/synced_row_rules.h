// What every data access object over the sync database does the same way:
// one "now" per operation, owner stamping from the session, id lists bound
// in chunks, the lenient reading of JSON list columns and the change signal
// of a table. One copy here instead of one per data access object.
#pragma once

#include <algorithm>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "data/db/dao/epoch_ms_clock.h"
#include "data/db/sql_row.h"
#include "data/models/sync_status.h"
#include "util/json.h"

namespace kb::db {

class PowerSyncDatabase;
class SessionSource;
class SyncWatch;

/// The owner_id to bind: the signed-in user's id, NULL when signed out. Read
/// afresh for every statement that binds it.
[[nodiscard]] SqlValue ownerIdValue(const SessionSource& session);

/// Ids bound in one statement at most. SQLite refuses statements with more
/// than 32,766 parameters, so long id lists run as several statements of
/// this many ids each; the results are joined.
inline constexpr std::size_t kMaxIdsPerStatement = 500;

/// n times "?" joined by ",", for "IN (" ... ")". Empty for 0.
[[nodiscard]] std::string placeholderList(std::size_t count);

/// Calls `body(chunk)` for consecutive slices of `ids`, in order, each at
/// most kMaxIdsPerStatement long. Nothing for an empty list.
template <typename Body>
void forEachIdChunk(std::span<const std::string> ids, Body&& body)
{
    for (std::size_t start = 0; start < ids.size(); start += kMaxIdsPerStatement) {
        const std::size_t count = std::min(kMaxIdsPerStatement, ids.size() - start);
        body(ids.subspan(start, count));
    }
}

/// The ids as statement arguments, in order.
[[nodiscard]] SqlArgs idArgs(std::span<const std::string> ids);

/// A list-valued column as written: NULL for an empty array, else its
/// compact JSON text. Throws std::invalid_argument when `array` is no array.
[[nodiscard]] SqlValue jsonListColumn(const util::Json& array);

/// A list-of-texts column read leniently: NULL, text that is not JSON, JSON
/// that is no array, and an array with any member that is not a text give the
/// empty list. A JSON string is decoded once more (older writers stored the
/// array's text as a JSON string). Never throws.
[[nodiscard]] std::vector<std::string> decodeStringList(const SqlValue& stored);

namespace detail {
/// The column's JSON after the lenient unwrapping, or none.
[[nodiscard]] std::optional<util::Json> decodeListJson(const SqlValue& stored);
} // namespace detail

/// A list-of-objects column read leniently: as decodeStringList, except that
/// members that are not JSON objects are skipped, and any object `read`
/// refuses (by throwing) empties the whole list. Never throws.
template <typename T, typename Reader>
[[nodiscard]] std::vector<T> decodeObjectList(const SqlValue& stored, Reader&& read)
{
    const std::optional<util::Json> json = detail::decodeListJson(stored);
    std::vector<T> out;
    if (!json) {
        return out;
    }
    try {
        for (const util::Json& member : *json) {
            if (member.is_object()) {
                out.push_back(read(member));
            }
        }
    } catch (const std::exception&) {
        return {};
    }
    return out;
}

/// sync_status as the model's status: NULL is synced, the integer clamped
/// into 0..2 (7 reads as conflict, -1 as synced).
[[nodiscard]] model::SyncStatus readSyncStatus(const SqlRow& row);

/// The change signal of one synced table: a new watch of
/// "SELECT 1 FROM <table> LIMIT 1" per call. It ticks once as soon as the
/// event loop runs and then after each committed change to the table, at
/// most once per 30 ms, whether or not the change touched a live row.
/// Throws std::invalid_argument for a name that is not a synced table, so
/// no other text can reach the statement.
[[nodiscard]] std::unique_ptr<SyncWatch> watchChanges(PowerSyncDatabase& db, std::string_view table);

/// One change signal for several synced tables: a commit that writes more
/// than one of them ticks it once, still at most once per 30 ms, where a
/// watch per table would tick each. Throws as above for any name that is not
/// a synced table, and std::invalid_argument for no table.
[[nodiscard]] std::unique_ptr<SyncWatch> watchChanges(PowerSyncDatabase& db,
                                                      std::span<const std::string_view> tables);

} // namespace kb::db

/*
 * Converts between C++ values and the SQL values the data access objects bind and read, and builds
 * the statements behind change watches. placeholderList and idArgs are used as a pair: the count
 * given to the first must equal the number of ids given to the second. Both list decoders start
 * from detail::decodeListJson, so they agree on what counts as a list.
 */
#include "data/db/dao/synced_row_rules.h"

#include <stdexcept>

#include "data/db/sync/powersync_database.h"
#include "data/db/sync/powersync_schema.h"
#include "data/db/sync/session_source.h"

namespace kb::db {

SqlValue ownerIdValue(const SessionSource& session) { return sqlValue(session.currentUserId()); }

std::string placeholderList(std::size_t count)
{
    std::string marks;
    // Room for a mark and a comma each; a count of 3 gives "?,?,?", one character less than
    // reserved.
    marks.reserve(count * 2);
    for (std::size_t i = 0; i < count; ++i) {
        marks += i > 0 ? ",?" : "?";
    }
    return marks;
}

SqlArgs idArgs(std::span<const std::string> ids)
{
    SqlArgs args;
    args.reserve(ids.size());
    for (const std::string& id : ids) {
        args.emplace_back(id);
    }
    return args;
}

SqlValue jsonListColumn(const util::Json& array)
{
    if (!array.is_array()) {
        throw std::invalid_argument("a list column needs a JSON array");
    }
    // NULL reads back as an empty list in decodeStringList, so nothing is lost.
    if (array.empty()) {
        return std::monostate{};
    }
    return util::toCompactJson(array);
}

namespace detail {

std::optional<util::Json> decodeListJson(const SqlValue& stored)
{
    const auto* text = std::get_if<std::string>(&stored);
    if (text == nullptr) {
        return std::nullopt;
    }
    try {
        util::Json json = util::parseJson(*text);
        // Unwraps one level only: text that is still a JSON string afterwards fails the array test
        // below.
        if (json.is_string()) {
            json = util::parseJson(json.get<std::string>());
        }
        if (!json.is_array()) {
            return std::nullopt;
        }
        return json;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

} // namespace detail

std::vector<std::string> decodeStringList(const SqlValue& stored)
{
    const std::optional<util::Json> json = detail::decodeListJson(stored);
    std::vector<std::string> out;
    if (!json) {
        return out;
    }
    for (const util::Json& member : *json) {
        // One wrong member empties the whole result, so ["a", 5] gives no entries instead of a
        // shortened list.
        if (!member.is_string()) {
            return {};
        }
        out.push_back(member.get<std::string>());
    }
    return out;
}

model::SyncStatus readSyncStatus(const SqlRow& row)
{
    return model::syncStatusFromStored(row.optInteger("sync_status"));
}

std::unique_ptr<SyncWatch> watchChanges(PowerSyncDatabase& db, std::string_view table)
{
    // A table name cannot be bound as a parameter and is joined into the SQL, so this check has to
    // come first.
    if (findSyncTable(table) == nullptr) {
        throw std::invalid_argument("not a synced table: " + std::string(table));
    }
    return db.watch("SELECT 1 FROM " + std::string(table) + " LIMIT 1");
}

std::unique_ptr<SyncWatch> watchChanges(PowerSyncDatabase& db, std::span<const std::string_view> tables)
{
    if (tables.empty()) {
        throw std::invalid_argument("no table to watch");
    }
    std::string sql = "SELECT ";
    for (std::size_t i = 0; i < tables.size(); ++i) {
        if (findSyncTable(tables[i]) == nullptr) {
            throw std::invalid_argument("not a synced table: " + std::string(tables[i]));
        }
        // Each table gets its own scalar subquery, as in "SELECT (SELECT 1 FROM a LIMIT 1),
        // (SELECT 1 FROM b LIMIT 1)". An empty table gives NULL in its column and does not hide
        // the others, as a join would.
        sql += (i == 0 ? "(SELECT 1 FROM " : ", (SELECT 1 FROM ") + std::string(tables[i]) + " LIMIT 1)";
    }
    return db.watch(sql);
}

} // namespace kb::db

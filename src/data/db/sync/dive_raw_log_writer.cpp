#include "data/db/sync/dive_raw_log_writer.h"

#include "data/db/app_database.h"

namespace kb::db {
namespace {

// The WHERE of the update half repeats the rule, so the statement alone
// cannot empty a stored log even if the row changed after the check.
constexpr std::string_view kUpsertSql =
    "INSERT INTO dive_raw_blobs (dive_id, raw_blob) VALUES (?, ?) "
    "ON CONFLICT(dive_id) DO UPDATE SET dive_id = excluded.dive_id, raw_blob = excluded.raw_blob "
    "WHERE length(excluded.raw_blob) > 0 OR length(dive_raw_blobs.raw_blob) = 0";

} // namespace

RawLogWrite writeDiveRawLog(AppDatabase& app, const std::string& diveId, const Bytes& rawLog)
{
    SqlConnection& connection = app.connection();
    const std::optional<SqlRow> stored = connection.selectOne(
        "SELECT length(raw_blob) AS n FROM dive_raw_blobs WHERE dive_id = ?", std::vector<SqlValue>{diveId});
    if (stored) {
        const SqlValue* length = stored->find("n");
        const auto* bytes = length ? std::get_if<std::int64_t>(length) : nullptr;
        if (rawLog.empty() && bytes != nullptr && *bytes > 0) {
            return RawLogWrite::keptExisting;
        }
    }
    connection.execute(kUpsertSql, {SqlValue(diveId), SqlValue(rawLog)});
    return stored ? RawLogWrite::replaced : RawLogWrite::inserted;
}

} // namespace kb::db

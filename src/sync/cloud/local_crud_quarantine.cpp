#include "sync/cloud/local_crud_quarantine.h"

#include "data/db/app_database.h"

#include <chrono>

namespace kb::cloud {
namespace {

std::int64_t systemMicros()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

/// Division rounded towards negative infinity.
std::int64_t floorDiv(std::int64_t value, std::int64_t divisor)
{
    const std::int64_t quotient = value / divisor;
    return (value % divisor != 0 && value < 0) ? quotient - 1 : quotient;
}

} // namespace

LocalCrudQuarantine::LocalCrudQuarantine(db::AppDatabase& database, std::function<std::int64_t()> nowMicros)
    : m_database(database)
    , m_nowMicros(nowMicros ? std::move(nowMicros) : std::function<std::int64_t()>(systemMicros))
{
}

QCoro::Task<void> LocalCrudQuarantine::record(db::CrudEntry change, std::string error)
{
    std::optional<std::string> opData;
    if (change.opData)
        opData = util::toCompactJson(*change.opData);
    // A batch that fails after one of its changes was set aside is replayed
    // whole, and the change is refused again: it is kept once, or every retry
    // of a flaky connection would add a row and the count would lie. The
    // queue never hands out an id twice, and the other columns guard against
    // a queue that was made anew.
    const std::string opType(db::crudOpName(change.op));
    const db::SqlValue storedData = opData ? db::SqlValue(*opData) : db::SqlValue();
    if (m_database.connection().selectOne(
            "SELECT id FROM sync_quarantine WHERE op_client_id = ? AND op_type = ? AND target_table = ? AND "
            "row_id = ? AND op_data IS ?",
            {change.clientId, opType, change.table, change.id, storedData}))
        co_return;
    m_database.recordQuarantine(db::SyncQuarantineCompanion::insert(
        change.clientId, opType, change.table, change.id, std::move(error), floorDiv(m_nowMicros(), 1000),
        db::Value<std::optional<std::string>>(std::move(opData))));
    co_return;
}

QCoro::Task<std::int64_t> LocalCrudQuarantine::count() { co_return m_database.quarantineCount(); }

} // namespace kb::cloud

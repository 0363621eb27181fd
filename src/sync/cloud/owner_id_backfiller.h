// Gives every row without an owner to the user who has just signed in: the
// equipment and annotations older versions kept only in the app database are
// copied into the sync database, every synced row whose owner_id is NULL gets
// the user's id, and queued inserts that still carry no (or another) owner
// are rewritten with it. Without an owner a row never uploads.
#pragma once

#include <QCoro/QCoroTask>

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace kb::db {
class AppDatabase;
class PowerSyncDatabase;
} // namespace kb::db

namespace kb::cloud {

class OwnerIdBackfiller {
public:
    /// The synced tables in the order they are stamped.
    static constexpr std::array<std::string_view, 14> kStampedTables{"dives",
                                                                     "dive_samples",
                                                                     "dive_computers",
                                                                     "oxygen_cells",
                                                                     "scrubber_sessions",
                                                                     "dive_annotations",
                                                                     "cylinders",
                                                                     "dive_cylinders",
                                                                     "pressure_mappings",
                                                                     "dive_attachments",
                                                                     "dive_plans",
                                                                     "dive_bailout_carry",
                                                                     "dive_merge_links",
                                                                     "gas_analyses"};
    /// Queue entries read per page, so a long queue never sits in memory whole.
    static constexpr int kQueuePageSize = 200;

    OwnerIdBackfiller(db::AppDatabase& appDatabase, db::PowerSyncDatabase& syncDatabase);

    /// Copies, stamps and patches for `userId`; answers how many rows were
    /// copied and stamped and queue entries patched. A failed copy or stamp
    /// throws (what was done before it stays done); a queue entry that cannot
    /// be patched is logged and skipped.
    QCoro::Task<std::int64_t> backfillIfNeeded(std::string userId);

private:
    std::int64_t copyLegacyRows(const std::string& userId);
    std::int64_t stampOwnerIdInPlace(std::string_view table, const std::string& userId);
    std::int64_t patchPsCrudOwnerId(const std::string& userId);
    bool exists(std::string_view table, const std::string& id);

    db::AppDatabase& m_app;
    db::PowerSyncDatabase& m_sync;
};

} // namespace kb::cloud

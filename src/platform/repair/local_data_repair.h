// The settings screen's repair tools, without widgets: reset the local data
// (and on request the account's cloud data), drain the upload queue by hand,
// re-stamp every local row to the signed-in account with a diagnostic, and
// share the Bluetooth debug log. Each action asks and reports through the
// screen's RepairPrompts and ends quietly once the screen is gone.
#pragma once

#include <QCoro/QCoroTask>
#include <QString>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "util/json.h"

namespace kb {
class PreferencesStore;
}
namespace kb::db {
class AppDatabase;
class PowerSyncDatabase;
class SessionSource;
} // namespace kb::db
namespace kb::shearwater {
class BleDebugLogger;
}

namespace kb::repair {

class AccountDataWiper;
class BackendRestTables;
class RepairPrompts;
class ShareService;

/// App database tables the reset empties, in order. Raw logs, plans, bailout
/// carry, merge links, the quarantine and cached figures stay.
inline constexpr std::array<std::string_view, 10> kResetAppTables{
    "dive_samples",      "dives",     "import_states",     "dive_annotations", "dive_computers", "oxygen_cells",
    "scrubber_sessions", "cylinders", "pressure_mappings", "dive_cylinders"};

/// The replication client's storage tables the reset empties a second time,
/// in order, after its own clear.
inline constexpr std::array<std::string_view, 13> kResetStorageTables{"ps_data__dives",
                                                                      "ps_data__dive_samples",
                                                                      "ps_data__dive_annotations",
                                                                      "ps_data__dive_attachments",
                                                                      "ps_data__dive_computers",
                                                                      "ps_data__dive_cylinders",
                                                                      "ps_data__cylinders",
                                                                      "ps_data__oxygen_cells",
                                                                      "ps_data__pressure_mappings",
                                                                      "ps_data__scrubber_sessions",
                                                                      "ps_crud",
                                                                      "ps_oplog",
                                                                      "ps_buckets"};

/// Synced tables whose owner_id the re-stamp rewrites, in order.
inline constexpr std::array<std::string_view, 10> kRestampTables{
    "dives",     "dive_samples",   "dive_computers",    "oxygen_cells",    "scrubber_sessions", "dive_annotations",
    "cylinders", "dive_cylinders", "pressure_mappings", "dive_attachments"};

/// What one queued change came to when it was sent.
enum class SendOutcome {
    sent, ///< the backend accepted it
    skippedNoPatch, ///< a PATCH without column values: nothing to send
    unknownOp, ///< neither PUT, PATCH nor DELETE: nothing sent
};

/// Sends one queued change to the backend: PUT upserts data plus the id (the
/// change's id wins), PATCH updates by id, DELETE deletes by id. JSON-text
/// columns are decoded first. Only the synced tables are accepted: any other
/// name throws std::runtime_error("not a synced table: " + name) before
/// anything is sent. A backend refusal throws std::runtime_error with the
/// backend's text.
QCoro::Task<SendOutcome> sendQueuedChange(BackendRestTables& rest, std::string op, std::string table, std::string id,
                                          util::Json data);

struct LocalDataRepairDeps {
    db::AppDatabase& appDatabase;
    db::PowerSyncDatabase& syncDatabase;
    const db::SessionSource& session;
    PreferencesStore& preferences;
    shearwater::BleDebugLogger& bleLog;
    /// The backend's REST tables, the two cloud wipers and the share sheet;
    /// any may be absent where the build has no cloud backend (an action
    /// that needs one then fails with a clear error).
    std::shared_ptr<BackendRestTables> rest;
    std::shared_ptr<AccountDataWiper> attachmentWiper;
    std::shared_ptr<AccountDataWiper> cloudWiper;
    std::shared_ptr<ShareService> share;
};

class LocalDataRepair : public std::enable_shared_from_this<LocalDataRepair> {
public:
    static constexpr int kDrainBatchSize = 50;

    /// Create through std::make_shared: every action keeps its tool alive
    /// until it ends.
    LocalDataRepair(LocalDataRepairDeps deps, std::shared_ptr<RepairPrompts> prompts);

    /// Asks, then wipes the cloud (when ticked), the app database's tables,
    /// the sync database and the replication storage, and sets the reset
    /// flag.
    QCoro::Task<void> confirmAndResetLocalData();
    /// Asks, then sends every queued change one at a time and reports.
    QCoro::Task<void> drainQueueManually();
    /// Asks, then stamps every local row and queued PUT with the signed-in
    /// user and reports what the sync state looks like.
    QCoro::Task<void> forceStampOwnerId();
    /// Hands the Bluetooth debug log to the share service.
    QCoro::Task<void> shareBleDebugLog();

private:
    QCoro::Task<QString> buildStampReport(std::string userId);
    std::int64_t queueCount();

    LocalDataRepairDeps m_deps;
    std::shared_ptr<RepairPrompts> m_prompts;
};

} // namespace kb::repair

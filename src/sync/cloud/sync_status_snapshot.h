// The application's copy of the replication client's status, as the Sync tab
// and the diagnostics show it.
#pragma once

#include <QDateTime>

#include <optional>
#include <string>

namespace kb::db {
struct PowerSyncStatus;
}

namespace kb::cloud {

struct SyncStatusSnapshot {
    bool connected = false;
    bool uploading = false;
    bool downloading = false;
    std::optional<QDateTime> lastSyncedAt; ///< UTC
    std::optional<std::string> uploadError;
    std::optional<std::string> downloadError;

    /// Copies the flags and the last synced time; the errors as their texts
    /// (none stays none).
    [[nodiscard]] static SyncStatusSnapshot fromPowerSync(const db::PowerSyncStatus& status);

    bool operator==(const SyncStatusSnapshot&) const = default;
};

} // namespace kb::cloud

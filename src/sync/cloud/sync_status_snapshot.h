// The application's copy of the replication client's status, as the Sync tab
// and the diagnostics show it.
#pragma once

#include <QDateTime>

#include <cstdint>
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
    /// Since when every upload has failed; none while they succeed.
    std::optional<QDateTime> uploadFailingSince; ///< UTC
    /// Downloaded rows kept aside until this device's own change of the same
    /// row has come back, and since when some have been (UTC).
    std::int64_t heldBackRows = 0;
    std::optional<QDateTime> heldBackSince;

    /// Copies the flags, the times and the held-back count; the errors as
    /// their texts (none stays none).
    [[nodiscard]] static SyncStatusSnapshot fromPowerSync(const db::PowerSyncStatus& status);

    bool operator==(const SyncStatusSnapshot&) const = default;
};

} // namespace kb::cloud

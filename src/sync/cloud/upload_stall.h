// Uploads that keep failing, as the sync health tells the diver: since when
// they fail, and how much of the other devices' work waits behind them.
#pragma once

#include "sync/cloud/sync_status_snapshot.h"

#include <QDateTime>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace kb::cloud {

/// Failing for this long counts as failing for good: a single failed try
/// (a moment offline) is retried and says nothing.
inline constexpr std::chrono::milliseconds kUploadStallAfter{std::chrono::seconds(10)};

struct UploadStall {
    QDateTime failingSince; ///< UTC
    std::string error;
    /// Rows from the other devices kept aside because this device changed
    /// them too, and since when some have been; 0 and none when nothing is.
    std::int64_t heldBackRows = 0;
    std::optional<QDateTime> heldBackSince;

    bool operator==(const UploadStall&) const = default;
};

/// The stall the status shows at `now`: none while the uploads succeed or
/// have failed for less than kUploadStallAfter.
[[nodiscard]] std::optional<UploadStall> uploadStallOf(const SyncStatusSnapshot& status, const QDateTime& now);

} // namespace kb::cloud

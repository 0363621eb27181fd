// The two events of a dive download, consumed in order by the import flow.
#pragma once

#include <cstdint>
#include <variant>

#include "shearwater/ble/core/link_framing.h"
#include "shearwater/ble/core/manifest.h"

namespace kb::shearwater {

struct DownloadProgressEvent {
    int diveIndex = 0; ///< 0-based position of the dive in this download
    int diveCount = 0;
    std::int64_t bytesReceived = 0;
    std::int64_t bytesExpected = 0;
    ManifestEntry entry;
};

struct DownloadedDive {
    ManifestEntry entry;
    Bytes bytes; ///< the decompressed dive log
};

using DownloadEvent = std::variant<DownloadProgressEvent, DownloadedDive>;

} // namespace kb::shearwater

// The dive manifest: 32-byte records listing each dive's number, fingerprint
// and where its compressed log lies, newest dive first.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace kb::shearwater {

inline constexpr std::uint16_t kDiveMarker = 0xA5C4;
inline constexpr std::uint16_t kDeletedDiveMarker = 0x5A23;
inline constexpr std::size_t kManifestRecordSize = 32;
inline constexpr std::size_t kManifestRecordsPerPage = 48;
inline constexpr std::uint32_t kManifestAddress = 0xE0000000u;
inline constexpr std::uint32_t kManifestPageSize = 0x600; // 48 records of 32 bytes
/// Pages read at most: 1,366 full pages of 48 hold every 16-bit dive number,
/// so a device still sending full pages after that never ends its list.
inline constexpr int kMaxManifestPages = 1366;

using Fingerprint = std::array<std::uint8_t, 4>;

struct ManifestEntry {
    std::uint16_t marker = 0;
    std::uint16_t diveNumber = 0;
    Fingerprint fingerprint{};
    std::uint32_t timestamp = 0; ///< the fingerprint read big-endian, epoch seconds
    std::uint32_t startAddress = 0; ///< relative to the log base
    std::uint32_t endAddress = 0; ///< relative to the log base

    bool operator==(const ManifestEntry&) const = default;
};

namespace ManifestParser {
/// Reads whole records from offset 0 and stops at the first whose marker is
/// neither a dive nor a deleted dive; a trailing partial record is ignored.
[[nodiscard]] std::vector<ManifestEntry> parse(std::span<const std::uint8_t> page);
} // namespace ManifestParser

/// The 32 bytes of one record (the unread fields zero); the simulated dive
/// computer lists its dives with it.
[[nodiscard]] std::array<std::uint8_t, kManifestRecordSize> encodeManifestRecord(const ManifestEntry& entry);

} // namespace kb::shearwater

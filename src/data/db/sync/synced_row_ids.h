// The ids of synced rows, one builder per table form. Every writer of a table
// uses its builder, so two devices build the same id for the same thing.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kb::db {

/// A random version-4 UUID from a cryptographically secure source, lower-case
/// hexadecimal in groups of 8-4-4-4-12. Used by attachments, analyses and plans.
[[nodiscard]] std::string randomUuidV4();
/// The same form from 16 given bytes (byte 6 gets version 4, byte 8 the
/// RFC 4122 variant).
[[nodiscard]] std::string uuidV4FromBytes(std::array<std::uint8_t, 16> bytes);

/// "cyl_" + creation time in epoch milliseconds + "_" + the role word.
[[nodiscard]] std::string cylinderId(std::int64_t createdAtMs, std::string_view role);
/// "cell_" + creation time in epoch milliseconds + "_" + the slot.
[[nodiscard]] std::string oxygenCellId(std::int64_t createdAtMs, std::int64_t slot);
/// "scrub_" + now in epoch microseconds.
[[nodiscard]] std::string scrubberSessionId(std::int64_t nowMicros);
/// "dc_" + the serial in lower-case hexadecimal without leading zeros.
/// Throws std::invalid_argument for a negative serial.
[[nodiscard]] std::string diveComputerId(std::int64_t serial);
/// The dive computer id, ":" and the channel index.
[[nodiscard]] std::string pressureMappingId(std::string_view diveComputerId, std::int64_t channelIndex);
/// The dive id, ":" and the gas mix index.
[[nodiscard]] std::string diveCylinderId(std::string_view diveId, std::int64_t gasMixIndex);
/// The dive id, ":" and the cylinder id.
[[nodiscard]] std::string diveBailoutCarryId(std::string_view diveId, std::string_view cylinderId);
/// The first 32 hexadecimal digits of SHA-256 of "merge:" and the dive ids
/// sorted ascending and joined by ":": the same set always gives the same
/// group. Throws std::invalid_argument("diveIds must not be empty").
[[nodiscard]] std::string mergeGroupId(std::vector<std::string> diveIds);

} // namespace kb::db

/*
 * Builds row ids as plain text without touching the database. Most join a fixed prefix or a parent
 * id to the given values, so equal arguments give equal ids with no lookup or counter.
 * randomUuidV4 is the exception: it draws fresh bytes and leaves the layout to uuidV4FromBytes.
 * mergeGroupId hashes its joined list, so its length stays the same however many dives it covers.
 */
#include "data/db/sync/synced_row_ids.h"

#include <openssl/rand.h>

#include <algorithm>
#include <stdexcept>

#include "util/digest.h"

namespace kb::db {

std::string uuidV4FromBytes(std::array<std::uint8_t, 16> bytes)
{
    // The masks replace only the marker bits and keep the rest as given: 0xFF becomes 0x4F in byte
    // 6 and 0xBF in byte 8.
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);
    const std::string hex = util::toHex(bytes);
    return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) + "-" +
        hex.substr(20, 12);
}

std::string randomUuidV4()
{
    std::array<std::uint8_t, 16> bytes{};
    // RAND_bytes reports success only as 1; going on after a failure could turn the zeroed array
    // into an id that repeats.
    if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
        throw std::runtime_error("the secure random source failed");
    }
    return uuidV4FromBytes(bytes);
}

std::string cylinderId(std::int64_t createdAtMs, std::string_view role)
{
    return "cyl_" + std::to_string(createdAtMs) + "_" + std::string(role);
}

std::string oxygenCellId(std::int64_t createdAtMs, std::int64_t slot)
{
    return "cell_" + std::to_string(createdAtMs) + "_" + std::to_string(slot);
}

std::string scrubberSessionId(std::int64_t nowMicros) { return "scrub_" + std::to_string(nowMicros); }

std::string diveComputerId(std::int64_t serial)
{
    if (serial < 0) {
        throw std::invalid_argument("a dive computer serial is not negative");
    }
    static constexpr char kDigits[] = "0123456789abcdef";
    auto value = static_cast<std::uint64_t>(serial);
    std::string hex;
    // Digits come out lowest first and go in front: 300 grows from "c" to "2c" to "12c". Testing
    // at the end lets serial 0 still yield "dc_0".
    do {
        hex.insert(hex.begin(), kDigits[value & 0xF]);
        value >>= 4;
    } while (value != 0);
    return "dc_" + hex;
}

std::string pressureMappingId(std::string_view diveComputerId, std::int64_t channelIndex)
{
    return std::string(diveComputerId) + ":" + std::to_string(channelIndex);
}

std::string diveCylinderId(std::string_view diveId, std::int64_t gasMixIndex)
{
    return std::string(diveId) + ":" + std::to_string(gasMixIndex);
}

std::string diveBailoutCarryId(std::string_view diveId, std::string_view cylinderId)
{
    return std::string(diveId) + ":" + std::string(cylinderId);
}

std::string mergeGroupId(std::vector<std::string> diveIds)
{
    if (diveIds.empty()) {
        throw std::invalid_argument("diveIds must not be empty");
    }
    // Sorts the function's own copy, so the caller's list keeps its order; {"b", "a"} and {"a",
    // "b"} both hash "merge:a:b".
    std::sort(diveIds.begin(), diveIds.end());
    std::string text = "merge:";
    for (std::size_t i = 0; i < diveIds.size(); ++i) {
        if (i > 0) {
            text += ':';
        }
        text += diveIds[i];
    }
    return util::sha256Hex(text).substr(0, 32);
}

} // namespace kb::db

/*
 * Translates between manifest pages and ManifestEntry values, with numbers stored big-endian at
 * fixed offsets. parse walks a page record by record, and encodeManifestRecord writes the same
 * fields back to the same places.
 */
#include "shearwater/ble/core/manifest.h"

namespace kb::shearwater {

namespace {
std::uint32_t readU32(std::span<const std::uint8_t> b, std::size_t at)
{
    return (std::uint32_t{b[at]} << 24) | (std::uint32_t{b[at + 1]} << 16) | (std::uint32_t{b[at + 2]} << 8) |
        std::uint32_t{b[at + 3]};
}

void writeU32(std::uint8_t* out, std::uint32_t v)
{
    out[0] = static_cast<std::uint8_t>(v >> 24);
    out[1] = static_cast<std::uint8_t>(v >> 16);
    out[2] = static_cast<std::uint8_t>(v >> 8);
    out[3] = static_cast<std::uint8_t>(v);
}
} // namespace

std::vector<ManifestEntry> ManifestParser::parse(std::span<const std::uint8_t> page)
{
    std::vector<ManifestEntry> entries;
    // The position moves on only after a full record, so it never passes the page size and the
    // subtraction cannot wrap. A 70-byte page is read at 0 and 32 and ends with 6 bytes left.
    for (std::size_t at = 0; page.size() - at >= kManifestRecordSize; at += kManifestRecordSize) {
        const auto record = page.subspan(at, kManifestRecordSize);
        ManifestEntry e;
        e.marker = static_cast<std::uint16_t>((record[0] << 8) | record[1]);
        // Deleted dives are returned too; the caller tells them apart by the marker.
        if (e.marker != kDiveMarker && e.marker != kDeletedDiveMarker)
            break;
        e.diveNumber = static_cast<std::uint16_t>((record[2] << 8) | record[3]);
        for (std::size_t i = 0; i < 4; ++i)
            e.fingerprint[i] = record[4 + i];
        e.timestamp = readU32(record, 4);
        e.startAddress = readU32(record, 20);
        e.endAddress = readU32(record, 24);
        entries.push_back(e);
    }
    return entries;
}

std::array<std::uint8_t, kManifestRecordSize> encodeManifestRecord(const ManifestEntry& entry)
{
    std::array<std::uint8_t, kManifestRecordSize> r{};
    r[0] = static_cast<std::uint8_t>(entry.marker >> 8);
    r[1] = static_cast<std::uint8_t>(entry.marker);
    r[2] = static_cast<std::uint8_t>(entry.diveNumber >> 8);
    r[3] = static_cast<std::uint8_t>(entry.diveNumber);
    // The timestamp is not written separately, as it shares these four bytes. An entry whose
    // timestamp differs from its fingerprint does not survive encoding and parsing unchanged.
    for (std::size_t i = 0; i < 4; ++i)
        r[4 + i] = entry.fingerprint[i];
    writeU32(&r[20], entry.startAddress);
    writeU32(&r[24], entry.endAddress);
    return r;
}

} // namespace kb::shearwater

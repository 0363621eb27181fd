// The two framing layers between a request/reply packet and the Bluetooth LE
// link: SLIP byte stuffing of the whole packet, then cutting the SLIP frame
// into fragments of one characteristic write or notification each. All pure.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace kb::shearwater {

using Bytes = std::vector<std::uint8_t>;

/// A parsed reply packet.
struct ResponsePacket {
    bool valid = false;
    Bytes payload; ///< empty when not valid
    bool isNak = false; ///< payload is 7F <service> <code>
    std::uint8_t nakCode = 0;
};

namespace Packet {
/// FF 01 (payload length + 1, modulo 256) 00, then the payload.
[[nodiscard]] Bytes buildRequest(std::span<const std::uint8_t> payload);
/// Checks the header (01 FF L 00 with L − 1 bytes after it) and splits off
/// the payload and a negative reply.
[[nodiscard]] ResponsePacket parseResponse(std::span<const std::uint8_t> reply);
} // namespace Packet

inline constexpr std::uint8_t kSlipEnd = 0xC0;
inline constexpr std::uint8_t kSlipEsc = 0xDB;

/// Stuffs C0 as DB DC and DB as DB DD, then appends one END.
[[nodiscard]] Bytes slipEncode(std::span<const std::uint8_t> data);
/// Skips leading ENDs, ends the frame at the first END after data, and drops
/// an escape left pending at the end of the input.
[[nodiscard]] Bytes slipDecode(std::span<const std::uint8_t> frame);

namespace BleSlipCodec {
/// Bytes of the SLIP frame carried by one fragment (a fragment is at most 32).
inline constexpr std::size_t kFragmentPayload = 30;
/// SLIP-encodes the packet and cuts it into [count, index] + up to 30 bytes.
[[nodiscard]] std::vector<Bytes> encode(std::span<const std::uint8_t> packet);
/// Joins the fragments in arrival order (headers ignored) and SLIP-decodes.
[[nodiscard]] Bytes decode(const std::vector<Bytes>& fragments);
} // namespace BleSlipCodec

} // namespace kb::shearwater

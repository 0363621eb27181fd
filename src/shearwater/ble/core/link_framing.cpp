/*
 * Converts between a packet's payload and the fragments that cross the link. Outbound,
 * buildRequest adds the header and BleSlipCodec::encode stuffs and cuts the packet; inbound,
 * BleSlipCodec::decode joins and unstuffs the fragments and parseResponse checks the header. The
 * functions share no state, and a malformed reply comes back as an invalid result, not as an
 * exception.
 */
#include "shearwater/ble/core/link_framing.h"

namespace kb::shearwater {

Bytes Packet::buildRequest(std::span<const std::uint8_t> payload)
{
    Bytes packet;
    packet.reserve(4 + payload.size());
    packet.push_back(0xFF);
    packet.push_back(0x01);
    // The length byte counts one more than the payload: 3 payload bytes give 4, and 255 wraps to
    // 0.
    packet.push_back(static_cast<std::uint8_t>((payload.size() + 1) & 0xFF));
    packet.push_back(0x00);
    packet.insert(packet.end(), payload.begin(), payload.end());
    return packet;
}

ResponsePacket Packet::parseResponse(std::span<const std::uint8_t> reply)
{
    ResponsePacket result;
    if (reply.size() < 4 || reply[0] != 0x01 || reply[1] != 0xFF || reply[3] != 0x00)
        return result;
    const std::size_t declared = reply[2];
    // A 7-byte reply must declare 4. The smallest accepted value is 1, which means an empty
    // payload.
    if (declared == 0 || declared - 1 != reply.size() - 4)
        return result;
    result.valid = true;
    result.payload.assign(reply.begin() + 4, reply.end());
    // A negative reply is still valid, so callers have to look at isNak as well. A reply cut off
    // before its third byte reports code 0.
    if (!result.payload.empty() && result.payload[0] == 0x7F) {
        result.isNak = true;
        result.nakCode = result.payload.size() >= 3 ? result.payload[2] : 0;
    }
    return result;
}

Bytes slipEncode(std::span<const std::uint8_t> data)
{
    Bytes frame;
    frame.reserve(data.size() + data.size() / 8 + 1);
    for (std::uint8_t b : data) {
        if (b == kSlipEnd) {
            frame.push_back(kSlipEsc);
            frame.push_back(0xDC);
        } else if (b == kSlipEsc) {
            frame.push_back(kSlipEsc);
            frame.push_back(0xDD);
        } else {
            frame.push_back(b);
        }
    }
    frame.push_back(kSlipEnd);
    return frame;
}

Bytes slipDecode(std::span<const std::uint8_t> frame)
{
    Bytes data;
    data.reserve(frame.size());
    bool escaped = false;
    for (std::uint8_t b : frame) {
        if (escaped) {
            // A byte that forms no known escape pair is kept as it is and the escape is dropped.
            data.push_back(b == 0xDC ? kSlipEnd : b == 0xDD ? kSlipEsc : b);
            escaped = false;
        } else if (b == kSlipEnd) {
            if (!data.empty())
                break;
        } else if (b == kSlipEsc) {
            escaped = true;
        } else {
            data.push_back(b);
        }
    }
    return data;
}

std::vector<Bytes> BleSlipCodec::encode(std::span<const std::uint8_t> packet)
{
    const Bytes frame = slipEncode(packet);
    // Rounds up: a 61-byte frame gives (61 + 29) / 30 = 3 fragments. The closing END makes the
    // count at least 1, even for an empty packet.
    const std::size_t count = (frame.size() + kFragmentPayload - 1) / kFragmentPayload;
    std::vector<Bytes> fragments;
    fragments.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t begin = i * kFragmentPayload;
        const std::size_t end = std::min(frame.size(), begin + kFragmentPayload);
        Bytes fragment;
        fragment.reserve(2 + end - begin);
        fragment.push_back(static_cast<std::uint8_t>(count & 0xFF));
        fragment.push_back(static_cast<std::uint8_t>(i & 0xFF));
        fragment.insert(fragment.end(), frame.begin() + static_cast<std::ptrdiff_t>(begin),
                        frame.begin() + static_cast<std::ptrdiff_t>(end));
        fragments.push_back(std::move(fragment));
    }
    return fragments;
}

Bytes BleSlipCodec::decode(const std::vector<Bytes>& fragments)
{
    Bytes joined;
    // A fragment of two bytes or fewer has no data behind its header and adds nothing.
    for (const auto& fragment : fragments)
        if (fragment.size() > 2)
            joined.insert(joined.end(), fragment.begin() + 2, fragment.end());
    return slipDecode(joined);
}

} // namespace kb::shearwater

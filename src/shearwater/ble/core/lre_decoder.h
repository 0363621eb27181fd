// The dive computer's compression of memory reads: a stream of 9-bit codes
// (most significant bit first) giving literals, runs of zeros and an end
// marker, followed by an XOR pass over the decoded bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <vector>

#include "shearwater/ble/core/link_framing.h"

namespace kb::shearwater {

struct LreResult {
    Bytes bytes;
    bool endSeen = false;
};

/// Decodes a whole buffer: codes with bit 8 set are literals, 1..255 append
/// that many zeros, 0 ends the stream; fewer than 9 bits left stop it
/// without an end marker.
[[nodiscard]] LreResult lreDecode(std::span<const std::uint8_t> input);

/// Decodes the same stream chunk by chunk, keeping the bits left over between
/// chunks, so a download decodes each block once. Feeding a buffer in any
/// split gives exactly what lreDecode gives for the whole buffer.
class LreDecoder {
public:
    /// `outputLimit`: the most decoded bytes accepted; feed() throws
    /// ProtocolException once the output would grow past it.
    explicit LreDecoder(std::size_t outputLimit = std::numeric_limits<std::size_t>::max());

    /// Decodes what the chunk completes; does nothing once the end marker was seen.
    void feed(std::span<const std::uint8_t> chunk);

    [[nodiscard]] bool endSeen() const { return m_endSeen; }
    [[nodiscard]] const Bytes& output() const { return m_output; }
    [[nodiscard]] Bytes takeOutput() { return std::move(m_output); }

private:
    Bytes m_output;
    std::uint32_t m_bits = 0; ///< pending bits, right-aligned
    int m_bitCount = 0; ///< 0..8 between chunks
    bool m_endSeen = false;
    std::size_t m_limit;
};

/// Undoes the dive computer's XOR encoding in place: from byte 32 on, each
/// byte is XOR-ed with the already final byte 32 positions before it.
void xorPass32(Bytes& data);

} // namespace kb::shearwater

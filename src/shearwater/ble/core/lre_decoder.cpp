/*
 * Expands compressed data as it arrives. LreDecoder::feed shifts input bytes into a small bit
 * buffer, takes out a 9-bit code once enough bits are pending and appends a literal or a run of
 * zeros; lreDecode runs the same class over a single buffer. xorPass32 is a separate step for the
 * complete output.
 */
#include "shearwater/ble/core/lre_decoder.h"

#include <string>

#include "shearwater/ble/core/protocol_exception.h"

namespace kb::shearwater {

namespace {
constexpr std::uint32_t kLiteralFlag = 0x100;
constexpr std::uint32_t kEndMarker = 0;
constexpr std::size_t kXorDistance = 32;
} // namespace

LreResult lreDecode(std::span<const std::uint8_t> input)
{
    LreDecoder decoder;
    decoder.feed(input);
    LreResult result;
    result.endSeen = decoder.endSeen();
    result.bytes = decoder.takeOutput();
    return result;
}

LreDecoder::LreDecoder(std::size_t outputLimit)
    : m_limit(outputLimit)
{
}

void LreDecoder::feed(std::span<const std::uint8_t> chunk)
{
    for (const std::uint8_t byte : chunk) {
        if (m_endSeen)
            return;
        // At most 8 bits are pending here, so the buffer holds at most 16 and one input byte
        // completes at most one code.
        m_bits = (m_bits << 8) | byte;
        m_bitCount += 8;
        if (m_bitCount < 9)
            continue;
        m_bitCount -= 9;
        const std::uint32_t code = (m_bits >> m_bitCount) & 0x1FF;
        m_bits &= (1u << m_bitCount) - 1;
        if (code & kLiteralFlag) {
            if (m_output.size() >= m_limit)
                throw ProtocolException("Decompressed data exceeds the requested size of " + std::to_string(m_limit) +
                                        " bytes");
            m_output.push_back(static_cast<std::uint8_t>(code & 0xFF));
        } else if (code == kEndMarker) {
            m_endSeen = true;
        } else {
            // The output never exceeds the limit, so this subtraction cannot wrap, whereas adding
            // the run length to the size could overflow under a very large limit.
            if (code > m_limit - m_output.size())
                throw ProtocolException("Decompressed data exceeds the requested size of " + std::to_string(m_limit) +
                                        " bytes");
            m_output.insert(m_output.end(), code, 0);
        }
    }
}

void xorPass32(Bytes& data)
{
    for (std::size_t j = kXorDistance; j < data.size(); ++j)
        data[j] ^= data[j - kXorDistance];
}

} // namespace kb::shearwater

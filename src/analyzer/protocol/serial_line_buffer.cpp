/*
 * Turns raw serial chunks into UTF-8 lines. add() cuts at each LF and sends every piece through
 * appendPending(), so a line spread over several calls is rebuilt in the pending buffer, which
 * carries the unfinished tail between calls. Decoding waits until a line is complete, so a
 * multi-byte character split between two chunks is still decoded whole.
 */
#include "analyzer/protocol/serial_line_buffer.h"

#include <algorithm>
#include <cstring>

namespace kb::analyzer {

namespace {
constexpr std::uint8_t kLf = 10;
constexpr std::uint8_t kCr = 13;
constexpr char kReplacement[] = "\xEF\xBF\xBD";

bool isContinuation(std::uint8_t b) { return (b & 0xC0) == 0x80; }
} // namespace

// Copies ASCII runs in one go and checks other sequences byte by byte. The result can outgrow the
// reserved size, since one bad byte becomes three.
std::string sanitizeUtf8(std::span<const std::uint8_t> bytes)
{
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    const std::size_t n = bytes.size();
    while (i < n) {
        const std::uint8_t b = bytes[i];
        if (b < 0x80) {
            std::size_t j = i + 1;
            while (j < n && bytes[j] < 0x80)
                ++j;
            out.append(reinterpret_cast<const char*>(bytes.data() + i), j - i);
            i = j;
            continue;
        }
        std::size_t length = 0;
        // Bounds for the second byte alone; later bytes take the full continuation range. E0 80
        // fails at 80, below A0, so E0 is replaced and 80 is then judged by itself.
        std::uint8_t low = 0x80;
        std::uint8_t high = 0xBF;
        if (b >= 0xC2 && b <= 0xDF) {
            length = 2;
        } else if (b >= 0xE0 && b <= 0xEF) {
            length = 3;
            if (b == 0xE0)
                low = 0xA0; // no overlong forms
            else if (b == 0xED)
                high = 0x9F; // no surrogates
        } else if (b >= 0xF0 && b <= 0xF4) {
            length = 4;
            if (b == 0xF0)
                low = 0x90;
            else if (b == 0xF4)
                high = 0x8F; // nothing beyond U+10FFFF
        }
        if (length == 0) {
            out += kReplacement;
            ++i;
            continue;
        }
        // The longest valid prefix of the sequence; a break replaces that
        // prefix once and decoding goes on at the offending byte.
        std::size_t valid = 1;
        while (valid < length && i + valid < n) {
            const std::uint8_t c = bytes[i + valid];
            const bool ok = valid == 1 ? (c >= low && c <= high) : isContinuation(c);
            if (!ok)
                break;
            ++valid;
        }
        // For E2 82 41, valid stops at 2: one replacement goes out and 41 is read next as plain
        // ASCII. A sequence cut off by the end of input also gives one replacement.
        if (valid == length)
            out.append(reinterpret_cast<const char*>(bytes.data() + i), length);
        else
            out += kReplacement;
        i += valid;
    }
    return out;
}

void SerialLineBuffer::appendPending(const std::uint8_t* data, std::size_t size)
{
    // Byte by byte, a full pending line is dropped before the next byte goes
    // in; in one step, what remains is the last ((total − 1) mod limit) + 1
    // bytes of the pending line and the new ones together.
    if (size == 0)
        return;
    const std::size_t total = m_pending.size() + size;
    if (total <= m_maximumPending) {
        m_pending.insert(m_pending.end(), data, data + size);
        return;
    }
    // With a limit of 4, 3 pending bytes and 3 new ones, total is 6 and keep is 5 % 4 + 1 = 2, so
    // only the last two new bytes remain.
    const std::size_t keep = (total - 1) % m_maximumPending + 1;
    if (keep <= size) {
        m_pending.assign(data + (size - keep), data + size);
    } else {
        const std::size_t fromPending = keep - size;
        m_pending.erase(m_pending.begin(), m_pending.end() - static_cast<std::ptrdiff_t>(fromPending));
        m_pending.insert(m_pending.end(), data, data + size);
    }
}

std::vector<std::string> SerialLineBuffer::add(std::span<const std::uint8_t> bytes)
{
    std::vector<std::string> lines;
    const std::uint8_t* p = bytes.data();
    const std::uint8_t* end = p + bytes.size();
    while (p < end) {
        const auto* lf = static_cast<const std::uint8_t*>(std::memchr(p, kLf, static_cast<std::size_t>(end - p)));
        if (!lf) {
            appendPending(p, static_cast<std::size_t>(end - p));
            break;
        }
        appendPending(p, static_cast<std::size_t>(lf - p));
        // The CR is looked for in the pending buffer, as it may have come in an earlier chunk than
        // its LF.
        std::size_t size = m_pending.size();
        if (size > 0 && m_pending[size - 1] == kCr)
            --size;
        if (size > 0)
            lines.push_back(sanitizeUtf8({m_pending.data(), size}));
        m_pending.clear();
        p = lf + 1;
    }
    return lines;
}

} // namespace kb::analyzer

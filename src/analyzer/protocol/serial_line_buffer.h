// Cuts the byte chunks of a serial port into text lines. A line ends at LF
// (one CR before it is dropped); empty lines are never produced; a pending
// line longer than the limit is dropped and its rest starts a new one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace kb::analyzer {

class SerialLineBuffer {
public:
    explicit SerialLineBuffer(std::size_t maximumPending = 4096)
        : m_maximumPending(maximumPending)
    {
    }

    /// The lines the bytes complete, in order, as UTF-8 (malformed sequences
    /// replaced by U+FFFD). Bytes after the last LF stay for the next call.
    std::vector<std::string> add(std::span<const std::uint8_t> bytes);
    void clear() { m_pending.clear(); }

    [[nodiscard]] std::size_t pendingSize() const { return m_pending.size(); }

private:
    void appendPending(const std::uint8_t* data, std::size_t size);

    std::size_t m_maximumPending;
    std::vector<std::uint8_t> m_pending;
};

/// Decodes bytes as UTF-8, replacing each maximal invalid subpart by U+FFFD.
[[nodiscard]] std::string sanitizeUtf8(std::span<const std::uint8_t> bytes);

} // namespace kb::analyzer

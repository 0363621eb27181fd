// One sample column as a zlib stream of its little-endian elements: the byte
// form every copy of the application reads, so it has no header of its own.
#pragma once

#include <cstdint>
#include <span>
#include <stdexcept>
#include <vector>

namespace kb {

using ByteVector = std::vector<std::uint8_t>;

/// A packed column or tank blob that cannot be read.
class SampleCodecError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// Packs and unpacks columns with one shared compressor and decompressor per
/// thread (zlib level 6, window bits 15, memory level 8, default strategy).
///
/// Unpacking never produces more than `sampleCount` elements, and never more
/// than the compressed size can honestly expand to, so a small hostile stream
/// with a huge claimed count cannot exhaust memory. Memory follows the bytes
/// actually inflated (bytes after the end of the stream are never read), and
/// running out of it is a SampleCodecError. A stream that ends early gives a
/// shorter column; with a count of 0 the bytes are not examined.
class ColumnPacker {
public:
    [[nodiscard]] static ByteVector packFloat32(std::span<const float> column);
    [[nodiscard]] static ByteVector packInt32(std::span<const std::int32_t> column);
    [[nodiscard]] static ByteVector packUint8(std::span<const std::uint8_t> column);

    /// Throw SampleCodecError when the bytes are not a zlib stream or the
    /// column does not fit in memory.
    [[nodiscard]] static std::vector<float> unpackFloat32(std::span<const std::uint8_t> packed,
                                                          std::int64_t sampleCount);
    [[nodiscard]] static std::vector<std::int32_t> unpackInt32(std::span<const std::uint8_t> packed,
                                                               std::int64_t sampleCount);
    [[nodiscard]] static std::vector<std::uint8_t> unpackUint8(std::span<const std::uint8_t> packed,
                                                               std::int64_t sampleCount);

    /// Most output bytes a deflate stream of `compressedSize` bytes can give
    /// (deflate expands at most about 1032:1), plus slack for tiny streams.
    [[nodiscard]] static std::uint64_t maxInflatedSize(std::size_t compressedSize);
};

} // namespace kb

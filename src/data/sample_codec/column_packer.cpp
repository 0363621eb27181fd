#include "data/sample_codec/column_packer.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>

#include <zlib.h>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace kb {

namespace {

constexpr int kLevel = 6;
constexpr int kWindowBits = 15;
constexpr int kMemLevel = 8;

// A scratch buffer the compressor and decompressor work in, kept between
// columns so that packing or unpacking a dive does not allocate, zero-fill
// and page in a fresh worst-case buffer per column (nor hand it back to the
// system right after). The bytes are never initialised: zlib writes every
// byte that is read back. A buffer grown past what ordinary dives need is
// released after use so one odd row does not pin its memory for good.
class ScratchBuffer {
public:
    static constexpr std::size_t kRetainedBytes = std::size_t{4} << 20;

    [[nodiscard]] std::uint8_t* data() { return m_bytes.get(); }
    [[nodiscard]] std::size_t size() const { return m_size; }

    // Room for at least `bytes`, keeping the first `keep` bytes.
    void reserve(std::size_t bytes, std::size_t keep = 0)
    {
        if (bytes <= m_size)
            return;
        auto grown = std::make_unique_for_overwrite<std::uint8_t[]>(bytes);
        if (keep > 0)
            std::memcpy(grown.get(), m_bytes.get(), keep);
        m_bytes = std::move(grown);
        m_size = bytes;
    }

    void releaseIfLarge()
    {
        if (m_size > kRetainedBytes) {
            m_bytes.reset();
            m_size = 0;
        }
    }

private:
    std::unique_ptr<std::uint8_t[]> m_bytes;
    std::size_t m_size = 0;
};

// Maps in the pages of a fresh allocation in one call. The columns of a dive
// are new memory each time; when the heap was handed back to the system
// (after other work, or a trim) every page of them would otherwise be
// faulted in one by one as it is first written, which costs more than the
// inflating itself. Best effort: where the call is not known nothing is done,
// and writing faults the pages in as usual.
void prefaultForWriting(void* start, std::size_t bytes)
{
#if defined(__linux__) && defined(MADV_POPULATE_WRITE)
    constexpr std::uintptr_t kPage = 4096;
    const auto begin = (reinterpret_cast<std::uintptr_t>(start) + kPage - 1) & ~(kPage - 1);
    const auto end = (reinterpret_cast<std::uintptr_t>(start) + bytes) & ~(kPage - 1);
    if (end > begin)
        (void)madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE);
#else
    (void)start;
    (void)bytes;
#endif
}

class Deflater {
public:
    Deflater()
    {
        if (deflateInit2(&m_stream, kLevel, Z_DEFLATED, kWindowBits, kMemLevel, Z_DEFAULT_STRATEGY) != Z_OK)
            throw SampleCodecError("Cannot initialise the column compressor");
    }
    ~Deflater() { deflateEnd(&m_stream); }
    Deflater(const Deflater&) = delete;
    Deflater& operator=(const Deflater&) = delete;

    ByteVector compress(const std::uint8_t* data, std::size_t size)
    {
        if (deflateReset(&m_stream) != Z_OK)
            throw SampleCodecError("Cannot reset the column compressor");
        if (size > std::numeric_limits<uInt>::max())
            throw SampleCodecError("Column too large to pack");
        const std::size_t bound = deflateBound(&m_stream, static_cast<uLong>(size));
        if (bound > std::numeric_limits<uInt>::max())
            throw SampleCodecError("Column too large to pack");
        // One Z_FINISH call into room for the worst case: the stream is the
        // same bytes whatever the room, as long as it never runs out.
        m_scratch.reserve(bound);
        m_stream.next_in = const_cast<Bytef*>(data);
        m_stream.avail_in = static_cast<uInt>(size);
        m_stream.next_out = m_scratch.data();
        m_stream.avail_out = static_cast<uInt>(bound);
        const int rc = deflate(&m_stream, Z_FINISH);
        if (rc != Z_STREAM_END) {
            m_scratch.releaseIfLarge();
            throw SampleCodecError("Column compression failed");
        }
        ByteVector out(m_scratch.data(), m_scratch.data() + m_stream.total_out);
        m_scratch.releaseIfLarge();
        return out;
    }

private:
    z_stream m_stream{};
    ScratchBuffer m_scratch;
};

class Inflater {
public:
    Inflater()
    {
        if (inflateInit2(&m_stream, kWindowBits) != Z_OK)
            throw SampleCodecError("Cannot initialise the column decompressor");
    }
    ~Inflater() { inflateEnd(&m_stream); }
    Inflater(const Inflater&) = delete;
    Inflater& operator=(const Inflater&) = delete;

    // Inflates at most `limitElements` elements; stops early at the end of
    // the stream (padding after it is never looked at) and drops a trailing
    // partial element. Memory follows the inflated data, not the claimed
    // count or the stored length: the scratch buffer doubles only when
    // inflated bytes fill it, and the column is allocated once at its exact
    // size, so a row costs what its streams really hold.
    template <typename T>
    std::vector<T> decompress(std::span<const std::uint8_t> packed, std::uint64_t limitElements)
    {
        struct Release {
            ScratchBuffer& scratch;
            ~Release() { scratch.releaseIfLarge(); }
        } release{m_scratch};
        if (inflateReset(&m_stream) != Z_OK)
            throw SampleCodecError("Cannot reset the column decompressor");
        constexpr std::size_t kFirstBytes = std::size_t{64} << 10;
        const std::uint64_t limitBytes = limitElements * sizeof(T);
        m_scratch.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(limitBytes, kFirstBytes)));
        std::size_t produced = 0; // bytes
        std::size_t inputOffset = 0;
        while (produced < limitBytes) {
            if (produced == m_scratch.size())
                m_scratch.reserve(
                    static_cast<std::size_t>(std::min<std::uint64_t>(limitBytes, std::uint64_t(m_scratch.size()) * 2)),
                    produced);
            const std::size_t in = std::min<std::size_t>(packed.size() - inputOffset, std::numeric_limits<uInt>::max());
            const std::size_t room = static_cast<std::size_t>(std::min<std::uint64_t>(
                {m_scratch.size() - produced, limitBytes - produced, std::numeric_limits<uInt>::max()}));
            m_stream.next_in = const_cast<Bytef*>(packed.data() + inputOffset);
            m_stream.avail_in = static_cast<uInt>(in);
            m_stream.next_out = m_scratch.data() + produced;
            m_stream.avail_out = static_cast<uInt>(room);
            const int rc = inflate(&m_stream, Z_NO_FLUSH);
            inputOffset += in - m_stream.avail_in;
            produced += room - m_stream.avail_out;
            if (rc == Z_STREAM_END)
                break;
            if (rc == Z_BUF_ERROR && m_stream.avail_out != 0)
                throw SampleCodecError("Packed column is truncated");
            if (rc != Z_OK && rc != Z_BUF_ERROR)
                throw SampleCodecError(std::string("Packed column is not a valid zlib stream: ") +
                                       (m_stream.msg ? m_stream.msg : "error"));
            if (inputOffset >= packed.size() && m_stream.avail_out != 0)
                throw SampleCodecError("Packed column is truncated");
        }
        // Every element a reader can use is here (a stream that goes on past
        // the count is not read further).
        const std::size_t elements =
            static_cast<std::size_t>(std::min<std::uint64_t>(produced / sizeof(T), limitElements));
        const auto* first = reinterpret_cast<const T*>(m_scratch.data());
        std::vector<T> column;
        column.reserve(elements);
        prefaultForWriting(column.data(), elements * sizeof(T));
        column.assign(first, first + elements);
        return column;
    }

private:
    z_stream m_stream{};
    ScratchBuffer m_scratch;
};

Deflater& deflater()
{
    thread_local Deflater instance;
    return instance;
}

Inflater& inflater()
{
    thread_local Inflater instance;
    return instance;
}

// A column too large for the memory left is a codec failure like any other,
// not a std::bad_alloc escaping through the storage layer.
template <typename F>
auto withMemoryFailureAsCodecError(F&& work)
{
    try {
        return work();
    } catch (const std::bad_alloc&) {
        throw SampleCodecError("Not enough memory for a sample column");
    } catch (const std::length_error&) {
        throw SampleCodecError("Sample column too large");
    }
}

template <typename T>
ByteVector packElements(std::span<const T> column)
{
    static_assert(std::endian::native == std::endian::little || std::endian::native == std::endian::big);
    if constexpr (std::endian::native == std::endian::little || sizeof(T) == 1) {
        return deflater().compress(reinterpret_cast<const std::uint8_t*>(column.data()), column.size_bytes());
    } else {
        ByteVector raw(column.size_bytes());
        for (std::size_t i = 0; i < column.size(); ++i) {
            auto bits = std::bit_cast<std::array<std::uint8_t, sizeof(T)>>(column[i]);
            std::reverse(bits.begin(), bits.end());
            std::memcpy(raw.data() + i * sizeof(T), bits.data(), sizeof(T));
        }
        return deflater().compress(raw.data(), raw.size());
    }
}

template <typename T>
std::vector<T> unpackElements(std::span<const std::uint8_t> packed, std::int64_t sampleCount)
{
    if (sampleCount <= 0)
        return {};
    const auto limitElements = std::min<std::uint64_t>(static_cast<std::uint64_t>(sampleCount),
                                                       ColumnPacker::maxInflatedSize(packed.size()) / sizeof(T));
    // Bits are copied, never converted, so NaN payloads survive.
    std::vector<T> column = inflater().decompress<T>(packed, limitElements);
    if constexpr (std::endian::native == std::endian::big && sizeof(T) > 1) {
        for (auto& v : column) {
            auto bits = std::bit_cast<std::array<std::uint8_t, sizeof(T)>>(v);
            std::reverse(bits.begin(), bits.end());
            v = std::bit_cast<T>(bits);
        }
    }
    return column;
}

} // namespace

std::uint64_t ColumnPacker::maxInflatedSize(std::size_t compressedSize)
{
    return static_cast<std::uint64_t>(compressedSize) * 1032U + 1024U;
}

ByteVector ColumnPacker::packFloat32(std::span<const float> column)
{
    return withMemoryFailureAsCodecError([&] { return packElements(column); });
}
ByteVector ColumnPacker::packInt32(std::span<const std::int32_t> column)
{
    return withMemoryFailureAsCodecError([&] { return packElements(column); });
}
ByteVector ColumnPacker::packUint8(std::span<const std::uint8_t> column)
{
    return withMemoryFailureAsCodecError([&] { return packElements(column); });
}

std::vector<float> ColumnPacker::unpackFloat32(std::span<const std::uint8_t> packed, std::int64_t sampleCount)
{
    return withMemoryFailureAsCodecError([&] { return unpackElements<float>(packed, sampleCount); });
}
std::vector<std::int32_t> ColumnPacker::unpackInt32(std::span<const std::uint8_t> packed, std::int64_t sampleCount)
{
    return withMemoryFailureAsCodecError([&] { return unpackElements<std::int32_t>(packed, sampleCount); });
}
std::vector<std::uint8_t> ColumnPacker::unpackUint8(std::span<const std::uint8_t> packed, std::int64_t sampleCount)
{
    return withMemoryFailureAsCodecError([&] { return unpackElements<std::uint8_t>(packed, sampleCount); });
}

} // namespace kb

#include "data/sample_codec/column_packer.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <limits>
#include <memory>

#include <zlib.h>

namespace kb {

namespace {

constexpr int kLevel = 6;
constexpr int kWindowBits = 15;
constexpr int kMemLevel = 8;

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
        ByteVector out(deflateBound(&m_stream, static_cast<uLong>(size)));
        m_stream.next_in = const_cast<Bytef*>(data);
        m_stream.avail_in = static_cast<uInt>(size);
        m_stream.next_out = out.data();
        m_stream.avail_out = static_cast<uInt>(out.size());
        if (deflate(&m_stream, Z_FINISH) != Z_STREAM_END)
            throw SampleCodecError("Column compression failed");
        out.resize(m_stream.total_out);
        return out;
    }

private:
    z_stream m_stream{};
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

    // Inflates straight into the column, at most `limitElements` elements;
    // stops early at the end of the stream and drops a trailing partial
    // element.
    template <typename T>
    std::vector<T> decompress(std::span<const std::uint8_t> packed, std::uint64_t limitElements)
    {
        if (inflateReset(&m_stream) != Z_OK)
            throw SampleCodecError("Cannot reset the column decompressor");
        // An honest count is the exact size, so one allocation usually does;
        // past a generous first block the column grows only as data arrives.
        constexpr std::uint64_t kFirstBlockBytes = 64u << 20;
        const std::uint64_t limitBytes = limitElements * sizeof(T);
        std::vector<T> column(static_cast<std::size_t>(std::min(limitBytes, kFirstBlockBytes) / sizeof(T)) + 1);
        std::size_t produced = 0; // bytes
        std::size_t inputOffset = 0;
        while (true) {
            const std::size_t capacity = column.size() * sizeof(T);
            if (produced == capacity)
                column.resize(static_cast<std::size_t>(std::min<std::uint64_t>(limitElements + 1, std::uint64_t(column.size()) * 2)));
            auto* bytes = reinterpret_cast<std::uint8_t*>(column.data());
            const std::size_t in = std::min<std::size_t>(packed.size() - inputOffset, std::numeric_limits<uInt>::max());
            const std::size_t room = std::min<std::size_t>(column.size() * sizeof(T) - produced, std::numeric_limits<uInt>::max());
            m_stream.next_in = const_cast<Bytef*>(packed.data() + inputOffset);
            m_stream.avail_in = static_cast<uInt>(in);
            m_stream.next_out = bytes + produced;
            m_stream.avail_out = static_cast<uInt>(room);
            const int rc = inflate(&m_stream, Z_NO_FLUSH);
            inputOffset += in - m_stream.avail_in;
            produced += room - m_stream.avail_out;
            if (rc == Z_STREAM_END)
                break;
            if (rc == Z_BUF_ERROR && m_stream.avail_out != 0)
                throw SampleCodecError("Packed column is truncated");
            if (rc != Z_OK && rc != Z_BUF_ERROR)
                throw SampleCodecError(std::string("Packed column is not a valid zlib stream: ") + (m_stream.msg ? m_stream.msg : "error"));
            if (produced >= limitBytes)
                break; // Every element a reader can use is here.
            if (inputOffset >= packed.size() && m_stream.avail_out != 0)
                throw SampleCodecError("Packed column is truncated");
        }
        column.resize(static_cast<std::size_t>(std::min<std::uint64_t>(produced / sizeof(T), limitElements)));
        return column;
    }

private:
    z_stream m_stream{};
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
    const auto limitElements = std::min<std::uint64_t>(static_cast<std::uint64_t>(sampleCount), ColumnPacker::maxInflatedSize(packed.size()) / sizeof(T));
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

ByteVector ColumnPacker::packFloat32(std::span<const float> column) { return packElements(column); }
ByteVector ColumnPacker::packInt32(std::span<const std::int32_t> column) { return packElements(column); }
ByteVector ColumnPacker::packUint8(std::span<const std::uint8_t> column) { return packElements(column); }

std::vector<float> ColumnPacker::unpackFloat32(std::span<const std::uint8_t> packed, std::int64_t sampleCount)
{
    return unpackElements<float>(packed, sampleCount);
}
std::vector<std::int32_t> ColumnPacker::unpackInt32(std::span<const std::uint8_t> packed, std::int64_t sampleCount)
{
    return unpackElements<std::int32_t>(packed, sampleCount);
}
std::vector<std::uint8_t> ColumnPacker::unpackUint8(std::span<const std::uint8_t> packed, std::int64_t sampleCount)
{
    return unpackElements<std::uint8_t>(packed, sampleCount);
}

} // namespace kb

#include "data/sample_codec/sample_codec.h"

#include <algorithm>
#include <string_view>
#include <type_traits>

#include "data/models/sample_columns.h"

namespace kb {

namespace {

template <typename T>
ByteVector packColumn(const std::vector<T>& column)
{
    if constexpr (model::sampleElementKindOf<T>() == model::SampleElementKind::float32) {
        return ColumnPacker::packFloat32(column);
    } else if constexpr (model::sampleElementKindOf<T>() == model::SampleElementKind::int32) {
        return ColumnPacker::packInt32(column);
    } else {
        return ColumnPacker::packUint8(column);
    }
}

template <typename T>
std::vector<T> unpackColumn(std::span<const std::uint8_t> bytes, std::int64_t sampleCount)
{
    if constexpr (model::sampleElementKindOf<T>() == model::SampleElementKind::float32) {
        return ColumnPacker::unpackFloat32(bytes, sampleCount);
    } else if constexpr (model::sampleElementKindOf<T>() == model::SampleElementKind::int32) {
        return ColumnPacker::unpackInt32(bytes, sampleCount);
    } else {
        return ColumnPacker::unpackUint8(bytes, sampleCount);
    }
}

} // namespace

const std::vector<std::string>& SampleCodec::fixedKeys()
{
    static const std::vector<std::string> keys(model::kSampleColumnKeys.begin(), model::kSampleColumnKeys.end());
    return keys;
}

ByteVector SampleCodec::packTankBlob(const std::vector<std::vector<float>>& tanks)
{
    if (tanks.size() > 255)
        throw SampleCodecError("A sample set holds at most 255 tank columns");
    std::vector<ByteVector> packed;
    packed.reserve(tanks.size());
    std::size_t total = 1;
    for (const auto& column : tanks) {
        packed.push_back(ColumnPacker::packFloat32(column));
        total += 4 + packed.back().size();
    }
    ByteVector blob;
    blob.reserve(total);
    blob.push_back(static_cast<std::uint8_t>(tanks.size()));
    for (const auto& column : packed) {
        const auto length = static_cast<std::uint32_t>(column.size());
        // Lengths are big-endian although the column contents are little-endian.
        blob.push_back(static_cast<std::uint8_t>(length >> 24));
        blob.push_back(static_cast<std::uint8_t>(length >> 16));
        blob.push_back(static_cast<std::uint8_t>(length >> 8));
        blob.push_back(static_cast<std::uint8_t>(length));
        blob.insert(blob.end(), column.begin(), column.end());
    }
    return blob;
}

std::vector<std::vector<float>> SampleCodec::unpackTankBlob(std::span<const std::uint8_t> blob,
                                                            std::int64_t sampleCount)
{
    std::vector<std::vector<float>> tanks;
    if (blob.empty() || blob[0] == 0)
        return tanks;
    const std::size_t count = blob[0];
    std::size_t offset = 1;
    tanks.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        if (blob.size() - offset < 4)
            throw SampleCodecError("Tank blob ends before the length of column " + std::to_string(i + 1) +
                                   " at offset " + std::to_string(offset));
        const std::size_t length = (std::size_t(blob[offset]) << 24) | (std::size_t(blob[offset + 1]) << 16) |
            (std::size_t(blob[offset + 2]) << 8) | std::size_t(blob[offset + 3]);
        offset += 4;
        if (blob.size() - offset < length)
            throw SampleCodecError("Tank blob column " + std::to_string(i + 1) + " announces " +
                                   std::to_string(length) + " bytes but only " + std::to_string(blob.size() - offset) +
                                   " remain");
        tanks.push_back(ColumnPacker::unpackFloat32(blob.subspan(offset, length), sampleCount));
        offset += length;
    }
    return tanks;
}

PackedColumns SampleCodec::encode(const model::SampleSet& s)
{
    PackedColumns out;
    out.reserve(model::kSampleColumnCount + 1);
    model::forEachColumn(
        s, [&out](const auto& column, const auto& values) { out.emplace_back(column.key, packColumn(values)); });
    if (!s.tankPressures.empty())
        out.emplace_back(kTankPressuresKey, packTankBlob(s.tankPressures));
    return out;
}

namespace {

const ByteVector& requireColumn(const PackedColumns& columns, std::string_view key)
{
    for (const auto& [name, bytes] : columns)
        if (name == key)
            return bytes;
    throw SampleCodecError("Packed samples have no \"" + std::string(key) + "\" column");
}

const ByteVector* findColumn(const PackedColumns& columns, std::string_view key)
{
    for (const auto& [name, bytes] : columns)
        if (name == key)
            return &bytes;
    return nullptr;
}

// Walks the fixed columns last to first. A SampleSet frees its members last
// to first, so a dive decoded in this order is freed from the lowest column
// up: its blocks join one by one into a free run that reaches the top of
// the heap only with the last, and the allocator hands the dive back to the
// system once, rather than once per column (a trim and a regrowth each,
// which cost more than the inflating when dives are decoded one after the
// other, as when paging).
template <typename F, std::size_t... I>
void forEachColumnBackwardsImpl(model::SampleSet& s, F& f, std::index_sequence<I...>)
{
    constexpr std::size_t kLast = sizeof...(I) - 1;
    (f(std::get<kLast - I>(model::kSampleColumns), s.*(std::get<kLast - I>(model::kSampleColumns).member)), ...);
}

template <typename F>
void forEachColumnBackwards(model::SampleSet& s, F&& f)
{
    forEachColumnBackwardsImpl(s, f, std::make_index_sequence<model::kSampleColumnCount>{});
}

} // namespace

model::SampleSet SampleCodec::decode(const PackedColumns& columns, std::int64_t sampleCount,
                                     std::int64_t sampleIntervalMs)
{
    const ByteVector* tankBlob = findColumn(columns, kTankPressuresKey);
    model::SampleSet s;
    s.sampleCount = sampleCount;
    s.sampleIntervalMs = sampleIntervalMs;
    // The tank columns are the set's last member: decoded first, freed first.
    if (tankBlob)
        s.tankPressures = unpackTankBlob(*tankBlob, sampleCount);
    forEachColumnBackwards(s, [&](const auto& column, auto& values) {
        using T = typename std::decay_t<decltype(column)>::Element;
        values = unpackColumn<T>(requireColumn(columns, column.key), sampleCount);
    });
    return s;
}

} // namespace kb

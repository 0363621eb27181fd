#include "data/sample_codec/sample_codec.h"

#include <algorithm>
#include <string_view>

namespace kb {

const std::vector<std::string>& SampleCodec::fixedKeys()
{
    static const std::vector<std::string> keys = {"depth", "temperature", "ppo2", "cellMv0", "cellMv1", "cellMv2", "setpoint",
                                                  "cns", "decoDepth", "decoTime", "tts", "gasMixIdx", "status"};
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

std::vector<std::vector<float>> SampleCodec::unpackTankBlob(std::span<const std::uint8_t> blob, std::int64_t sampleCount)
{
    std::vector<std::vector<float>> tanks;
    if (blob.empty() || blob[0] == 0)
        return tanks;
    const std::size_t count = blob[0];
    std::size_t offset = 1;
    tanks.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        if (blob.size() - offset < 4)
            throw SampleCodecError("Tank blob ends before the length of column " + std::to_string(i + 1) + " at offset " + std::to_string(offset));
        const std::size_t length = (std::size_t(blob[offset]) << 24) | (std::size_t(blob[offset + 1]) << 16) |
                                   (std::size_t(blob[offset + 2]) << 8) | std::size_t(blob[offset + 3]);
        offset += 4;
        if (blob.size() - offset < length)
            throw SampleCodecError("Tank blob column " + std::to_string(i + 1) + " announces " + std::to_string(length) +
                                   " bytes but only " + std::to_string(blob.size() - offset) + " remain");
        tanks.push_back(ColumnPacker::unpackFloat32(blob.subspan(offset, length), sampleCount));
        offset += length;
    }
    return tanks;
}

PackedColumns SampleCodec::encode(const model::SampleSet& s)
{
    PackedColumns out;
    out.reserve(14);
    out.emplace_back("depth", ColumnPacker::packFloat32(s.depth));
    out.emplace_back("temperature", ColumnPacker::packFloat32(s.temperature));
    out.emplace_back("ppo2", ColumnPacker::packFloat32(s.ppo2));
    out.emplace_back("cellMv0", ColumnPacker::packFloat32(s.cellMv0));
    out.emplace_back("cellMv1", ColumnPacker::packFloat32(s.cellMv1));
    out.emplace_back("cellMv2", ColumnPacker::packFloat32(s.cellMv2));
    out.emplace_back("setpoint", ColumnPacker::packFloat32(s.setpoint));
    out.emplace_back("cns", ColumnPacker::packFloat32(s.cns));
    out.emplace_back("decoDepth", ColumnPacker::packFloat32(s.decoDepth));
    out.emplace_back("decoTime", ColumnPacker::packInt32(s.decoTime));
    out.emplace_back("tts", ColumnPacker::packInt32(s.tts));
    out.emplace_back("gasMixIdx", ColumnPacker::packUint8(s.gasMixIdx));
    out.emplace_back("status", ColumnPacker::packUint8(s.status));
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

} // namespace

model::SampleSet SampleCodec::decode(const PackedColumns& columns, std::int64_t sampleCount, std::int64_t sampleIntervalMs)
{
    const ByteVector* tankBlob = findColumn(columns, kTankPressuresKey);
    model::SampleSet s;
    s.sampleCount = sampleCount;
    s.sampleIntervalMs = sampleIntervalMs;
    const auto f32 = [&](std::string_view key) { return ColumnPacker::unpackFloat32(requireColumn(columns, key), sampleCount); };
    const auto i32 = [&](std::string_view key) { return ColumnPacker::unpackInt32(requireColumn(columns, key), sampleCount); };
    const auto u8 = [&](std::string_view key) { return ColumnPacker::unpackUint8(requireColumn(columns, key), sampleCount); };
    s.depth = f32("depth");
    s.temperature = f32("temperature");
    s.ppo2 = f32("ppo2");
    s.cellMv0 = f32("cellMv0");
    s.cellMv1 = f32("cellMv1");
    s.cellMv2 = f32("cellMv2");
    s.setpoint = f32("setpoint");
    s.cns = f32("cns");
    s.decoDepth = f32("decoDepth");
    s.decoTime = i32("decoTime");
    s.tts = i32("tts");
    s.gasMixIdx = u8("gasMixIdx");
    s.status = u8("status");
    if (tankBlob)
        s.tankPressures = unpackTankBlob(*tankBlob, sampleCount);
    return s;
}

} // namespace kb

// A dive's SampleSet as named, separately packed byte columns: the form kept
// in table dive_samples and replicated to the backend.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "data/models/sample_columns.h"
#include "data/models/sample_set.h"
#include "data/sample_codec/column_packer.h"

namespace kb {

/// Column key and packed bytes, in the encoder's order.
using PackedColumns = std::vector<std::pair<std::string, ByteVector>>;

/// Key of the tank blob, which comes after the thirteen fixed columns (see
/// SampleCodec::fixedKeys) and only when the set has tank columns.
using model::kTankPressuresKey;

class SampleCodec {
public:
    /// The thirteen fixed columns in order, then "tankPressures" when the set
    /// has at least one tank column. Throws SampleCodecError with more than
    /// 255 tank columns (the blob counts them in one byte).
    [[nodiscard]] static PackedColumns encode(const model::SampleSet& samples);

    /// Every fixed column must be present; "tankPressures" is optional. With a
    /// count of 0 the columns are empty and their bytes are not inflated, but
    /// the tank blob's count and lengths must still fit. Throws
    /// SampleCodecError.
    [[nodiscard]] static model::SampleSet decode(const PackedColumns& columns, std::int64_t sampleCount,
                                                 std::int64_t sampleIntervalMs);

    /// The tank blob: count byte, then per column a big-endian length and
    /// the packed column.
    [[nodiscard]] static ByteVector packTankBlob(const std::vector<std::vector<float>>& tanks);
    [[nodiscard]] static std::vector<std::vector<float>> unpackTankBlob(std::span<const std::uint8_t> blob,
                                                                        std::int64_t sampleCount);

    /// The fixed keys in encoding order (those of model::kSampleColumns).
    [[nodiscard]] static const std::vector<std::string>& fixedKeys();
};

} // namespace kb

// The samples of one dive as parallel columns.
#pragma once

#include <cstdint>
#include <vector>

namespace kb::model {

/// Element i of every column belongs to the sample i x sampleIntervalMs after
/// the start. Producers make every column sampleCount long; a set decoded from
/// storage may hold shorter or longer columns, so readers read
/// min(sampleCount, column length). NaN in a float column means "no value".
/// At most 255 tank columns.
struct SampleSet {
    std::int64_t sampleCount = 0;
    std::int64_t sampleIntervalMs = 0;
    std::vector<float> depth; ///< metres
    std::vector<float> temperature; ///< degrees Celsius
    std::vector<float> ppo2; ///< bar
    std::vector<float> cellMv0; ///< millivolts
    std::vector<float> cellMv1;
    std::vector<float> cellMv2;
    std::vector<float> setpoint; ///< bar
    std::vector<float> cns; ///< fraction, 1.0 is 100 %
    std::vector<float> decoDepth; ///< metres, 0 without a stop
    std::vector<std::int32_t> decoTime; ///< seconds
    std::vector<std::int32_t> tts; ///< seconds
    std::vector<std::uint8_t> gasMixIdx;
    std::vector<std::uint8_t> status;
    std::vector<std::vector<float>> tankPressures; ///< one column per tank, bar

    /// Number of elements of a column that belong to samples.
    template <typename T>
    [[nodiscard]] std::size_t usable(const std::vector<T>& column) const
    {
        const auto count = sampleCount < 0 ? std::size_t{0} : static_cast<std::size_t>(sampleCount);
        return column.size() < count ? column.size() : count;
    }
};

} // namespace kb::model

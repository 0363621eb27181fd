// The one list of a SampleSet's fixed columns: stored key, member and element
// kind, in stored order. The codec, the converter, the merge, the start-up
// copy and the synced-row mapping all walk this list, so a column added here
// reaches every one of them (the converter refuses to compile until it knows
// how to fill it). The tank columns are a list of columns of their own and
// stay outside: every site treats them apart.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "data/models/sample_set.h"

namespace kb::model {

/// How a column's elements are stored: 32-bit IEEE float, 32-bit two's
/// complement integer or unsigned byte, each little-endian.
enum class SampleElementKind { float32, int32, uint8 };

template <typename T>
constexpr SampleElementKind sampleElementKindOf()
{
    if constexpr (std::is_same_v<T, float>) {
        return SampleElementKind::float32;
    } else if constexpr (std::is_same_v<T, std::int32_t>) {
        return SampleElementKind::int32;
    } else {
        static_assert(std::is_same_v<T, std::uint8_t>, "a sample column holds float, int32 or uint8 elements");
        return SampleElementKind::uint8;
    }
}

/// One fixed column: the key it is stored under (the packed column's key;
/// the stored table's column is derived from it) and the member holding it.
template <typename T>
struct SampleColumn {
    using Element = T;
    static constexpr SampleElementKind kind = sampleElementKindOf<T>();

    std::string_view key;
    std::vector<T> SampleSet::*member;
};

/// The fixed columns in stored order.
inline constexpr auto kSampleColumns = std::make_tuple(
    SampleColumn<float>{"depth", &SampleSet::depth}, SampleColumn<float>{"temperature", &SampleSet::temperature},
    SampleColumn<float>{"ppo2", &SampleSet::ppo2}, SampleColumn<float>{"cellMv0", &SampleSet::cellMv0},
    SampleColumn<float>{"cellMv1", &SampleSet::cellMv1}, SampleColumn<float>{"cellMv2", &SampleSet::cellMv2},
    SampleColumn<float>{"setpoint", &SampleSet::setpoint}, SampleColumn<float>{"cns", &SampleSet::cns},
    SampleColumn<float>{"decoDepth", &SampleSet::decoDepth},
    SampleColumn<std::int32_t>{"decoTime", &SampleSet::decoTime}, SampleColumn<std::int32_t>{"tts", &SampleSet::tts},
    SampleColumn<std::uint8_t>{"gasMixIdx", &SampleSet::gasMixIdx},
    SampleColumn<std::uint8_t>{"status", &SampleSet::status});

inline constexpr std::size_t kSampleColumnCount = std::tuple_size_v<std::remove_const_t<decltype(kSampleColumns)>>;

/// Key of the tank columns, stored after the fixed ones.
inline constexpr std::string_view kTankPressuresKey = "tankPressures";

/// The fixed keys in stored order.
inline constexpr std::array<std::string_view, kSampleColumnCount> kSampleColumnKeys =
    std::apply([](const auto&... column) { return std::array<std::string_view, kSampleColumnCount>{column.key...}; },
               kSampleColumns);

/// Calls f(column, values) for every fixed column in stored order, where
/// `column` is its SampleColumn<T> and `values` the set's std::vector<T>
/// (const when the set is).
template <typename Set, typename F>
requires std::is_same_v<std::remove_const_t<Set>, SampleSet>
constexpr void forEachColumn(Set& samples, F&& f)
{
    std::apply([&](const auto&... column) { (f(column, samples.*(column.member)), ...); }, kSampleColumns);
}

/// Calls f(column) for every fixed column in stored order.
template <typename F>
constexpr void forEachColumn(F&& f)
{
    std::apply([&](const auto&... column) { (f(column), ...); }, kSampleColumns);
}

} // namespace kb::model

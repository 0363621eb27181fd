/*
 * Compares two sample sets bit for bit and builds sets whose columns can be told apart. Both
 * functions walk the fixed columns through model::forEachColumn, so neither spells out the column
 * list, and handle the tank columns separately because those sit in a vector of their own.
 * sameBits() decides equality; describe() only words the failure.
 */
#include "support/sample_set_testing.h"

#include <bit>
#include <cstdio>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "data/models/sample_columns.h"

namespace kb::test {

namespace {

// Compares raw bytes because == would call two identical NaNs different and -0.0 equal to 0.0. The
// empty case skips memcmp, since data() may then be null.
template <typename T>
bool sameBits(const std::vector<T>& a, const std::vector<T>& b)
{
    return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(T)) == 0);
}

// Shows at most eight values. Floats also get their bit pattern, as two NaNs with different
// payloads, or values equal to six decimals, would otherwise print alike.
template <typename T>
std::string describe(const std::vector<T>& values)
{
    std::string text = std::to_string(values.size()) + " elements [";
    for (std::size_t i = 0; i < values.size() && i < 8; ++i) {
        if constexpr (std::is_floating_point_v<T>)
            text += (i ? ", " : "") + std::to_string(values[i]) + "/0x" + [&] {
                char hex[9];
                std::snprintf(hex, sizeof hex, "%08x", std::bit_cast<std::uint32_t>(values[i]));
                return std::string(hex);
            }();
        else
            text += (i ? ", " : "") + std::to_string(values[i]);
    }
    return text + (values.size() > 8 ? ", ...]" : "]");
}

} // namespace

::testing::AssertionResult sameSamples(const model::SampleSet& got, const model::SampleSet& want)
{
    if (got.sampleCount != want.sampleCount)
        return ::testing::AssertionFailure() << "sampleCount " << got.sampleCount << ", expected " << want.sampleCount;
    if (got.sampleIntervalMs != want.sampleIntervalMs)
        return ::testing::AssertionFailure()
            << "sampleIntervalMs " << got.sampleIntervalMs << ", expected " << want.sampleIntervalMs;
    ::testing::AssertionResult result = ::testing::AssertionSuccess();
    // column.member is a pointer to member, so it picks the same column out of want. The callback
    // returns nothing that could stop the walk; testing result first keeps the first mismatch.
    model::forEachColumn(got, [&](const auto& column, const auto& values) {
        const auto& expected = want.*(column.member);
        if (result && !sameBits(values, expected))
            result = ::testing::AssertionFailure()
                << "column " << column.key << ": " << describe(values) << ", expected " << describe(expected);
    });
    if (!result)
        return result;
    if (got.tankPressures.size() != want.tankPressures.size())
        return ::testing::AssertionFailure()
            << got.tankPressures.size() << " tank columns, expected " << want.tankPressures.size();
    for (std::size_t t = 0; t < got.tankPressures.size(); ++t) {
        if (!sameBits(got.tankPressures[t], want.tankPressures[t]))
            return ::testing::AssertionFailure() << "tank column " << t << ": " << describe(got.tankPressures[t])
                                                 << ", expected " << describe(want.tankPressures[t]);
    }
    return ::testing::AssertionSuccess();
}

model::SampleSet distinctColumnSamples(std::int64_t count, std::int64_t intervalMs, std::size_t tanks,
                                       std::uint8_t gasMixes)
{
    model::SampleSet s;
    s.sampleCount = count;
    s.sampleIntervalMs = intervalMs;
    // A negative count stays in sampleCount but gives empty columns.
    const auto n = static_cast<std::size_t>(count < 0 ? 0 : count);
    int c = 0;
    model::forEachColumn(s, [&](const auto& column, auto& values) {
        using T = typename std::decay_t<decltype(column)>::Element;
        ++c;
        values.resize(n);
        for (std::size_t i = 0; i < n; ++i) {
            if constexpr (std::is_same_v<T, std::uint8_t>) {
                // Byte columns step by 16, not 1000: column 17 at sample 3 gives 275, stored as
                // 19. With gasMixes 3, gasMixIdx runs 0, 1, 2, 0.
                const unsigned v = static_cast<unsigned>(c * 16 + static_cast<int>(i));
                values[i] =
                    static_cast<std::uint8_t>(gasMixes > 0 && column.key == "gasMixIdx" ? i % gasMixes : v % 256);
            } else {
                values[i] = static_cast<T>(c * 1000 + static_cast<int>(i));
            }
        }
        // Needs two samples for the NaN (payload 0x1234) and three for -0.0; shorter sets keep
        // their plain numbers.
        if constexpr (std::is_floating_point_v<T>) {
            if (n > 1)
                values[1] = std::bit_cast<float>(std::uint32_t{0x7FC0'1234});
            if (n > 2)
                values[2] = -0.0F;
        }
    });
    // Tank 1 at sample 5 holds 200 - 1 - 0.5 = 198.5.
    for (std::size_t t = 0; t < tanks; ++t) {
        std::vector<float> column(n);
        for (std::size_t i = 0; i < n; ++i)
            column[i] = 200.0F - static_cast<float>(t) - static_cast<float>(i) / 10.0F;
        s.tankPressures.push_back(std::move(column));
    }
    return s;
}

} // namespace kb::test

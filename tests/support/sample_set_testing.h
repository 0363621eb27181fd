// Sample sets in tests: comparison bit for bit over every column of the one
// column table (so NaN readings, their payloads and -0.0 count), and a set
// whose every column holds values of its own, so a site that drops or mixes
// up a column shows.
#pragma once

#include <cstdint>

#include <gtest/gtest.h>

#include "data/models/sample_set.h"

namespace kb::test {

/// Count, interval, every fixed column and every tank column equal bit for
/// bit; the failure names the first column that differs.
[[nodiscard]] ::testing::AssertionResult sameSamples(const model::SampleSet& got, const model::SampleSet& want);

/// `count` samples, interval `intervalMs`, `tanks` tank columns. Column c of
/// the table holds (c + 1) x 1000 + i at sample i (wrapped into a byte for the
/// byte columns, so gas indexes stay below `gasMixes` when it is given), tank
/// t holds 200 - t - i / 10. Float columns carry one NaN with a payload and
/// one -0.0 when the set is long enough.
[[nodiscard]] model::SampleSet distinctColumnSamples(std::int64_t count, std::int64_t intervalMs = 10000,
                                                     std::size_t tanks = 0, std::uint8_t gasMixes = 0);

} // namespace kb::test

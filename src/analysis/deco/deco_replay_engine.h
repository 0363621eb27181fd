// Replays logged dives and keeps the 16 most recently used results, so the
// dive detail screen's several views of one dive share one computation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "analysis/deco/deco_replay_result.h"
#include "data/models/dive.h"
#include "data/models/sample_set.h"

namespace kb::analysis {

/// The replay algorithms. Any value other than zhl16c selects the VPM-B variant.
enum class DecoAlgorithm { zhl16c, vpmb };

/// GF high a ZHL-16C replay reports when the dive has none (percent).
inline constexpr int kDefaultReplayGfHigh = 85;

/// Owned by one dive detail screen; UI thread only, no locking.
class DecoReplayEngine {
public:
    static constexpr std::size_t kCacheCapacity = 16;

    /// Replays `samples` (depth, gas mix index and setpoint columns, interval)
    /// or returns the very result object of an earlier equal request.
    ///
    /// A request is identified by the dive id, algorithm, conservatism, GF low,
    /// GF high, trigger index and surface pressure exactly as passed (a NaN
    /// surface pressure matches nothing). The gases and samples are not part of
    /// the identity: a dive id stands for them.
    ///
    /// `gfHigh`/`gfLow` are whole percent; only ZHL-16C uses GF high, and only
    /// to report it (85 when absent). `vpmbConservatism` is meaningful from 0 to 4.
    /// `triggerSampleIdx` asks for the tissue snapshot right after that sample.
    [[nodiscard]] std::shared_ptr<const DecoReplayResult>
    replay(DecoAlgorithm algorithm, std::string_view diveId, const std::vector<model::DiveGasMixPtr>& gasMixes,
           std::optional<int> gfHigh, std::optional<int> gfLow, double surfacePressureBar,
           const model::SampleSet& samples, int vpmbConservatism,
           std::optional<std::int64_t> triggerSampleIdx = std::nullopt);

    /// Number of results held (at most kCacheCapacity).
    [[nodiscard]] std::size_t cachedCount() const { return m_cache.size(); }

private:
    struct CacheKey {
        std::string diveId;
        DecoAlgorithm algorithm;
        int vpmbConservatism;
        std::optional<int> gfLow;
        std::optional<int> gfHigh;
        std::optional<std::int64_t> triggerSampleIdx;
        double surfacePressureBar;

        // Numeric equality on the pressure, so NaN never equals itself.
        bool operator==(const CacheKey&) const = default;
    };

    /// Least recently used first; small enough that a linear search beats hashing.
    std::vector<std::pair<CacheKey, std::shared_ptr<const DecoReplayResult>>> m_cache;
};

} // namespace kb::analysis

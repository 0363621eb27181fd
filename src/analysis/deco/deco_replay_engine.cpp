/*
 * Answers a replay request from a small in-memory list, or runs the chosen algorithm and keeps its
 * result. The list's order is its only record of use: a hit moves its entry to the back, a new
 * result joins there, and eviction takes the front.
 */
#include "analysis/deco/deco_replay_engine.h"

#include <algorithm>

#include "analysis/deco/vpmb_replay.h"
#include "analysis/deco/zhl16c_replay.h"
#include "util/vector_state.h"

namespace kb::analysis {

std::shared_ptr<const DecoReplayResult> DecoReplayEngine::replay(DecoAlgorithm algorithm, std::string_view diveId,
                                                                 const std::vector<model::DiveGasMixPtr>& gasMixes,
                                                                 std::optional<int> gfHigh, std::optional<int> gfLow,
                                                                 double surfacePressureBar,
                                                                 const model::SampleSet& samples, int vpmbConservatism,
                                                                 std::optional<std::int64_t> triggerSampleIdx)
{
    CacheKey key{std::string(diveId), algorithm, vpmbConservatism, gfLow, gfHigh, triggerSampleIdx, surfacePressureBar};

    const auto hit =
        std::find_if(m_cache.begin(), m_cache.end(), [&](const auto& entry) { return entry.first == key; });
    if (hit != m_cache.end()) {
        // Moved out first, because erasing shifts the later entries down and invalidates the
        // iterator.
        auto entry = std::move(*hit);
        m_cache.erase(hit);
        m_cache.push_back(std::move(entry));
        return m_cache.back().second;
    }

    // Opening a dive replays it right after the screen painted: start from
    // clean vector registers (see util/vector_state.h).
    util::clearUpperVectorState();
    std::shared_ptr<const DecoReplayResult> result;
    if (algorithm == DecoAlgorithm::zhl16c) {
        // The default is filled in after the key was built, so an absent GF high and an explicit
        // 85 are cached as separate requests.
        result = std::make_shared<const DecoReplayResult>(Zhl16cReplay{}.run(
            gasMixes, gfHigh.value_or(kDefaultReplayGfHigh), samples, triggerSampleIdx, surfacePressureBar));
    } else {
        result = std::make_shared<const DecoReplayResult>(
            VpmbReplay{}.run(vpmbConservatism, gasMixes, samples, triggerSampleIdx, surfacePressureBar));
    }

    // Evicting only after the replay has succeeded leaves the cache intact on an exception; a
    // caller still holding the evicted result keeps it alive.
    if (m_cache.size() >= kCacheCapacity) {
        m_cache.erase(m_cache.begin());
    }
    m_cache.emplace_back(std::move(key), result);
    return result;
}

} // namespace kb::analysis

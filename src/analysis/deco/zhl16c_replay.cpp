/*
 * Runs the shared replay at a neutral scale, then derives the end gradient factor from the tissue
 * state the replay hands back.
 */
#include "analysis/deco/zhl16c_replay.h"

#include "analysis/deco/replay_run.h"

namespace kb::analysis {

DecoReplayResult Zhl16cReplay::run(const std::vector<model::DiveGasMixPtr>& gasMixes, int gfHigh,
                                   const model::SampleSet& samples, std::optional<std::int64_t> triggerSampleIdx,
                                   double surfacePressureBar) const
{
    constexpr double kRawMValues = 1.0;
    TissueState finalState;
    auto data = detail::runReplay(gasMixes, samples, triggerSampleIdx, surfacePressureBar, kRawMValues, finalState);
    // Reads finalState, so it must come after runReplay; with no samples the value is 0 and the
    // tissues are not consulted.
    data.endGf =
        data.sampleCount == 0 ? 0.0 : detail::surfaceGradientFactor(finalState, surfacePressureBar, kRawMValues);
    data.gfHigh = gfHigh;
    return DecoReplayResult(std::move(data));
}

} // namespace kb::analysis

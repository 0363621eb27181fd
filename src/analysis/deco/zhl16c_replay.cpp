#include "analysis/deco/zhl16c_replay.h"

#include "analysis/deco/replay_run.h"

namespace kb::analysis {

DecoReplayResult Zhl16cReplay::run(const std::vector<model::DiveGasMixPtr>& gasMixes, int gfHigh,
                                   const model::SampleSet& samples, std::optional<std::int64_t> triggerSampleIdx,
                                   double surfacePressureBar) const
{
    constexpr double kRawMValues = 1.0;
    TissueState finalState;
    auto result = detail::runReplay(gasMixes, samples, triggerSampleIdx, surfacePressureBar, kRawMValues, finalState);
    result.endGf = samples.depth.empty() ? 0.0 : detail::surfaceGradientFactor(finalState, surfacePressureBar, kRawMValues);
    result.gfHigh = gfHigh;
    return result;
}

} // namespace kb::analysis

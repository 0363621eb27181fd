#include "analysis/deco/vpmb_replay.h"

#include <algorithm>

#include "analysis/deco/replay_run.h"

namespace kb::analysis {

double vpmbGradientFactor(int conservatism)
{
    const int c = std::clamp(conservatism, 0, 4);
    return 1 - c / 4.0 * 0.5;
}

DecoReplayResult VpmbReplay::run(int vpmbConservatism, const std::vector<model::DiveGasMixPtr>& gasMixes,
                                 const model::SampleSet& samples, std::optional<std::int64_t> triggerSampleIdx,
                                 double surfacePressureBar) const
{
    TissueState finalState;
    auto result = detail::runReplay(gasMixes, samples, triggerSampleIdx, surfacePressureBar,
                                    vpmbGradientFactor(vpmbConservatism), finalState);
    result.endGf = result.gfSeries.empty() ? 0.0 : double{result.gfSeries.back()};
    result.gfHigh = std::nullopt;
    return result;
}

} // namespace kb::analysis

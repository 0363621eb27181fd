/*
 * Turns the conservatism into one scale factor, has the shared replay compute the series with it,
 * then sets the two summary fields before wrapping the data.
 */
#include "analysis/deco/vpmb_replay.h"

#include <algorithm>

#include "analysis/deco/replay_run.h"

namespace kb::analysis {

double vpmbGradientFactor(int conservatism)
{
    const int c = std::clamp(conservatism, 0, 4);
    // The 4.0 keeps the division fractional: c = 3 gives 1 - 0.75 * 0.5 = 0.625, where integer
    // division would give 1 for 0 to 3.
    return 1 - c / 4.0 * 0.5;
}

DecoReplayResult VpmbReplay::run(int vpmbConservatism, const std::vector<model::DiveGasMixPtr>& gasMixes,
                                 const model::SampleSet& samples, std::optional<std::int64_t> triggerSampleIdx,
                                 double surfacePressureBar) const
{
    TissueState finalState;
    auto data = detail::runReplay(gasMixes, samples, triggerSampleIdx, surfacePressureBar,
                                  vpmbGradientFactor(vpmbConservatism), finalState);
    // The last value as the series stores it, not recomputed from the tissues.
    data.endGf = data.sampleCount == 0 ? 0.0 : double{data.columns[data.sampleCount - 1]};
    data.gfHigh = std::nullopt;
    return DecoReplayResult(std::move(data));
}

} // namespace kb::analysis

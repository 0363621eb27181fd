// The sample loop shared by the ZHL-16C and the gradient-scaled VPM-B replay.
// Internal to the replay: callers use Zhl16cReplay, VpmbReplay or the engine.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "analysis/deco/deco_replay_result.h"
#include "analysis/deco/tissue_state.h"
#include "data/models/dive.h"
#include "data/models/sample_set.h"

namespace kb::analysis::detail {

/// Replays `samples` with the allowed supersaturation scaled by `scale`
/// (1 is the raw ZHL-16C M-value line). Fills every field but `endGf` and
/// `gfHigh`; returns the final tissue state through `finalState`.
///
/// The step is the sample interval in seconds as a real number. Columns
/// shorter than the depth column read as "no value" past their end: a missing
/// setpoint is open circuit, a missing gas index is gas 0. An empty gas list
/// is read as air on open circuit. A sample without a finite depth stays at the
/// last depth read.
[[nodiscard]] DecoReplayResult::Data runReplay(const std::vector<model::DiveGasMixPtr>& gasMixes,
                                           const model::SampleSet& samples,
                                           std::optional<std::int64_t> triggerSampleIdx,
                                           double surfacePressureBar, double scale, TissueState& finalState);

/// Largest surface gradient factor (percent, from 0) of a tissue state with the
/// allowed supersaturation scaled by `scale`.
[[nodiscard]] double surfaceGradientFactor(const TissueState& state, double surfacePressureBar, double scale);

} // namespace kb::analysis::detail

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

// The AVX2 build of the sample loop exists where the compiler can target it
// per function (GCC and Clang on x86-64).
#if (defined(__GNUC__) || defined(__clang__)) && defined(__x86_64__)
#define KB_REPLAY_HAS_AVX2_BUILD 1
#else
#define KB_REPLAY_HAS_AVX2_BUILD 0
#endif

namespace kb::analysis::detail {

/// The builds of the sample loop. They give the same results bit for bit and
/// differ only in the instructions they use.
enum class ReplayKernel {
    automatic, ///< AVX2 where the processor has it, else the baseline
    baseline, ///< plain x86-64 (or whatever the target is)
    avx2, ///< throws std::invalid_argument where avx2KernelAvailable() is false
};

/// True when this build has the AVX2 loop and this processor can run it.
[[nodiscard]] bool avx2KernelAvailable();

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
                                               std::optional<std::int64_t> triggerSampleIdx, double surfacePressureBar,
                                               double scale, TissueState& finalState,
                                               ReplayKernel kernel = ReplayKernel::automatic);

/// Largest surface gradient factor (percent, from 0) of a tissue state with the
/// allowed supersaturation scaled by `scale`.
[[nodiscard]] double surfaceGradientFactor(const TissueState& state, double surfacePressureBar, double scale);

} // namespace kb::analysis::detail

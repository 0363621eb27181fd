// The engines' arithmetic is SSE code. On processors that keep track of the
// upper halves of the 256-bit vector registers, SSE code run while those
// halves are dirty pays for a merge on every instruction; some x86 parts
// make such code several times slower. What runs before an engine decides
// that, not the engine: Qt's string hash, for one, returns from its VAES path
// with the halves dirty, and a screen hashes strings on every repaint. An
// engine that a keystroke runs therefore starts from a clean state.
#pragma once

namespace kb::util {

/// Clears the upper halves of the vector registers where the processor has
/// them (VZEROUPPER); does nothing elsewhere. Costs a few cycles.
void clearUpperVectorState() noexcept;

/// 1 when the processor reports the upper halves as in use (XINUSE, read
/// with XGETBV), 0 when it reports them clear, -1 where it cannot tell. For
/// tests and benchmarks.
[[nodiscard]] int upperVectorStateInUse() noexcept;

/// Leaves the upper halves dirty where the processor has them, as Qt's hash
/// does. For tests and benchmarks.
void dirtyUpperVectorState() noexcept;

} // namespace kb::util

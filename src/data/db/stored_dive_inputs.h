// The way back from a stored dive to the engines: a dives row read as the
// replay's inputs. The merge uses it now, the dive detail will.
#pragma once

#include "analysis/deco/replay_inputs.h"
#include "data/db/rows/dive_row.h"

namespace kb::db {

/// The row's gas list, surface pressure in bar and sample interval. Throws
/// util::JsonShapeError when gas_mixes_json does not read.
[[nodiscard]] inline analysis::ReplayInputs replayInputsOf(const Dive& row)
{
    return analysis::replayInputsFromStored(row.gasMixesJson, row.atmosphericPressureMbar, row.sampleIntervalMs);
}

} // namespace kb::db

#include "analysis/deco/replay_inputs.h"

namespace kb::analysis {

namespace {
// Below this a stored pressure is not a reading (0 when none was logged).
constexpr std::int64_t kLowestPlausibleMbar = 499;
} // namespace

double replaySurfacePressureBar(std::int64_t atmosphericPressureMbar)
{
    return atmosphericPressureMbar > kLowestPlausibleMbar ? static_cast<double>(atmosphericPressureMbar) / 1000.0
                                                          : kStandardSurfacePressureBar;
}

ReplayInputs replayInputsFromStored(std::string_view gasMixesJson, std::int64_t atmosphericPressureMbar,
                                    std::int64_t sampleIntervalMs)
{
    return {model::gasMixesFromJsonText(gasMixesJson), replaySurfacePressureBar(atmosphericPressureMbar),
            sampleIntervalMs};
}

} // namespace kb::analysis

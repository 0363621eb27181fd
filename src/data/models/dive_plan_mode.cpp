/*
 * Maps the plan mode to its stored name and back; matching is case-sensitive, so "CC" gives none.
 */
#include "data/models/dive_plan_mode.h"

namespace kb::model {

std::string_view divePlanModeName(DivePlanMode mode) { return mode == DivePlanMode::cc ? "cc" : "oc"; }

std::optional<DivePlanMode> divePlanModeFromName(std::string_view name)
{
    if (name == "cc")
        return DivePlanMode::cc;
    if (name == "oc")
        return DivePlanMode::oc;
    return std::nullopt;
}

} // namespace kb::model

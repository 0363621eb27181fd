/*
 * Writes a plan segment as a JSON object, reads it back and hashes it. The setpoint is the one
 * optional member, and its absence survives a round trip.
 */
#include "data/models/dive_plan_segment.h"

#include "data/models/dive_plan_json_internal.h"

namespace kb::model {

util::Json DivePlanSegment::toJson() const
{
    util::Json j = util::Json::object();
    j["d"] = detail::finiteJsonDouble(depthMeters);
    j["t"] = durationMinutes;
    j["g"] = gasMixIndex;
    // An unset setpoint leaves the key out, which keeps it distinct from a stored 0.
    if (setpoint)
        j["sp"] = detail::finiteJsonDouble(*setpoint);
    return j;
}

DivePlanSegment DivePlanSegment::fromJson(const util::Json& object)
{
    detail::requireObject(object, "A plan segment");
    DivePlanSegment s;
    s.depthMeters = util::requireDouble(object, "d");
    s.durationMinutes = detail::requirePlanInt(object, "t");
    s.gasMixIndex = detail::requirePlanInt(object, "g");
    // The first call only tests for presence; requireDouble then does the reading, so a setpoint
    // of the wrong type throws instead of passing as none.
    if (detail::optionalMember(object, "sp"))
        s.setpoint = util::requireDouble(object, "sp");
    return s;
}

std::size_t DivePlanSegment::hash() const noexcept
{
    std::size_t seed = std::hash<double>{}(depthMeters);
    detail::hashCombine(seed, std::hash<int>{}(durationMinutes));
    detail::hashCombine(seed, std::hash<int>{}(gasMixIndex));
    detail::hashCombine(seed, std::hash<std::optional<double>>{}(setpoint));
    return seed;
}

} // namespace kb::model

/*
 * Writes a bailout bottle as a JSON object, reads it back and hashes it. toJson and fromJson share
 * the same short keys, so a key must change in both.
 */
#include "data/models/dive_plan_bailout_bottle.h"

#include "data/models/dive_plan_json_internal.h"

namespace kb::model {

util::Json DivePlanBailoutBottle::toJson() const
{
    util::Json j = util::Json::object();
    j["g"] = gasMixIndex;
    j["wc"] = detail::finiteJsonDouble(capacityL);
    j["fp"] = pressureBar;
    return j;
}

DivePlanBailoutBottle DivePlanBailoutBottle::fromJson(const util::Json& object)
{
    detail::requireObject(object, "A plan bailout bottle");
    DivePlanBailoutBottle b;
    b.gasMixIndex = detail::requirePlanInt(object, "g");
    b.capacityL = util::requireDouble(object, "wc");
    b.pressureBar = detail::requirePlanInt(object, "fp");
    return b;
}

std::size_t DivePlanBailoutBottle::hash() const noexcept
{
    // Covers the same fields as operator==, so equal bottles hash alike; this includes capacities
    // of 0.0 and -0.0, which compare equal.
    std::size_t seed = std::hash<int>{}(gasMixIndex);
    detail::hashCombine(seed, std::hash<double>{}(capacityL));
    detail::hashCombine(seed, std::hash<int>{}(pressureBar));
    return seed;
}

} // namespace kb::model

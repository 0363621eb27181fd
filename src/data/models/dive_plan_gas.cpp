/*
 * Writes a plan gas as a JSON object, reads it back with each member required, and hashes it.
 */
#include "data/models/dive_plan_gas.h"

#include "data/models/dive_plan_json_internal.h"

namespace kb::model {

util::Json DivePlanGas::toJson() const
{
    util::Json j = util::Json::object();
    j["o2"] = o2;
    j["he"] = he;
    j["dil"] = dil;
    return j;
}

DivePlanGas DivePlanGas::fromJson(const util::Json& object)
{
    detail::requireObject(object, "A plan gas");
    // The values are matched to the fields by position, so swapping o2 and he in the struct would
    // exchange them here without a compile error.
    return {detail::requirePlanInt(object, "o2"), detail::requirePlanInt(object, "he"),
            util::requireBool(object, "dil")};
}

std::size_t DivePlanGas::hash() const noexcept
{
    std::size_t seed = std::hash<int>{}(o2);
    detail::hashCombine(seed, std::hash<int>{}(he));
    detail::hashCombine(seed, std::hash<bool>{}(dil));
    return seed;
}

} // namespace kb::model

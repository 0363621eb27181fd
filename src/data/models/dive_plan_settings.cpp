/*
 * Writes plan settings as a JSON object of overrides, reads them back and derives changed copies.
 * Each setting is optional, and small helpers carry that through: the put functions skip unset
 * values, the read functions return none for them, and changed keeps the current value where no
 * change is given. The keys in toJson and fromJson must match pair by pair.
 */
#include "data/models/dive_plan_settings.h"

#include "data/models/dive_plan_json_internal.h"

namespace kb::model {

namespace {

void putInt(util::Json& j, const char* key, const std::optional<int>& v)
{
    // Tests whether a value is set, not whether it is zero, so an override of 0 is written.
    if (v)
        j[key] = *v;
}

void putDouble(util::Json& j, const char* key, const std::optional<double>& v)
{
    if (v)
        j[key] = detail::finiteJsonDouble(*v);
}

std::optional<int> readInt(const util::Json& object, const char* key)
{
    // Missing and null both mean no override. A value that is present must still be an integer in
    // int range, or the read throws.
    if (!detail::optionalMember(object, key))
        return std::nullopt;
    return detail::requirePlanInt(object, key);
}

std::optional<double> readDouble(const util::Json& object, const char* key)
{
    if (!detail::optionalMember(object, key))
        return std::nullopt;
    return util::requireDouble(object, key);
}

template <class T>
std::optional<T> changed(const std::optional<T>& change, const std::optional<T>& current)
{
    // None means "keep", so a change can set or replace an override but not remove it: with a
    // current 30, a change of 40 gives 40 and no change gives 30.
    return change ? change : current;
}

} // namespace

util::Json DivePlanSettings::toJson() const
{
    // Starting from an explicit object makes settings without overrides encode as an empty object,
    // which fromJson accepts; it rejects anything that is not an object.
    util::Json j = util::Json::object();
    putInt(j, "gfLo", gfLow);
    putInt(j, "gfHi", gfHigh);
    putInt(j, "vpmb", vpmbConservatism);
    // The test is on presence, so an explicit false is written and stays distinct from no
    // override.
    if (useVpmb)
        j["useVpmb"] = *useVpmb;
    putInt(j, "asc", ascentRate);
    putInt(j, "des", descentRate);
    putDouble(j, "spBot", bottomSetpoint);
    putDouble(j, "spAsc", ascentSetpoint);
    putDouble(j, "spDec", decoSetpoint);
    putDouble(j, "last", lastStopDepthMeters);
    putInt(j, "ocSac", ocSac);
    putDouble(j, "spSwM", decoSwitchDepthMeters);
    return j;
}

DivePlanSettingsPtr DivePlanSettings::fromJson(const util::Json& object)
{
    // Comes first because the reads below look up members by key.
    detail::requireObject(object, "Plan settings");
    auto s = std::make_shared<DivePlanSettings>();
    s->gfLow = readInt(object, "gfLo");
    s->gfHigh = readInt(object, "gfHi");
    s->vpmbConservatism = readInt(object, "vpmb");
    if (detail::optionalMember(object, "useVpmb"))
        s->useVpmb = util::requireBool(object, "useVpmb");
    s->ascentRate = readInt(object, "asc");
    s->descentRate = readInt(object, "des");
    s->bottomSetpoint = readDouble(object, "spBot");
    s->ascentSetpoint = readDouble(object, "spAsc");
    s->decoSetpoint = readDouble(object, "spDec");
    s->lastStopDepthMeters = readDouble(object, "last");
    s->ocSac = readInt(object, "ocSac");
    s->decoSwitchDepthMeters = readDouble(object, "spSwM");
    return s;
}

DivePlanSettingsPtr DivePlanSettings::copyWith(const DivePlanSettingsChanges& changes) const
{
    // Works on a fresh copy, so other holders of these settings see no change. ascentRate and
    // descentRate come through this copy alone, as nothing below assigns them.
    auto s = std::make_shared<DivePlanSettings>(*this);
    s->gfLow = changed(changes.gfLow, gfLow);
    s->gfHigh = changed(changes.gfHigh, gfHigh);
    s->vpmbConservatism = changed(changes.vpmbConservatism, vpmbConservatism);
    s->useVpmb = changed(changes.useVpmb, useVpmb);
    s->bottomSetpoint = changed(changes.bottomSetpoint, bottomSetpoint);
    s->ascentSetpoint = changed(changes.ascentSetpoint, ascentSetpoint);
    s->decoSetpoint = changed(changes.decoSetpoint, decoSetpoint);
    s->lastStopDepthMeters = changed(changes.lastStopDepthMeters, lastStopDepthMeters);
    s->ocSac = changed(changes.ocSac, ocSac);
    s->decoSwitchDepthMeters = changed(changes.decoSwitchDepthMeters, decoSwitchDepthMeters);
    return s;
}

} // namespace kb::model

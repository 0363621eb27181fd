/*
 * Converts gas mixes and tanks to and from JSON and derives a dive's id. The list functions handle
 * the array and leave each element to the toJson and fromJson of the mix. Reading throws on a bad
 * key or element, so a partly filled list or tank is never returned. Each mix read is a newly made
 * object, so it is not identical to the one that was written.
 */
#include "data/models/dive.h"

#include <stdexcept>

#include "util/digest.h"

namespace kb::model {

util::Json DiveGasMix::toJson() const
{
    util::Json j = util::Json::object();
    j["o2"] = o2;
    j["he"] = he;
    j["dil"] = dil;
    return j;
}

namespace {
int requireIntRange(const util::Json& object, std::string_view key)
{
    const auto v = util::requireInt(object, key);
    // Checked before the cast, which could otherwise turn 4294967328 into a believable 32.
    if (v < INT32_MIN || v > INT32_MAX)
        throw util::JsonShapeError("Key \"" + std::string(key) + "\" is out of range");
    return static_cast<int>(v);
}
} // namespace

DiveGasMixPtr DiveGasMix::fromJson(const util::Json& object)
{
    // C++ does not fix the order in which these arguments are evaluated, so with several bad keys
    // the error may name any of them.
    return makeGasMix(requireIntRange(object, "o2"), requireIntRange(object, "he"), util::requireBool(object, "dil"));
}

std::string gasMixesToJsonText(const std::vector<DiveGasMixPtr>& mixes)
{
    util::Json array = util::Json::array();
    for (const DiveGasMixPtr& mix : mixes) {
        // Must come before the dereference below; one null entry stops the whole list from being
        // written.
        if (!mix)
            throw std::invalid_argument("a gas mix of the dive is missing");
        array.push_back(mix->toJson());
    }
    return util::toCompactJson(array);
}

std::vector<DiveGasMixPtr> gasMixesFromJsonText(std::string_view text)
{
    const util::Json array = util::parseJson(text);
    if (!array.is_array())
        throw util::JsonShapeError("Expected a JSON array of gas mixes, got " + std::string(array.type_name()));
    std::vector<DiveGasMixPtr> mixes;
    mixes.reserve(array.size());
    for (const util::Json& mix : array) {
        if (!mix.is_object())
            throw util::JsonShapeError("Expected a JSON object, got " + std::string(mix.type_name()));
        mixes.push_back(DiveGasMix::fromJson(mix));
    }
    return mixes;
}

util::Json DiveTank::toJson() const
{
    util::Json j = util::Json::object();
    j["slot"] = slot;
    // The enum is stored by number, so renumbering TankUsage would change the meaning of stored
    // tanks, and a new value also needs the 0 to 3 check in fromJson widened.
    j["usage"] = static_cast<int>(usage);
    j["name"] = name;
    j["serial"] = serial;
    j["beginBar"] = beginBar;
    j["endBar"] = endBar;
    j["maxBar"] = maxBar;
    j["reserveBar"] = reserveBar;
    return j;
}

DiveTank DiveTank::fromJson(const util::Json& object)
{
    DiveTank t;
    t.slot = requireIntRange(object, "slot");
    const auto usage = util::requireInt(object, "usage");
    if (usage < 0 || usage > 3)
        throw util::JsonShapeError("Key \"usage\" is out of range: " + std::to_string(usage));
    t.usage = static_cast<TankUsage>(usage);
    t.name = util::requireString(object, "name");
    // The serial is a 64-bit field, so it skips the int range check that slot and the whole-bar
    // limits go through.
    t.serial = util::requireInt(object, "serial");
    t.beginBar = util::requireDouble(object, "beginBar");
    t.endBar = util::requireDouble(object, "endBar");
    t.maxBar = requireIntRange(object, "maxBar");
    t.reserveBar = requireIntRange(object, "reserveBar");
    return t;
}

std::string generateDiveId(std::int64_t dcSerial, std::int64_t dcDiveNumber, std::int64_t startEpochSeconds)
{
    // The colons keep the numbers apart: 1, 23, 4 and 12, 3, 4 would otherwise both read "1234".
    // Changing the order or separator would give a known dive a different id.
    const std::string text =
        std::to_string(dcSerial) + ":" + std::to_string(dcDiveNumber) + ":" + std::to_string(startEpochSeconds);
    return util::sha256Hex(text).substr(0, 32);
}

} // namespace kb::model

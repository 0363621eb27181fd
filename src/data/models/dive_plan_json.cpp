/*
 * Encodes and decodes the parts of a dive plan as JSON text. The list functions share two
 * templates that leave each element to its record's toJson or fromJson; settings are handled as a
 * single object that may be absent. Errors from the parser or a record pass through to the caller.
 */
#include "data/models/dive_plan_json.h"

namespace kb::model {

namespace {

template <class Record>
std::string encodeList(const std::vector<Record>& records)
{
    util::Json array = util::Json::array();
    for (const Record& r : records)
        array.push_back(r.toJson());
    return util::toCompactJson(array);
}

template <class Record>
std::vector<Record> decodeList(std::string_view text)
{
    const util::Json array = util::parseJson(text);
    // Checked before the loop so that a lone gas object is not taken for a list of gases.
    if (!array.is_array())
        throw util::JsonShapeError(std::string("Expected a JSON array, got ") + array.type_name());
    std::vector<Record> records;
    records.reserve(array.size());
    // A throw from any element discards the local vector, so a bad third element loses the first
    // two as well.
    for (const util::Json& element : array)
        records.push_back(Record::fromJson(element));
    return records;
}

} // namespace

std::string encodeGases(const std::vector<DivePlanGas>& gases) { return encodeList(gases); }

std::string encodeSegments(const std::vector<DivePlanSegment>& segments) { return encodeList(segments); }

std::string encodeBailout(const std::vector<DivePlanBailoutBottle>& bottles) { return encodeList(bottles); }

std::optional<std::string> encodeSettings(const DivePlanSettingsPtr& settings)
{
    // Absent settings and settings without overrides stay distinct: the first give no text, the
    // second give an object that decodeSettings turns back into a non-null pointer.
    if (!settings)
        return std::nullopt;
    return util::toCompactJson(settings->toJson());
}

std::vector<DivePlanGas> decodeGases(std::string_view text) { return decodeList<DivePlanGas>(text); }

std::vector<DivePlanSegment> decodeSegments(std::string_view text) { return decodeList<DivePlanSegment>(text); }

std::vector<DivePlanBailoutBottle> decodeBailout(std::string_view text)
{
    return decodeList<DivePlanBailoutBottle>(text);
}

DivePlanSettingsPtr decodeSettings(const std::optional<std::string_view>& text)
{
    // Only an absent text gives null. The text "null" is parsed and then fails the object check in
    // fromJson.
    if (!text)
        return nullptr;
    return DivePlanSettings::fromJson(util::parseJson(*text));
}

} // namespace kb::model

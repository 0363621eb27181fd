/*
 * Turns annotation lists into compact JSON text and back. The encoders return none for an empty
 * list before building an array. The decoders share readStoredArray, which reduces missing,
 * malformed and non-array text to none, so each decoder only has to decide what a bad element
 * means.
 */
#include "data/models/annotation_lists.h"

#include "util/json.h"

namespace kb::model {
namespace {

// The stored array, or none when the text is missing, does not parse or is
// not an array. A JSON string is unwrapped once, never more.
std::optional<util::Json> readStoredArray(std::optional<std::string_view> text)
{
    if (!text)
        return std::nullopt;
    try {
        util::Json value = util::parseJson(*text);
        // A stored string whose content is ["a"] becomes that array here. If the second parse
        // yields a string again, the array check below rejects it.
        if (value.is_string())
            value = util::parseJson(value.get<std::string>());
        if (!value.is_array())
            return std::nullopt;
        return value;
    } catch (const util::JsonShapeError&) {
        return std::nullopt;
    } catch (const util::Json::exception&) {
        // nlohmann reports a number that overflows a double this way.
        return std::nullopt;
    }
}

} // namespace

std::optional<std::string> encodeTextList(const std::vector<std::string>& texts)
{
    if (texts.empty())
        return std::nullopt;
    util::Json array = util::Json::array();
    for (const auto& text : texts)
        array.push_back(text);
    return util::toCompactJson(array);
}

std::vector<std::string> decodeTextList(std::optional<std::string_view> text)
{
    const auto array = readStoredArray(text);
    if (!array)
        return {};
    std::vector<std::string> texts;
    texts.reserve(array->size());
    for (const auto& element : *array) {
        // Drops the texts already collected too: ["a", 1] reads as empty, not as "a".
        if (!element.is_string())
            return {};
        texts.push_back(element.get<std::string>());
    }
    return texts;
}

std::optional<std::string> encodeWeights(const std::vector<Weight>& weights)
{
    if (weights.empty())
        return std::nullopt;
    util::Json array = util::Json::array();
    for (const auto& weight : weights)
        array.push_back(weight.toJson());
    return util::toCompactJson(array);
}

std::vector<Weight> decodeWeights(std::optional<std::string_view> text)
{
    const auto array = readStoredArray(text);
    if (!array)
        return {};
    std::vector<Weight> weights;
    for (const auto& element : *array) {
        // Passing over a non-object here keeps it away from fromJson, whose exception would
        // discard the weights read so far.
        if (!element.is_object())
            continue;
        try {
            weights.push_back(Weight::fromJson(element));
        } catch (const util::JsonShapeError&) {
            return {};
        }
    }
    return weights;
}

} // namespace kb::model

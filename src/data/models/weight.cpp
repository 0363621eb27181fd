/*
 * Turns a weight into JSON, back from JSON, and into a text for diagnostics. Writing refuses a
 * non-finite number, while the diagnostic text spells it out.
 */
#include "data/models/weight.h"

#include <cmath>
#include <stdexcept>

#include "util/number_text.h"

namespace kb::model {

util::Json Weight::toJson() const
{
    util::Json object = util::Json::object();
    // Checked here so that a bad weight fails when the list is built, not
    // later inside the writer.
    if (!std::isfinite(weightKg))
        throw std::invalid_argument("A non-finite number has no JSON form");
    object["weight_kg"] = util::jsonDouble(weightKg);
    object["description"] = description;
    return object;
}

Weight Weight::fromJson(const util::Json& object)
{
    if (!object.is_object())
        throw util::JsonShapeError("A weight must be a JSON object");
    Weight weight;
    weight.weightKg = util::requireDouble(object, "weight_kg");
    const auto it = object.find("description");
    // A missing key and an explicit null both skip this block, so the description keeps its empty
    // default.
    if (it != object.end() && !it->is_null()) {
        if (!it->is_string())
            throw util::JsonShapeError("\"description\" must be a string");
        weight.description = it->get<std::string>();
    }
    return weight;
}

std::string Weight::toString() const
{
    std::string kg;
    // NaN and the infinities are spelled here, so shortestDouble only gets finite numbers: minus
    // infinity gives Weight(-Infinitykg, "belt").
    if (std::isnan(weightKg))
        kg = "NaN";
    else if (std::isinf(weightKg))
        kg = weightKg > 0 ? "Infinity" : "-Infinity";
    else
        kg = util::shortestDouble(weightKg);
    return "Weight(" + kg + "kg, \"" + description + "\")";
}

} // namespace kb::model

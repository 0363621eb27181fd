/*
 * Turns the JSON text that certain columns of a queued change hold into real JSON values, working
 * on a copy and choosing the columns by table name.
 */
#include "data/db/sync/json_columns.h"

#include <array>

namespace kb::db {
namespace {

constexpr std::array<std::string_view, 3> kDiveAnnotationJsonColumns{"buddies_json", "tags_json", "weights_json"};

} // namespace

std::span<const std::string_view> jsonTextColumns(std::string_view table)
{
    if (table == "dive_annotations")
        return kDiveAnnotationJsonColumns;
    return {};
}

util::Json decodeJsonColumns(std::string_view table, const util::Json& values)
{
    // Tested before the object check below, which would hand a null back as null.
    if (values.is_null())
        return util::Json::object();
    util::Json result = values;
    if (!result.is_object())
        return result;
    for (std::string_view column : jsonTextColumns(table)) {
        auto it = result.find(std::string(column));
        if (it == result.end() || !it->is_string())
            continue;
        // For example, tags_json holding the text ["reef"] becomes an array of one string.
        try {
            *it = util::parseJson(it->get<std::string>());
        } catch (const util::JsonShapeError&) {
            // Not JSON: the backend gets the text as the device holds it.
        }
    }
    return result;
}

} // namespace kb::db

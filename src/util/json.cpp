#include "util/json.h"

#include "util/number_text.h"

#include <algorithm>
#include <string>

namespace kb::util {

namespace {

// The writer recurses once per level; a value deeper than any stored text may
// be cannot come from a parsed text, and is refused rather than followed.
void checkWriteDepth(int depth)
{
    if (depth >= kMaxJsonDepth)
        throw std::invalid_argument("JSON value nested deeper than " + std::to_string(kMaxJsonDepth) + " levels");
}

// The deepest nesting of arrays and objects in `text`, stopping as soon as it
// passes `limit`. Brackets inside strings do not count. On text that is not
// JSON the figure may be wrong, but the parser refuses such text anyway; on
// every text the parser accepts it is exact.
int nestingDepth(std::string_view text, int limit)
{
    int depth = 0;
    int deepest = 0;
    bool inString = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            if (c == '\\')
                ++i; // the escaped character never ends the string
            else if (c == '"')
                inString = false;
            continue;
        }
        switch (c) {
        case '"':
            inString = true;
            break;
        case '[':
        case '{':
            deepest = std::max(deepest, ++depth);
            if (deepest > limit)
                return deepest;
            break;
        case ']':
        case '}':
            --depth;
            break;
        default:
            break;
        }
    }
    return deepest;
}

void writeValue(const Json& value, std::string& out, int depth)
{
    switch (value.type()) {
    case Json::value_t::object: {
        checkWriteDepth(depth);
        out += '{';
        bool first = true;
        for (auto it = value.begin(); it != value.end(); ++it) {
            if (!first)
                out += ',';
            first = false;
            out += Json(it.key()).dump(-1, ' ', false, Json::error_handler_t::strict);
            out += ':';
            writeValue(it.value(), out, depth + 1);
        }
        out += '}';
        break;
    }
    case Json::value_t::array: {
        checkWriteDepth(depth);
        out += '[';
        bool first = true;
        for (const auto& element : value) {
            if (!first)
                out += ',';
            first = false;
            writeValue(element, out, depth + 1);
        }
        out += ']';
        break;
    }
    case Json::value_t::number_float:
        out += shortestDouble(value.get<double>());
        break;
    default:
        // Strings, integers, booleans and null: nlohmann's compact form is
        // exactly the stored form.
        out += value.dump(-1, ' ', false, Json::error_handler_t::strict);
        break;
    }
}

const char* typeName(const Json& v) { return v.type_name(); }

} // namespace

std::string toCompactJson(const Json& value)
{
    std::string out;
    writeValue(value, out, 0);
    return out;
}

Json parseJson(std::string_view text)
{
    // Checked before the parser builds anything: a deep value would be safe to
    // build, but copying, comparing or writing it recurses once per level.
    if (nestingDepth(text, kMaxJsonDepth) > kMaxJsonDepth)
        throw JsonShapeError("Invalid JSON: nested deeper than " + std::to_string(kMaxJsonDepth) + " levels");
    try {
        return Json::parse(text.begin(), text.end());
    } catch (const Json::exception& e) {
        // parse_error, and out_of_range for numbers such as 1e999.
        throw JsonShapeError(std::string("Invalid JSON: ") + e.what());
    }
}

const Json& requireMember(const Json& object, std::string_view key)
{
    if (!object.is_object())
        throw JsonShapeError("Expected a JSON object, got " + std::string(typeName(object)));
    auto it = object.find(key);
    if (it == object.end())
        throw JsonShapeError("Missing key \"" + std::string(key) + "\"");
    return *it;
}

std::int64_t requireInt(const Json& object, std::string_view key)
{
    const Json& v = requireMember(object, key);
    // is_number_integer() is true for unsigned numbers too, so the unsigned
    // case goes first: 2^64 - 1 must be refused, not read back as -1.
    if (v.is_number_unsigned()) {
        const auto u = v.get<std::uint64_t>();
        if (u <= static_cast<std::uint64_t>(INT64_MAX))
            return static_cast<std::int64_t>(u);
    } else if (v.is_number_integer()) {
        return v.get<std::int64_t>();
    }
    throw JsonShapeError("Key \"" + std::string(key) + "\" must be an integer, got " + typeName(v));
}

double requireDouble(const Json& object, std::string_view key)
{
    const Json& v = requireMember(object, key);
    if (!v.is_number())
        throw JsonShapeError("Key \"" + std::string(key) + "\" must be a number, got " + typeName(v));
    return v.get<double>();
}

std::string requireString(const Json& object, std::string_view key)
{
    const Json& v = requireMember(object, key);
    if (!v.is_string())
        throw JsonShapeError("Key \"" + std::string(key) + "\" must be a string, got " + typeName(v));
    return v.get<std::string>();
}

bool requireBool(const Json& object, std::string_view key)
{
    const Json& v = requireMember(object, key);
    if (!v.is_boolean())
        throw JsonShapeError("Key \"" + std::string(key) + "\" must be a boolean, got " + typeName(v));
    return v.get<bool>();
}

} // namespace kb::util

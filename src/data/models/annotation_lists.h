// The JSON texts in which the buddies, tags and weights of an annotation are
// kept in text columns. Writing is strict; reading is lenient in exactly the
// ways rows written by older versions and by the backend need.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "data/models/weight.h"

namespace kb::model {

/// A JSON array of strings in list order; an empty list is stored as no
/// text.
[[nodiscard]] std::optional<std::string> encodeTextList(const std::vector<std::string>& texts);

/// Reads buddies or tags. No text, text that does not parse, a value that
/// is not an array, or an array with any member that is not a string all
/// read as an empty list. A value that parses to a JSON string is parsed
/// once more: rows that come back from the backend carry the array as a
/// string. Never throws.
[[nodiscard]] std::vector<std::string> decodeTextList(std::optional<std::string_view> text);

/// A JSON array of weight objects in list order; an empty list is stored as
/// no text. Throws std::invalid_argument for a non-finite weight.
[[nodiscard]] std::optional<std::string> encodeWeights(const std::vector<Weight>& weights);

/// Reads weights with the same rules as decodeTextList, except that array
/// elements that are not objects are skipped, while a single object that
/// does not read as a Weight empties the whole list
/// ([1,{"weight_kg":2}] is one 2.0 kg weight). Never throws.
[[nodiscard]] std::vector<Weight> decodeWeights(std::optional<std::string_view> text);

} // namespace kb::model

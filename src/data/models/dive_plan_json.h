// The JSON texts in which the plan store keeps a plan's gases, segments and
// bailout bottles (each a JSON array) and its settings (a JSON object or no
// value). Compact, keys in record order.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "data/models/dive_plan_bailout_bottle.h"
#include "data/models/dive_plan_gas.h"
#include "data/models/dive_plan_segment.h"
#include "data/models/dive_plan_settings.h"

namespace kb::model {

/// The array of each element's JSON object, in list order ("[]" when empty).
/// Segments and bottles throw std::invalid_argument for a non-finite float.
[[nodiscard]] std::string encodeGases(const std::vector<DivePlanGas>& gases);
[[nodiscard]] std::string encodeSegments(const std::vector<DivePlanSegment>& segments);
[[nodiscard]] std::string encodeBailout(const std::vector<DivePlanBailoutBottle>& bottles);
/// None for absent settings, else the settings' object ("{}" with no override).
[[nodiscard]] std::optional<std::string> encodeSettings(const DivePlanSettingsPtr& settings);

/// Reads a JSON array whose every element is an object of the record. Nothing
/// is repaired: malformed text, a text that is not an array, an element that
/// is not an object or a record that does not read all fail with
/// util::JsonShapeError, and no partial list is returned.
[[nodiscard]] std::vector<DivePlanGas> decodeGases(std::string_view text);
[[nodiscard]] std::vector<DivePlanSegment> decodeSegments(std::string_view text);
[[nodiscard]] std::vector<DivePlanBailoutBottle> decodeBailout(std::string_view text);
/// Null for an absent text; otherwise the text must hold a JSON object.
/// Throws util::JsonShapeError.
[[nodiscard]] DivePlanSettingsPtr decodeSettings(const std::optional<std::string_view>& text);

} // namespace kb::model

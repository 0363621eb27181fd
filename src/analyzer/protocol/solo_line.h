// The SOLO text line of the gas analyzer: keyword and value tokens in any
// order ("He 0.0 O2 20.9 % Ti 21.4 ~C 1013.2 hPa 2024/05/01 14:03:07").
#pragma once

#include <optional>
#include <string_view>

#include "analyzer/protocol/analyzer_reading.h"

namespace kb::analyzer {

/// The reading one line carries, or none when it has no usable O2 value.
/// Takes UTF-8 text of any content and throws nothing for any of it. A value token that is no
/// decimal number ("-", "1.2.3") where a keyword takes its value makes the
/// whole line give no reading.
[[nodiscard]] std::optional<AnalyzerReading> parseSoloLine(std::string_view line);

} // namespace kb::analyzer

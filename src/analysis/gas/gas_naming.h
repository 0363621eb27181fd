// Display names of breathing-gas mixes, shared by the planners, the analyzer
// read-out, the analysis log and the cylinder labels.
#pragma once

#include <string>

namespace kb::analysis {

/// Name of a mix with whole numbers: "Air", "O2", "EAN32", "Hypoxic 20",
/// "Hx21/78" (O2 + He at least 99) or "Tx18/45".
/// O2 and He are rounded halves away from zero and the tests use the rounded
/// numbers, except "He below 1", which looks at He before rounding (30/0.8
/// is "EAN30"). Negative and NaN inputs count as 0.
[[nodiscard]] std::string gasMixName(double o2Percent, double hePercent);

/// The same rules on the unrounded values, with one decimal in the name
/// ("EAN31.8", "Tx20.9/35.2"). Negative and NaN inputs count as 0.
[[nodiscard]] std::string gasMixNameDecimal(double o2Percent, double hePercent);

} // namespace kb::analysis

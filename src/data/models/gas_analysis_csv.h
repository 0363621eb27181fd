// The CSV export of the gas analysis log: one quoted line per analysis, as
// spreadsheet programs and fill-station records read it.
#pragma once

#include <span>
#include <string>

#include "data/models/gas_analysis.h"

namespace kb::model {

/// The header line and one line per analysis in the given order. Every
/// field is quoted with inner quotes doubled; lines end in a line feed (the
/// last one too), no carriage return and no byte-order mark. Times are UTC
/// with milliseconds ("2026-03-01T09:05:07.042Z"). An empty list gives the
/// header line alone. A text field that starts with "=", "+", "-", "@", a
/// tab or a carriage return gets a leading apostrophe, so that a
/// spreadsheet shows it instead of running it as a formula; numbers stay
/// as they are.
[[nodiscard]] std::string gasAnalysesToCsv(std::span<const GasAnalysis> analyses);

/// `time` as ISO 8601 in UTC with milliseconds and a Z. Years outside
/// 0..9999 are written with a sign and six digits, as ISO 8601 extends them.
[[nodiscard]] std::string isoUtcMillis(EpochMillis time);

} // namespace kb::model

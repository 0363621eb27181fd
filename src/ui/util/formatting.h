// The short texts and badge colours every dive screen shows: dates, durations,
// depths, gradient factors, scrubber times, dive-mode badges and tank labels.
// Dive times hold the dive computer's wall clock as epoch seconds, so every
// date is read in UTC and shown unchanged whatever the machine's time zone;
// month names are English (United States) whatever the system locale.
#pragma once

#include <QColor>
#include <QString>

#include <cstdint>
#include <optional>

#include "data/models/dive.h"

namespace kb::ui {

/// "9 Nov 2026 · 07:05": day-month, the year, " · ", hour and minute as two
/// digits each. The dive search matches against this text. A time outside
/// the calendar range Qt can hold gives the empty text.
[[nodiscard]] QString formatDateTime(std::int64_t epochSeconds);
/// "9 Nov".
[[nodiscard]] QString formatDateShort(std::int64_t epochSeconds);
/// "November 2026".
[[nodiscard]] QString formatMonthYear(std::int64_t epochSeconds);

/// "59min" under an hour, else "25h 1min"; seconds below a full minute are
/// dropped and minutes are not padded.
[[nodiscard]] QString formatDuration(std::int64_t seconds);

/// Millimetres in, metres with exactly one decimal and "m" out ("18.3m"); the
/// decimal rounds the exact value with halves away from zero.
[[nodiscard]] QString formatDepth(std::int64_t millimetres);

/// "GF 30/85", or the empty text when either factor is missing.
[[nodiscard]] QString formatGf(std::optional<int> low, std::optional<int> high);

/// Scrubber time as minutes and two-digit seconds ("65" -> "1:05", "3600" ->
/// "60:00"). A negative time (inconsistent values from the dive computer)
/// keeps its sign: -30 -> "-0:30".
[[nodiscard]] QString formatStackUsedMs(std::int64_t seconds);
/// Scrubber time as hours and two-digit minutes ("11040" -> "3:04"); a
/// negative time keeps its sign as above.
[[nodiscard]] QString formatStackHm(std::int64_t seconds);

/// The two-letter badge of a stored dive-mode code ("CC", "OC", "SC", "GA",
/// "FD"); an unknown code reads as open circuit.
[[nodiscard]] QString diveModeLabel(std::int64_t diveModeCode);
/// The badge colour of a stored dive-mode code, fully opaque.
[[nodiscard]] QColor diveModeColor(std::int64_t diveModeCode);

/// The name a diver reads for a stored dive-computer model code (its position
/// in the model list): "Shearwater Petrel 3"; "Unknown" outside the list.
/// Every screen that names the model of a dive or a connected computer uses it.
[[nodiscard]] QString diveComputerModelLabel(std::int64_t modelCode);

/// The trace label of a tank the user has not named: "DIL", "O2", "BO", or
/// "T" and the slot number.
[[nodiscard]] QString tankTraceLabelFor(const model::DiveTank& tank);

} // namespace kb::ui

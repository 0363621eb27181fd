// The texts and input rules the equipment screens share with their tests.
#pragma once

#include <QString>

#include <optional>
#include <vector>

#include "data/db/rows/cylinder_row.h"
#include "data/db/rows/dive_computer_row.h"
#include "data/db/rows/oxygen_cell_row.h"
#include "data/db/rows/scrubber_session_row.h"

namespace kb::ui {

/// The role words the register stores, in the order the list groups them.
inline constexpr const char* kCylinderRoleOrder[] = {"oxygen", "diluent", "bailout", "offboard"};

/// "Oxygen", "Diluent", "Bailout", "Offboard"; any other word as it is.
[[nodiscard]] QString cylinderRoleLabel(const QString& role);
/// A bailout cylinder reads "#2 · Stage 1" ("#? · " without an order); others
/// their label.
[[nodiscard]] QString cylinderTitle(const db::Cylinder& cylinder);
/// Shortest text that reads back as the same number, "7.0" for a whole one.
[[nodiscard]] QString volumeText(double litres);
/// "7.0L @ 232 bar".
[[nodiscard]] QString cylinderCapacityText(const db::Cylinder& cylinder);
/// One more than the highest bailout order in the register (none counts as
/// 0); 1 without bailout cylinders.
[[nodiscard]] std::int64_t nextBailoutOrder(const std::vector<db::Cylinder>& cylinders);

/// The local calendar date "YYYY-MM-DD" of an epoch-millisecond time, "?"
/// without one.
[[nodiscard]] QString localDateText(std::optional<std::int64_t> epochMs);
/// "2h 5min".
[[nodiscard]] QString hoursMinutesText(std::int64_t minutes);
/// "Pack started 2024-03-09" or "Pack started ?".
[[nodiscard]] QString packTitle(const db::ScrubberSession& pack);
/// "0h 0min used" while open, the total once closed, then " · " and the media
/// type when there is one.
[[nodiscard]] QString packSubtitle(const db::ScrubberSession& pack);

/// A cell's title: its label, or "Slot " and the slot without one.
[[nodiscard]] QString cellTitle(const db::OxygenCell& cell);
/// "Slot 2 · installed 2024-03-09" or "Slot 2 · install date unset".
[[nodiscard]] QString cellSubtitle(const db::OxygenCell& cell);
/// The message when a slot is taken: "Slot 1 is already in use by 'Left'.
/// Retire that cell first." ("unlabeled cell" for a holder without a label).
[[nodiscard]] QString slotInUseText(std::int64_t slot, const std::optional<std::string>& otherLabel);
/// "Dives with mV data: 7", then " (5 with surface readings)" when the
/// counts differ.
[[nodiscard]] QString mvDataCountText(std::size_t peakPoints, std::size_t surfacePoints);

/// The nickname when there is one, else the model's name and the last four
/// hexadecimal digits of the serial: "Perdix AI · …2b3c".
[[nodiscard]] QString diveComputerDisplayName(const db::DiveComputer& computer);
/// "Perdix AI"; "Unknown" for an identifier no model has.
[[nodiscard]] QString diveComputerModelName(std::int64_t hardwareId);
/// "just now", "5m ago", "3h ago", "6d ago", "4w ago", "12mo ago": how long
/// ago `thenMs` was at `nowMs` (a future time is "just now").
[[nodiscard]] QString relativeAgoText(std::int64_t thenMs, std::int64_t nowMs);
/// The lowest channel from 0 upwards that no mapping uses.
[[nodiscard]] std::int64_t nextFreeChannel(const std::vector<std::int64_t>& usedChannels);

} // namespace kb::ui

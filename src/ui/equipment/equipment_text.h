// The texts and input rules the equipment screens share with their tests.
#pragma once

#include <QString>

#include <optional>
#include <vector>

#include "data/db/rows/cylinder_row.h"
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

/// A typed decimal: empty text is no value; "," reads as "."; anything that
/// is not a finite number is a failure (nothing is stored then).
struct ParsedDecimal {
    bool valid = true;
    std::optional<double> value;
};
[[nodiscard]] ParsedDecimal parseDecimal(const QString& text);
/// A typed whole number within the 64-bit range; none for anything else.
[[nodiscard]] std::optional<std::int64_t> parseWhole(const QString& text);

/// The local calendar date "YYYY-MM-DD" of an epoch-millisecond time, "?"
/// without one.
[[nodiscard]] QString localDateText(std::optional<std::int64_t> epochMs);
/// "2h 5m".
[[nodiscard]] QString hoursMinutesText(std::int64_t minutes);
/// "Pack started 2024-03-09" or "Pack started ?".
[[nodiscard]] QString packTitle(const db::ScrubberSession& pack);
/// "0h 0m used" while open, the total once closed, then " · " and the media
/// type when there is one.
[[nodiscard]] QString packSubtitle(const db::ScrubberSession& pack);

} // namespace kb::ui

// How long ago a sync happened, in the words the Sync tab uses: "just now",
// seconds, minutes and hours ago, then the local date and time.
#pragma once

#include <QDateTime>
#include <QLocale>
#include <QString>

namespace kb::ui {

/// The locale's numeric date with a four-digit year, then the 24-hour time
/// of hours and minutes, in local time: "3/9/2024 07:05" in en_US.
[[nodiscard]] QString numericDateTime(const QDateTime& moment, const QLocale& locale = QLocale());

/// What a moment later than `now` reads as (a clock put back).
enum class FutureMoment { justNow, dateTime };

/// From now − moment in whole units (fractions dropped): under 45 s "just
/// now", under a minute "<s> sec ago", under an hour "<m> min ago", under a
/// day "1 hour ago" or "<h> hours ago", else numericDateTime.
[[nodiscard]] QString relativeTimeText(const QDateTime& moment, const QDateTime& now, FutureMoment future);

} // namespace kb::ui

// Folder names of a Subsurface repository and the dive start times they carry.
//
//   year/month/DD-Www-hh=mm=ss/            a day folder holding one dive
//   year/month/DD-<trip name>[~hex]/       a trip folder, whose dive folders
//       YYYY-MM-DD-Www-hh=mm=ss/           carry the full date, or
//       MM-DD-Www-hh=mm=ss/                month and day (the year folder's year)
//
// Times are the dive computer's wall clock read as UTC calendar fields.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kb::subsurface {

/// Exactly four ASCII digits ("2024"; not "24" or "2024x").
[[nodiscard]] bool isFourDigit(std::string_view name);
/// Exactly two ASCII digits ("03"; not "3").
[[nodiscard]] bool isTwoDigit(std::string_view name);
/// DD-Www-hh=mm=ss: two digits, "-", three ASCII letters, "-", two digits,
/// "=", two digits, "=", two digits. The weekday is not checked.
[[nodiscard]] bool isDayFolderName(std::string_view name);
/// Two digits and "-" that do not make a day folder name: a trip's first day
/// and its name, optionally with "~" and an id.
[[nodiscard]] bool isTripFolderName(std::string_view name);
/// A dive folder inside a trip folder: YYYY-MM-DD-Www-hh=mm=ss or MM-DD-Www-hh=mm=ss.
[[nodiscard]] bool isTripDiveFolderName(std::string_view name);

/// Seconds since the epoch of the UTC calendar time; fields outside their
/// range carry over as on a calendar (day 32 of January is 1 February, month
/// 0 is December of the year before).
[[nodiscard]] std::int64_t utcEpochSeconds(std::int64_t year, std::int64_t month, std::int64_t day, std::int64_t hour,
                                           std::int64_t minute, std::int64_t second);

/// The dive start time a dive folder's path gives: [year, month, day folder]
/// or [year, month, trip folder, trip dive folder]. None for any other shape.
[[nodiscard]] std::optional<std::int64_t> startTimeFromFolderSegments(const std::vector<std::string>& segments);

/// True when `bytes` is well-formed UTF-8 (no overlong forms, surrogates or
/// code points above U+10FFFF).
[[nodiscard]] bool isValidUtf8(std::string_view bytes);

} // namespace kb::subsurface

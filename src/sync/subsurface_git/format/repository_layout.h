// Folder names of a Subsurface repository and the dive start times they carry.
//
//   year/month/DD-Www-hh=mm=ss[~hex]/      a day folder holding one dive
//   year/month/DD-<trip name>[~hex]/       a trip folder, whose dive folders
//       YYYY-MM-DD-Www-hh=mm=ss[~hex]/     carry the full date,
//       MM-DD-Www-hh=mm=ss[~hex]/          month and day (the year folder's year), or
//       DD-Www-hh=mm=ss[~hex]/             the day only (the trip's year and month)
//
// A "~hex" suffix keeps two dives that start in the same second apart; it
// plays no part in the start time. Times are the dive computer's wall clock
// read as UTC calendar fields.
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
/// A dive folder directly in a month folder: a day folder name, optionally
/// followed by "~" and hexadecimal digits.
[[nodiscard]] bool isDiveFolderName(std::string_view name);
/// Two digits and "-" that do not make a dive folder name: a trip's first day
/// and its name, optionally with "~" and an id.
[[nodiscard]] bool isTripFolderName(std::string_view name);
/// A dive folder inside a trip folder: YYYY-MM-DD-Www-hh=mm=ss,
/// MM-DD-Www-hh=mm=ss or DD-Www-hh=mm=ss, each optionally followed by "~"
/// and hexadecimal digits.
[[nodiscard]] bool isTripDiveFolderName(std::string_view name);

/// Files of a repository larger than this are refused (read as unreadable)
/// without being loaded: a day-long dive sampled every second makes about
/// 5 MB, so only a broken or foreign file gets here, and loading one would
/// cost memory in proportion to whatever size the remote holds.
inline constexpr std::int64_t kMaxStorageFileBytes = 16LL * 1024 * 1024;

/// Seconds since the epoch of the UTC calendar time; fields outside their
/// range carry over as on a calendar (day 32 of January is 1 February, month
/// 0 is December of the year before).
[[nodiscard]] std::int64_t utcEpochSeconds(std::int64_t year, std::int64_t month, std::int64_t day, std::int64_t hour,
                                           std::int64_t minute, std::int64_t second);

/// The dive start time a dive folder's path gives: [year, month, day folder]
/// or [year, month, trip folder, trip dive folder], "~hex" suffixes ignored.
/// None for any other shape.
[[nodiscard]] std::optional<std::int64_t> startTimeFromFolderSegments(const std::vector<std::string>& segments);

/// True when `bytes` is well-formed UTF-8 (no overlong forms, surrogates or
/// code points above U+10FFFF).
[[nodiscard]] bool isValidUtf8(std::string_view bytes);

} // namespace kb::subsurface

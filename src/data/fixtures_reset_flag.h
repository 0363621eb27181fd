// The flag a reset of the local data leaves in the preferences file.
#pragma once

#include <QString>

#include <optional>
#include <string_view>

namespace kb {

class PreferencesStore;

/// The preference that a reset of the local data sets; nothing reads it.
inline constexpr std::string_view kFixturesBlockedAfterResetKey = "fixtures_blocked_after_reset";

/// Sets the reset flag to true. Returns the store's error text when writing
/// the preferences file failed.
[[nodiscard]] std::optional<QString> markFixturesBlocked(PreferencesStore& store);

} // namespace kb

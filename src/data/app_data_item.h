// The four things that live in the data folder, each moved as one unit with
// its companion files (SQLite's side files, the rotated debug log).
#pragma once

#include <array>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kb {

/// In the order the data-folder move handles them. The name of a value is
/// its text in reports and messages.
enum class AppDataItem {
    appDatabase,
    powerSyncDatabase,
    subsurfaceClone,
    bleDebugLog,
};

inline constexpr std::array<AppDataItem, 4> kAppDataItems{
    AppDataItem::appDatabase,
    AppDataItem::powerSyncDatabase,
    AppDataItem::subsurfaceClone,
    AppDataItem::bleDebugLog,
};

/// "appDatabase", "powerSyncDatabase", "subsurfaceClone", "bleDebugLog".
[[nodiscard]] std::string_view appDataItemName(AppDataItem item);

/// The item's name inside its folder ("brinemoor.sqlite", "powersync.db",
/// the folder "subsurface_clone", "ble-debug.log").
[[nodiscard]] std::string_view appDataItemFileName(AppDataItem item);

/// Suffixes that make the companion file names, in the order they are handled.
[[nodiscard]] std::span<const std::string_view> appDataItemCompanionSuffixes(AppDataItem item);

/// The file name followed by each companion suffix, in suffix order.
[[nodiscard]] std::vector<std::string> appDataItemCompanionNames(AppDataItem item);

} // namespace kb

/*
 * Maps each data item to its report text, file name and companion suffixes through constant tables
 * and switches. The move builds its paths from these names, so changing one makes it look for a
 * different file.
 */
#include "data/app_data_item.h"

namespace kb {
namespace {

// The order here is the order in which the move handles the companions, ahead of the main file.
constexpr std::array<std::string_view, 3> kSqliteSuffixes{"-wal", "-shm", "-journal"};
constexpr std::array<std::string_view, 1> kDebugLogSuffixes{".prev"};

} // namespace

std::string_view appDataItemName(AppDataItem item)
{
    switch (item) {
    case AppDataItem::appDatabase:
        return "appDatabase";
    case AppDataItem::powerSyncDatabase:
        return "powerSyncDatabase";
    case AppDataItem::subsurfaceClone:
        return "subsurfaceClone";
    case AppDataItem::bleDebugLog:
        return "bleDebugLog";
    }
    return "unknown";
}

std::string_view appDataItemFileName(AppDataItem item)
{
    switch (item) {
    case AppDataItem::appDatabase:
        return "brinemoor.sqlite";
    case AppDataItem::powerSyncDatabase:
        return "powersync.db";
    case AppDataItem::subsurfaceClone:
        return "subsurface_clone";
    case AppDataItem::bleDebugLog:
        return "ble-debug.log";
    }
    return {};
}

// The spans point into constants with static lifetime, so callers may keep them.
std::span<const std::string_view> appDataItemCompanionSuffixes(AppDataItem item)
{
    switch (item) {
    case AppDataItem::appDatabase:
    case AppDataItem::powerSyncDatabase:
        return kSqliteSuffixes;
    case AppDataItem::subsurfaceClone:
        return {};
    case AppDataItem::bleDebugLog:
        return kDebugLogSuffixes;
    }
    return {};
}

std::vector<std::string> appDataItemCompanionNames(AppDataItem item)
{
    // For powerSyncDatabase this gives "powersync.db-wal", "powersync.db-shm" and
    // "powersync.db-journal"; for subsurfaceClone it stays empty.
    std::vector<std::string> names;
    const std::string base(appDataItemFileName(item));
    for (const auto suffix : appDataItemCompanionSuffixes(item))
        names.push_back(base + std::string(suffix));
    return names;
}

} // namespace kb

/*
 * Settles the clocks and the time zone once, in the constructor, so the other methods can use them
 * without asking whether one was passed in. A millisecond clock handed in drives the microsecond
 * one too, so both tell the same time. Local readings come from adding the offset found for that
 * same instant.
 */
#include "data/db/dao/equipment_dao.h"

#include <ctime>
#include <iterator>
#include <utility>

#include "data/db/sync/powersync_database.h"
#include "data/db/sync/sync_watch.h"

namespace kb::db {
namespace {

std::int64_t systemNowUs()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

} // namespace

std::chrono::seconds systemUtcOffset(std::int64_t epochMs)
{
    // Floor division, so an instant before 1970 finds the right second.
    std::int64_t seconds = epochMs / 1000;
    // C++ division cuts toward zero: -1500 ms gives -1 with remainder -500, so one more is taken
    // off to reach -2.
    if (epochMs % 1000 < 0) {
        --seconds;
    }
    const auto t = static_cast<std::time_t>(seconds);
    std::tm local{};
#ifdef _WIN32
    if (localtime_s(&local, &t) != 0) {
        return std::chrono::seconds(0);
    }
    // The local calendar fields read as if they were UTC, minus the instant.
    return std::chrono::seconds(static_cast<std::int64_t>(_mkgmtime(&local)) - static_cast<std::int64_t>(t));
#else
    if (localtime_r(&t, &local) == nullptr) {
        return std::chrono::seconds(0);
    }
    return std::chrono::seconds(local.tm_gmtoff);
#endif
}

int cylinderRoleRank(std::string_view role)
{
    for (std::size_t i = 0; i < std::size(kCylinderRoles); ++i) {
        if (kCylinderRoles[i] == role) {
            return static_cast<int>(i);
        }
    }
    return 99;
}

EquipmentDao::EquipmentDao(PowerSyncDatabase& sync, const SessionSource& session, EpochMsClock nowMs,
                           UtcOffsetAt utcOffset)
    : m_sync(sync)
    , m_session(session)
    , m_utcOffset(std::move(utcOffset))
{
    // This copies nowMs, so it has to run before the std::move below gives the clock away.
    if (nowMs) {
        // A fixed clock in milliseconds: its microseconds are the millisecond's first.
        m_nowUs = [nowMs] { return nowMs() * 1000; };
    } else {
        m_nowUs = &systemNowUs;
    }
    m_nowMs = orSystemClock(std::move(nowMs));
    if (!m_utcOffset) {
        m_utcOffset = &systemUtcOffset;
    }
}

// Defined here because the header only forward-declares SyncWatch, and the unique_ptr member needs
// the full type to destroy it.
EquipmentDao::~EquipmentDao() = default;

LocalTimeMs EquipmentDao::localTime(std::int64_t epochMs) const
{
    return LocalTimeMs(std::chrono::milliseconds(epochMs) + m_utcOffset(epochMs));
}

} // namespace kb::db

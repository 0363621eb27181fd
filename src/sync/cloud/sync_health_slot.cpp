/*
 * Reads one JSON row of the health report into a slot, checking each key's type before its value
 * is used. A wrong type ends the read with an exception naming the key, while an absent optional
 * value leaves the slot's default in place.
 */
#include "sync/cloud/sync_health_slot.h"

#include <QJsonValue>

#include <cmath>
#include <stdexcept>
#include <string>

namespace kb::cloud {
namespace {

[[noreturn]] void refuse(const char* key, const char* expected)
{
    throw std::invalid_argument(std::string("sync_health_check row: ") + key + " is not " + expected);
}

bool absent(const QJsonValue& value) { return value.isUndefined() || value.isNull(); }

// 2^63: every double below it and at or above -2^63 converts to qint64
// without overflow once its fraction is dropped.
constexpr double kInt64Bound = 9223372036854775808.0;

qint64 wholeMegabytes(const QJsonValue& value)
{
    if (!value.isDouble())
        refuse("retained_mb", "a number");
    // Truncation goes toward zero, so 12.9 becomes 12 and -0.5 becomes 0; it comes before the
    // range check because the check holds for the value that is cast.
    const double whole = std::trunc(value.toDouble());
    if (!std::isfinite(whole) || whole >= kInt64Bound || whole < -kInt64Bound)
        refuse("retained_mb", "a finite number within the 64-bit range");
    return static_cast<qint64>(whole);
}

} // namespace

SyncHealthSlot SyncHealthSlot::fromJson(const QJsonObject& row)
{
    // A missing key reads as undefined, which is no string, so it is refused like a null.
    if (!row.value(QLatin1String("slot_name")).isString())
        refuse("slot_name", "a text");
    const QJsonValue active = row.value(QLatin1String("active"));
    if (!absent(active) && !active.isBool())
        refuse("active", "a boolean");

    SyncHealthSlot slot;
    const QJsonValue status = row.value(QLatin1String("wal_status"));
    if (!absent(status)) {
        if (!status.isString())
            refuse("wal_status", "a text");
        slot.walStatus = status.toString();
    }
    const QJsonValue retained = row.value(QLatin1String("retained_mb"));
    if (!absent(retained))
        slot.retainedMb = wholeMegabytes(retained);
    return slot;
}

} // namespace kb::cloud

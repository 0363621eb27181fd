// One replication slot of the backend's health report: how far behind the
// replication service is on it, as the write-ahead log the slot retains.
#pragma once

#include <QJsonObject>
#include <QString>
#include <QtGlobal>

namespace kb::cloud {

struct SyncHealthSlot {
    /// The slot's WAL status ("reserved", "extended", "unreserved", "lost");
    /// "unknown" when the report gives none.
    QString walStatus = QStringLiteral("unknown");
    /// Megabytes of write-ahead log the slot retains, the fraction dropped;
    /// 0 when the report gives none.
    qint64 retainedMb = 0;

    /// Reads one row of the report. slot_name must be a text and active a
    /// boolean or absent (both only checked); wal_status a text or absent;
    /// retained_mb a number or absent, finite and within the 64-bit range.
    /// Throws std::invalid_argument naming the key otherwise. A JSON null
    /// counts as absent, except for the required slot_name.
    [[nodiscard]] static SyncHealthSlot fromJson(const QJsonObject& row);

    friend bool operator==(const SyncHealthSlot&, const SyncHealthSlot&) = default;
};

} // namespace kb::cloud

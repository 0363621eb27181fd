// Finding analyzer bridges: a 10-second Bluetooth LE scan filtered to the
// bridge's UART service. At most one scan runs in the application; starting
// another ends the previous one. Each `found` carries every bridge found so
// far; a failure comes as `failed` with a BridgeLinkException message; every
// run ends with `finished`.
#pragma once

#include <QList>
#include <QMap>
#include <QMetaType>
#include <QObject>
#include <QPointer>
#include <QString>

#include <chrono>
#include <memory>

#include "platform/ble/ble_central.h"

namespace kb::analyzer {

struct FoundBridge {
    QString remoteId; ///< stored as the bridge id
    QString name;
    bool operator==(const FoundBridge&) const = default;
};

struct BridgeScanOptions {
    std::chrono::milliseconds scanLimit{10000};
    std::chrono::milliseconds adapterLimit{10000};
};

class BridgeScanRun : public QObject {
    Q_OBJECT
public:
    BridgeScanRun(platform::BleCentral& central, BridgeScanOptions options);
    ~BridgeScanRun() override;

    /// Starts the scan; call after listening. Does nothing once ended.
    void start();
    /// Ends the run (the listener went away); the central's scan is left to
    /// stopBridgeScan.
    void cancel() { end(); }
    [[nodiscard]] bool ended() const { return m_ended; }
    [[nodiscard]] QList<FoundBridge> bridges() const { return m_found.values(); }

Q_SIGNALS:
    void found(const QList<kb::analyzer::FoundBridge>& bridges);
    void failed(const QString& message);
    void finished();

private:
    void run();
    void fail(const QString& message);
    void end();

    QPointer<platform::BleCentral> m_central;
    BridgeScanOptions m_options;
    QMap<QString, FoundBridge> m_found;
    bool m_started = false;
    bool m_ended = false;
    std::unique_ptr<QObject> m_context; ///< owns the timer and the subscriptions
};

/// A new run, to be started once listened to; ends the run before it.
[[nodiscard]] std::shared_ptr<BridgeScanRun> scanForBridges(platform::BleCentral& central,
                                                            BridgeScanOptions options = {});
/// Ends and forgets the running run, then stops the central's scan.
void stopBridgeScan(platform::BleCentral& central);

} // namespace kb::analyzer

Q_DECLARE_METATYPE(kb::analyzer::FoundBridge)

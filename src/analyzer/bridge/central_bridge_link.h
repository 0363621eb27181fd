// The bridge link over the platform's Bluetooth LE central, through the
// bridge's Nordic UART Service: the application writes its lines to the
// service's writable characteristic and receives the bridge's lines as
// notifications of the notifying one. Each line goes out with an LF in
// pieces of the connection's MTU less 3; received bytes are cut into lines
// by a 4096-byte line buffer. A link the device drops reports connecting and
// tries again after 1, 2, 4, 8 and then every 10 s until disconnect.
#pragma once

#include <QBluetoothUuid>
#include <QPointer>

#include <chrono>
#include <memory>
#include <optional>

#include "analyzer/bridge/bridge_link.h"
#include "analyzer/protocol/serial_line_buffer.h"
#include "platform/ble/ble_central.h"
#include "platform/clock/flow_clock.h"

namespace kb::analyzer {

/// The Nordic UART Service the bridge offers and advertises.
[[nodiscard]] QBluetoothUuid bridgeServiceUuid();
/// Its usual receive (written) and transmit (notified) characteristics.
[[nodiscard]] QBluetoothUuid bridgeReceiveUuid();
[[nodiscard]] QBluetoothUuid bridgeTransmitUuid();

struct CentralBridgeLinkOptions {
    /// How long the adapter may take to come on.
    std::chrono::milliseconds adapterLimit{10000};
    /// First pause before trying a dropped link again; it doubles up to the
    /// longest.
    std::chrono::milliseconds firstRetry{1000};
    std::chrono::milliseconds longestRetry{10000};
    /// Timers of the retries; empty: the system clock.
    std::shared_ptr<platform::FlowClock> clock;
};

class CentralBridgeLink final : public BridgeLink {
    Q_OBJECT
public:
    static constexpr std::size_t kLineLimit = 4096;

    /// `bridgeId` is the stored remote id (empty when none is stored).
    CentralBridgeLink(std::shared_ptr<platform::BleCentral> central, QString bridgeId,
                      CentralBridgeLinkOptions options = {}, QObject* parent = nullptr);
    ~CentralBridgeLink() override;

    QCoro::Task<void> connect() override;
    QCoro::Task<void> disconnect() override;
    QCoro::Task<void> dispose() override;
    QCoro::Task<void> send(QString line) override;
    [[nodiscard]] BridgeLinkState state() const override { return m_state; }

    [[nodiscard]] const QString& bridgeId() const { return m_bridgeId; }
    /// Attempts made to bring a dropped link back.
    [[nodiscard]] int retries() const { return m_retries; }

Q_SIGNALS:
    void sendTurn();

private:
    struct Characteristics {
        QBluetoothUuid receive;
        bool receiveAcknowledged = false;
        QBluetoothUuid transmit;
    };

    /// Connects the device, finds the service and subscribes; throws.
    QCoro::Task<void> open(int generation);
    QCoro::Task<void> write(QString line);
    QCoro::Task<void> retry(int generation);
    void ensureCurrent(int generation) const;
    void giveUp();
    void closeLink();
    void setState(BridgeLinkState state);
    void scheduleRetry(int generation);
    void onNotified(const QString& remoteId, const QBluetoothUuid& service, const QBluetoothUuid& characteristic,
                    const QByteArray& value);
    void onDeviceDisconnected(const QString& remoteId);

    std::shared_ptr<platform::BleCentral> m_central;
    QString m_bridgeId;
    CentralBridgeLinkOptions m_options;
    SerialLineBuffer m_buffer{kLineLimit};
    BridgeLinkState m_state = BridgeLinkState::disconnected;
    std::optional<Characteristics> m_characteristics;
    int m_generation = 0;
    bool m_disposed = false;
    bool m_closed = false;
    int m_nextTicket = 0;
    int m_serving = 0;
    std::chrono::milliseconds m_nextRetry{0};
    std::unique_ptr<platform::FlowClock::Timer> m_retryTimer;
    int m_retries = 0;
};

} // namespace kb::analyzer

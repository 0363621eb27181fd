// An analyzer bridge without hardware, behind SimulatedBleCentral: it offers
// the Nordic UART Service, greets every subscriber with a HELLO, forwards
// live analyzer lines, sends each OK record (REC, W, H, END) and sends it
// again every resend period until the application acknowledges it, and logs
// every line it receives. On request it speaks another protocol version,
// goes silent, sends its records before its greeting, or drops the link.
#pragma once

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QTimer>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "analyzer/protocol/bridge_protocol.h"
#include "shearwater/ble/simulated_gatt_peer.h"

namespace kb::analyzer {

class SimulatedBridgePeer final : public shearwater::SimulatedGattPeer {
public:
    struct Options {
        std::string bridgeId = "B1";
        std::int64_t protocolVersion = 1;
        std::int64_t bootCounter = 3;
        std::int64_t uptimeMs = 60'000;
        /// Pending records go out before the greeting (as a bridge whose
        /// queue is already draining when the application subscribes).
        bool recordsBeforeHello = false;
        std::chrono::milliseconds resendPeriod{1000};
    };

    SimulatedBridgePeer();
    explicit SimulatedBridgePeer(Options options);
    ~SimulatedBridgePeer() override;

    /// Queues an OK record; it is sent at once when connected.
    void addRecord(BridgeRecord record);
    /// A record of the held line with a short window before it, pressed now
    /// (this boot, live).
    [[nodiscard]] BridgeRecord record(const std::string& id, const std::string& heldLine, int windowLines = 6) const;
    /// One live analyzer line ("L " and the line).
    void sendLive(const std::string& line);
    /// Any raw line, as the bridge would write it.
    void sendRaw(const std::string& line);
    /// Sends nothing from now on (no greeting, no records) while on.
    void setSilent(bool silent);
    /// Drops the link from the bridge's side; a later connect is accepted.
    void drop();
    void setProtocolVersion(std::int64_t version) { m_options.protocolVersion = version; }

    /// Every line received, over all connections, in order.
    [[nodiscard]] const QStringList& received() const { return m_received; }
    /// Records still waiting for their ACK.
    [[nodiscard]] std::size_t pendingRecords() const { return m_pending.size(); }
    /// How often each record went out.
    [[nodiscard]] int recordsSent() const { return m_recordsSent; }
    [[nodiscard]] int connections() const { return m_connections; }
    [[nodiscard]] int writes() const { return m_writes; }
    [[nodiscard]] bool isConnected() const { return m_connected; }
    [[nodiscard]] bool isSubscribed() const { return m_subscribed; }

    [[nodiscard]] QList<platform::BleGattService> services() const override;
    [[nodiscard]] QList<QBluetoothUuid> advertisedServices() const override;
    void connected(Notify notify, Drop drop) override;
    bool written(const QBluetoothUuid& service, const QBluetoothUuid& characteristic,
                 const QByteArray& value) override;
    void notifyChanged(const QBluetoothUuid& service, const QBluetoothUuid& characteristic, bool enabled) override;
    void disconnected() override;

private:
    void sendLine(const std::string& line);
    void sendHello();
    void sendPending();
    void onLine(const std::string& line);

    Options m_options;
    Notify m_notify;
    Drop m_drop;
    std::vector<BridgeRecord> m_pending;
    std::string m_incoming;
    QStringList m_received;
    QTimer m_resend;
    bool m_connected = false;
    bool m_subscribed = false;
    bool m_silent = false;
    int m_connections = 0;
    int m_writes = 0;
    int m_recordsSent = 0;
};

} // namespace kb::analyzer

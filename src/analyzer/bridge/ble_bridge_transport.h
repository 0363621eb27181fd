// The analyzer reached through the bridge. Once the link is up it sends the
// opening lines (time, configuration, live on) and waits up to 5 s for the
// bridge's HELLO; the analyzer's live lines become the transport's lines and
// every other bridge message goes to `messages` for the OK handler. A link
// that drops turns a connected transport back to connecting until the next
// HELLO; disconnecting a connected bridge says "LIVE OFF" first.
#pragma once

#include <QMetaType>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "analyzer/bridge/bridge_link.h"
#include "analyzer/protocol/bridge_protocol.h"
#include "analyzer/transport/analyzer_transport.h"
#include "analyzer/transport/one_shot_event.h"
#include "platform/clock/flow_clock.h"

namespace kb::analyzer {

struct BleBridgeTransportOptions {
    std::chrono::milliseconds helloLimit{5000};
    /// The time sent to the bridge and the HELLO timer; empty: the system's.
    std::shared_ptr<platform::FlowClock> clock;
};

class BleBridgeTransport final : public AnalyzerTransport {
    Q_OBJECT
public:
    using Flag = std::function<bool()>;

    /// `recOn` and `vbusOn` are asked whenever the values are sent.
    BleBridgeTransport(std::shared_ptr<BridgeLink> link, Flag recOn, Flag vbusOn,
                       BleBridgeTransportOptions options = {}, QObject* parent = nullptr);
    ~BleBridgeTransport() override;

    [[nodiscard]] QString name() const override { return QStringLiteral("Bridge"); }
    QCoro::Task<void> connect() override;
    QCoro::Task<void> disconnect() override;
    QCoro::Task<void> dispose() override;

    /// Sends one line while the link is connected; otherwise the line is
    /// dropped. A failed send is logged, never thrown.
    QCoro::Task<void> send(std::string line);
    /// The CFG line of the current settings.
    QCoro::Task<void> sendConfig();
    [[nodiscard]] bool vbusOn() const;

    [[nodiscard]] const std::optional<BridgeHello>& lastHello() const { return m_lastHello; }
    [[nodiscard]] const std::optional<BridgeStatus>& lastStatus() const { return m_lastStatus; }
    [[nodiscard]] BridgeLink& link() const { return *m_link; }

Q_SIGNALS:
    /// Every parsed bridge message but the live lines, in arrival order.
    void messages(const kb::analyzer::BridgeMessage& message);
    /// The last HELLO or status changed, or the bridge was disconnected.
    void bridgeChanges();

private:
    void onLine(const QString& line);
    void onLinkState(BridgeLinkState state);
    void onHello(const BridgeHello& hello);
    void startHandshake();
    QCoro::Task<void> sendOpening();
    void fail(const QString& message, bool closeLink = true);
    void changeStatus(AnalyzerConnectionStatus status);
    void unsubscribe();
    [[nodiscard]] std::string configLine() const;

    std::shared_ptr<BridgeLink> m_link;
    Flag m_recOn;
    Flag m_vbusOn;
    BleBridgeTransportOptions m_options;
    QMetaObject::Connection m_linesSubscription;
    QMetaObject::Connection m_stateSubscription;
    std::unique_ptr<platform::FlowClock::Timer> m_helloTimer;
    std::optional<BridgeHello> m_lastHello;
    std::optional<BridgeStatus> m_lastStatus;
    std::shared_ptr<OneShotEvent> m_settled;
    int m_attempt = 0;
    bool m_handshakeStarted = false;
    bool m_disposed = false;
};

} // namespace kb::analyzer

Q_DECLARE_METATYPE(kb::analyzer::BridgeMessage)

/*
 * Plays the bridge's end of the UART link in memory. Subscribing to the transmit characteristic
 * triggers the greeting and the pending records; a timer repeats the records while some are left.
 * Written bytes are gathered into lines, and an ACK line takes its record off the queue. Output
 * needs a connection, a subscription and no silence, while the queue outlives a dropped link and
 * goes out again after the next subscription.
 */
#include "analyzer/bridge/simulated_bridge_peer.h"

#include <algorithm>

#include "analyzer/bridge/central_bridge_link.h"

namespace kb::analyzer {

SimulatedBridgePeer::SimulatedBridgePeer()
    : SimulatedBridgePeer(Options{})
{
}

SimulatedBridgePeer::SimulatedBridgePeer(Options options)
    : m_options(std::move(options))
{
    // Sets the period without starting the timer; sendPending starts it once records are waiting.
    m_resend.setInterval(m_options.resendPeriod);
    QObject::connect(&m_resend, &QTimer::timeout, [this] { sendPending(); });
}

SimulatedBridgePeer::~SimulatedBridgePeer() = default;

QList<platform::BleGattService> SimulatedBridgePeer::services() const
{
    platform::BleGattService uart;
    uart.uuid = bridgeServiceUuid();
    uart.characteristics = {
        platform::BleGattCharacteristic{bridgeReceiveUuid(), true, true, false},
        platform::BleGattCharacteristic{bridgeTransmitUuid(), false, false, true},
    };
    return {uart};
}

QList<QBluetoothUuid> SimulatedBridgePeer::advertisedServices() const { return {bridgeServiceUuid()}; }

void SimulatedBridgePeer::connected(Notify notify, Drop drop)
{
    m_notify = std::move(notify);
    m_drop = std::move(drop);
    // Half a line left over from a dropped link must not be joined to the first write of the new
    // one.
    m_incoming.clear();
    m_connected = true;
    m_subscribed = false;
    ++m_connections;
}

void SimulatedBridgePeer::disconnected()
{
    m_connected = false;
    m_subscribed = false;
    // Emptied so that nothing calls into the ended link; a later drop() then does nothing.
    m_notify = {};
    m_drop = {};
    m_resend.stop();
}

void SimulatedBridgePeer::drop()
{
    if (m_drop)
        m_drop();
}

void SimulatedBridgePeer::setSilent(bool silent)
{
    m_silent = silent;
    // Catches up on the records held back by the silence; a greeting skipped meanwhile is not
    // sent.
    if (!silent && m_subscribed)
        sendPending();
}

void SimulatedBridgePeer::sendLine(const std::string& line)
{
    // A line that cannot go out is lost, not queued; records survive because they stay in
    // m_pending.
    if (!m_connected || !m_subscribed || m_silent || !m_notify)
        return;
    // A notification carries at most 20 bytes on the smallest MTU: split
    // every line so the application's reassembly is exercised.
    const QByteArray bytes = QByteArray::fromStdString(line + "\n");
    // A line of 45 bytes with its LF goes out as 20, 20 and 5.
    for (qsizetype at = 0; at < bytes.size(); at += 20)
        m_notify(bridgeServiceUuid(), bridgeTransmitUuid(), bytes.mid(at, 20));
}

void SimulatedBridgePeer::sendRaw(const std::string& line) { sendLine(line); }

void SimulatedBridgePeer::sendLive(const std::string& line) { sendLine("L " + line); }

void SimulatedBridgePeer::sendHello()
{
    sendLine("HELLO proto=" + std::to_string(m_options.protocolVersion) + " fw=1.0.0 bridge=" + m_options.bridgeId +
             " epoch=1 boot=" + std::to_string(m_options.bootCounter) + " up=" + std::to_string(m_options.uptimeMs) +
             " solo=1 rec=on vbus=off batt=3900 pending=" + std::to_string(m_pending.size()));
}

void SimulatedBridgePeer::sendPending()
{
    if (!m_connected || !m_subscribed || m_silent)
        return;
    // Each pass sends the whole queue and removes nothing; that is left to the ACK. Two records
    // unacknowledged over two passes add 4 to m_recordsSent.
    for (const BridgeRecord& record : m_pending) {
        sendLine("REC " + record.recordId + " boot=" + std::to_string(record.bootCounter) +
                 " up=" + std::to_string(record.uptimeMs) + " wall=" + std::to_string(record.wallClockMs) +
                 " live=" + (record.live ? "1" : "0"));
        for (const BridgeWindowLine& line : record.window)
            sendLine("W " + std::to_string(line.offsetMs) + " " + line.line);
        sendLine("H " + record.heldLine);
        sendLine("END " + record.recordId);
        ++m_recordsSent;
    }
    if (m_pending.empty())
        m_resend.stop();
    else if (!m_resend.isActive())
        m_resend.start();
}

BridgeRecord SimulatedBridgePeer::record(const std::string& id, const std::string& heldLine, int windowLines) const
{
    BridgeRecord r;
    r.recordId = id;
    r.bootCounter = m_options.bootCounter;
    r.uptimeMs = m_options.uptimeMs;
    r.wallClockMs = 0;
    r.live = true;
    // Oldest line first, one second apart, ending at the press: 3 lines get the offsets -2000,
    // -1000 and 0. A count of 0 gives an empty window.
    for (int k = windowLines - 1; k >= 0; --k)
        r.window.push_back(BridgeWindowLine{-1000 * k, heldLine});
    r.heldLine = heldLine;
    return r;
}

void SimulatedBridgePeer::addRecord(BridgeRecord record)
{
    // Queued even without a link. When sending is possible, earlier records still unacknowledged
    // go out again with the new one.
    m_pending.push_back(std::move(record));
    sendPending();
}

void SimulatedBridgePeer::notifyChanged(const QBluetoothUuid& /*service*/, const QBluetoothUuid& characteristic,
                                        bool enabled)
{
    if (characteristic != bridgeTransmitUuid())
        return;
    // Noted before the silence check, so that setSilent(false) knows there is a subscriber to send
    // to.
    m_subscribed = enabled;
    if (!enabled || m_silent)
        return;
    if (m_options.recordsBeforeHello) {
        sendPending();
        sendHello();
    } else {
        sendHello();
        sendPending();
    }
}

bool SimulatedBridgePeer::written(const QBluetoothUuid& /*service*/, const QBluetoothUuid& characteristic,
                                  const QByteArray& value)
{
    if (characteristic != bridgeReceiveUuid())
        return true;
    ++m_writes;
    m_incoming += value.toStdString();
    // Writes need not match lines: "ACK 7", LF, "AC" in one write handles the ACK and keeps "AC"
    // until the rest arrives.
    for (std::size_t end = m_incoming.find('\n'); end != std::string::npos; end = m_incoming.find('\n')) {
        std::string line = m_incoming.substr(0, end);
        m_incoming.erase(0, end + 1);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        onLine(line);
    }
    return true;
}

void SimulatedBridgePeer::onLine(const std::string& line)
{
    m_received.push_back(QString::fromStdString(line));
    // The id is the whole rest of the line and must match exactly: "ACK 17" removes records with
    // id "17", not "1". An unknown id changes nothing.
    if (line.rfind("ACK ", 0) == 0) {
        const std::string id = line.substr(4);
        std::erase_if(m_pending, [&](const BridgeRecord& r) { return r.recordId == id; });
        if (m_pending.empty())
            m_resend.stop();
    }
}

} // namespace kb::analyzer

// A line link to one analyzer bridge: connect, send one text line, receive
// text lines, report its state. The bridge transport talks to the bridge only
// through it; CentralBridgeLink runs it over Bluetooth LE.
#pragma once

#include <QMetaType>
#include <QObject>
#include <QString>

#include <QCoro/QCoroTask>

#include <stdexcept>
#include <string>

#include "platform/ble/ble_central.h"

namespace kb::analyzer {

enum class BridgeLinkState { disconnected, connecting, connected };

/// A link failure in words for the user.
class BridgeLinkException : public std::runtime_error {
public:
    explicit BridgeLinkException(const std::string& message)
        : std::runtime_error(message)
    {
    }
    [[nodiscard]] std::string message() const { return what(); }
    /// "BridgeLinkException: " and the message.
    [[nodiscard]] std::string toString() const { return "BridgeLinkException: " + message(); }
};

namespace bridge_messages {
inline constexpr const char* bluetoothOff = platform::kBluetoothOffText;
inline constexpr const char* notFound = "Bridge not found. Is it switched on?";
inline constexpr const char* scanFailed = "Bluetooth scan failed";
inline constexpr const char* notConnected = "Bridge not connected";
} // namespace bridge_messages

class BridgeLink : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~BridgeLink() override = default;

    /// Completes once the link is connected; throws BridgeLinkException (or
    /// another error for an unexpected failure). Returns at once unless the
    /// link is disconnected.
    virtual QCoro::Task<void> connect() = 0;
    /// Ends the link and any attempt in progress.
    virtual QCoro::Task<void> disconnect() = 0;
    /// Disconnects, then publishes nothing more.
    virtual QCoro::Task<void> dispose() = 0;
    /// Sends exactly one line; lines go out one at a time in call order.
    /// Throws when the write fails.
    virtual QCoro::Task<void> send(QString line) = 0;
    [[nodiscard]] virtual BridgeLinkState state() const = 0;

Q_SIGNALS:
    /// One received line, without its terminator.
    void lines(const QString& line);
    /// Every change of the state.
    void states(kb::analyzer::BridgeLinkState state);
};

} // namespace kb::analyzer

Q_DECLARE_METATYPE(kb::analyzer::BridgeLinkState)

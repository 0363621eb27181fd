// The error of the request protocol, the transport and the link's connect.
// The protocol's messages are fixed texts; a failure of the platform's
// Bluetooth stack during connect carries that stack's own error text. A write
// or read on a link that is not connected is a LinkStateError ("Not
// connected", ble_io.h) and passes through the protocol unchanged.
#pragma once

#include <stdexcept>
#include <string>

namespace kb::shearwater {

class ProtocolException : public std::runtime_error {
public:
    explicit ProtocolException(const std::string& message)
        : std::runtime_error(message)
    {
    }

    /// The message alone, as quoted by the protocol.
    [[nodiscard]] std::string message() const { return what(); }
    /// "ProtocolException: " + message: what the import flow shows after its prefix.
    [[nodiscard]] std::string toString() const { return "ProtocolException: " + message(); }
};

} // namespace kb::shearwater

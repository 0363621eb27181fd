// The one error type of the dive-computer link: every failure of the request
// protocol, the transport and the link's connect carries a fixed message.
#pragma once

#include <stdexcept>
#include <string>

namespace kb::shearwater {

class ProtocolException : public std::runtime_error {
public:
    explicit ProtocolException(const std::string& message) : std::runtime_error(message) {}

    /// The message alone, as quoted by the protocol.
    [[nodiscard]] std::string message() const { return what(); }
    /// "ProtocolException: " + message: what the import flow shows after its prefix.
    [[nodiscard]] std::string toString() const { return "ProtocolException: " + message(); }
};

} // namespace kb::shearwater

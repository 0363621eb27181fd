// The machine's serial port as the analyzer link uses it: opened with the
// analyzer's link settings, read in chunks with a short time limit, closed.
// It is created, read and closed on the serial worker only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace kb::analyzer {

/// A failure of the port, its message written for the user.
class SerialPortException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class SerialPort {
public:
    virtual ~SerialPort() = default;
    /// Up to 4096 bytes: at once when some are waiting, otherwise after at
    /// most about 200 ms, possibly none. Throws SerialPortException.
    virtual std::vector<std::uint8_t> read() = 0;
    /// Closing again does nothing.
    virtual void close() = 0;
};

/// Opens a port by name, or throws SerialPortException.
using SerialPortOpener = std::function<std::unique_ptr<SerialPort>(const std::string& name)>;

/// The system's own serial ports (termios on POSIX systems): 115200 baud,
/// 8 data bits, no parity, one stop bit, no flow control, DTR and RTS on,
/// the input buffer flushed, the port held exclusively.
std::unique_ptr<SerialPort> openDesktopSerialPort(const std::string& name);

} // namespace kb::analyzer

// Which serial ports the machine has, which of them are worth offering, in
// what order, and which one to preselect.
#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace kb::analyzer {

/// A function returning the ranked port list.
using SerialPortLister = std::function<QStringList()>;

/// COMn on Windows; /dev/cu.* (except the Bluetooth and debug consoles) on
/// macOS; /dev/ttyACM* and /dev/ttyUSB* on Linux.
[[nodiscard]] bool isCandidateSerialPort(const QString& name);
/// The names a USB CDC device such as the analyzer gets: cu.usbmodem*,
/// tty.usbmodem*, ttyACM*.
[[nodiscard]] bool isLikelyAnalyzerPort(const QString& name);
/// The candidates without repeats: likely ports first, COM ports by number,
/// the rest by name.
[[nodiscard]] QStringList rankSerialPorts(const QStringList& names);
/// The previous port when still listed, else the first likely one, else the
/// only one, else none.
[[nodiscard]] std::optional<QString> preselectSerialPort(const QStringList& ports,
                                                         const std::optional<QString>& previous);

/// The ranked ports of the system: every entry of the tty class folder that
/// has a device behind it, as /dev/<entry>.
[[nodiscard]] QStringList listDesktopSerialPorts(const QString& ttyClassRoot = QStringLiteral("/sys/class/tty"));

} // namespace kb::analyzer

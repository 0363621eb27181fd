// The identity of a connected dive computer, built from four values read by
// identifier. The device's replies are untrusted: lengths and the serial text
// are checked before use.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "data/models/dive_enums.h"

namespace kb::shearwater {

/// Identifiers read by readDeviceInfo, in reading order.
inline constexpr std::uint16_t kSerialId = 0x8010;
inline constexpr std::uint16_t kFirmwareId = 0x8011;
inline constexpr std::uint16_t kHardwareId = 0x8050;
inline constexpr std::uint16_t kLogBaseId = 0x8021;

struct DeviceInfo {
    std::string serial; ///< hexadecimal digits, e.g. "B89641E4"
    std::string firmware; ///< e.g. "V103 DiveCAN"
    std::uint16_t hardwareId = 0;
    model::ShearwaterModel model = model::ShearwaterModel::unknown;
    std::uint32_t logBaseAddress = 0;
};

/// 0x90000000, 0xC0000000 and 0xDD000000 all address the log at 0xC0000000;
/// every other base (0x80000000 among them) is used as read.
[[nodiscard]] std::uint32_t mapLogBaseAddress(std::uint32_t raw);

/// One character per byte (bytes above 0x7F read as Latin-1), as UTF-8.
[[nodiscard]] std::string textFromDeviceBytes(std::span<const std::uint8_t> bytes);

/// The serial as a number: 1 to 15 hexadecimal digits, else ProtocolException
/// "Invalid serial from dive computer" (the dive id and the equipment record
/// are keyed by this number).
[[nodiscard]] std::int64_t parseDeviceSerial(const std::string& serial);

/// Builds the identity from the data of the four identifiers. Throws
/// ProtocolException on a serial that is not 1 to 15 hexadecimal digits and
/// on a hardware reply under 2 bytes or a log base reply under 5 bytes.
[[nodiscard]] DeviceInfo deviceInfoFromIdentity(std::span<const std::uint8_t> serial,
                                                std::span<const std::uint8_t> firmware,
                                                std::span<const std::uint8_t> hardware,
                                                std::span<const std::uint8_t> logBase);

} // namespace kb::shearwater

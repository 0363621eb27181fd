/*
 * Turns the raw replies to the four identity reads into one checked record. deviceInfoFromIdentity
 * is the entry point: it checks the lengths of the two fixed-layout replies, then decodes serial
 * and firmware as text and assembles the big-endian numbers. The serial is kept as text but must
 * also parse as a hexadecimal number, so a returned record has a serial that can be used as a key.
 * Nothing is kept between calls, and unusable input ends in a ProtocolException.
 */
#include "shearwater/ble/core/device_info.h"

#include "shearwater/ble/core/protocol_exception.h"
#include "shearwater/parser/shearwater_models.h"

namespace kb::shearwater {

namespace {
constexpr std::size_t kMaxSerialDigits = 15; // keeps the value inside a signed 64-bit integer

std::string shortReply(std::uint16_t id, std::size_t got, std::size_t need)
{
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string hex = "0x";
    // Takes the nibbles from the top down and keeps leading zeros, so an id of 0x0050 prints as
    // 0x0050.
    for (int shift = 12; shift >= 0; shift -= 4)
        hex += kDigits[(id >> shift) & 0xF];
    return "Identity reply too short: " + hex + " gave " + std::to_string(got) + " byte(s), need " +
        std::to_string(need);
}
} // namespace

std::uint32_t mapLogBaseAddress(std::uint32_t raw)
{
    switch (raw) {
    case 0x90000000u:
    case 0xC0000000u:
    case 0xDD000000u:
        return 0xC0000000u;
    default:
        return raw;
    }
}

std::string textFromDeviceBytes(std::span<const std::uint8_t> bytes)
{
    std::string text;
    text.reserve(bytes.size());
    for (const std::uint8_t b : bytes) {
        if (b < 0x80) {
            text.push_back(static_cast<char>(b));
        } else {
            // Latin-1 values equal their Unicode code points, which need two UTF-8 bytes from 0x80
            // on: 0xE9 becomes 0xC3 0xA9.
            text.push_back(static_cast<char>(0xC0 | (b >> 6)));
            text.push_back(static_cast<char>(0x80 | (b & 0x3F)));
        }
    }
    return text;
}

std::int64_t parseDeviceSerial(const std::string& serial)
{
    if (serial.empty() || serial.size() > kMaxSerialDigits)
        throw ProtocolException("Invalid serial from dive computer");
    std::int64_t value = 0;
    for (const char c : serial) {
        int digit = -1;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        if (digit < 0)
            throw ProtocolException("Invalid serial from dive computer");
        value = value * 16 + digit;
    }
    return value;
}

DeviceInfo deviceInfoFromIdentity(std::span<const std::uint8_t> serial, std::span<const std::uint8_t> firmware,
                                  std::span<const std::uint8_t> hardware, std::span<const std::uint8_t> logBase)
{
    if (hardware.size() < 2)
        throw ProtocolException(shortReply(kHardwareId, hardware.size(), 2));
    if (logBase.size() < 5)
        throw ProtocolException(shortReply(kLogBaseId, logBase.size(), 5));
    DeviceInfo info;
    // The parsed number is dropped: the call below is there for its throw, which rejects a bad
    // serial before the record is returned.
    info.serial = textFromDeviceBytes(serial);
    (void)parseDeviceSerial(info.serial);
    info.firmware = textFromDeviceBytes(firmware);
    info.hardwareId = static_cast<std::uint16_t>((hardware[0] << 8) | hardware[1]);
    info.model = modelFromHardware(info.hardwareId);
    // Byte 0 of the reply is not part of the address, hence the minimum of five bytes for a
    // four-byte value.
    const std::uint32_t rawBase = (std::uint32_t{logBase[1]} << 24) | (std::uint32_t{logBase[2]} << 16) |
        (std::uint32_t{logBase[3]} << 8) | std::uint32_t{logBase[4]};
    info.logBaseAddress = mapLogBaseAddress(rawBase);
    return info;
}

} // namespace kb::shearwater

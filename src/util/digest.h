// SHA-256, name-based UUIDs and base64 over byte strings (OpenSSL's EVP for
// the digests).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kb::util {

using Bytes = std::vector<std::uint8_t>;

/// SHA-256 digest as 64 lower-case hexadecimal digits.
[[nodiscard]] std::string sha256Hex(std::span<const std::uint8_t> data);
[[nodiscard]] std::string sha256Hex(std::string_view text);

/// A name-based UUID, version 5 (SHA-1 over the namespace's 16 bytes and the
/// name), in its 8-4-4-4-12 lower-case text form.
[[nodiscard]] std::string uuidV5(std::span<const std::uint8_t, 16> namespaceId, std::string_view name);

/// The standard URL namespace of name-based UUIDs.
inline constexpr std::uint8_t kUuidUrlNamespace[16] = {0x6b, 0xa7, 0xb8, 0x11, 0x9d, 0xad, 0x11, 0xd1,
                                                       0x80, 0xb4, 0x00, 0xc0, 0x4f, 0xd4, 0x30, 0xc8};

/// Lower-case hexadecimal of bytes.
[[nodiscard]] std::string toHex(std::span<const std::uint8_t> data);

/// Base64 (RFC 4648, standard alphabet, with padding).
[[nodiscard]] std::string base64Encode(std::span<const std::uint8_t> data);
/// Strict decoding: the length must be a multiple of four, only the standard
/// alphabet, padding only at the end and with zero unused bits. Anything else
/// gives no value.
[[nodiscard]] std::optional<Bytes> base64Decode(std::string_view text);

} // namespace kb::util

// SHA-256 and base64 over byte strings (OpenSSL's EVP for the digest).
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

/// Lower-case hexadecimal of bytes.
[[nodiscard]] std::string toHex(std::span<const std::uint8_t> data);

/// Base64 (RFC 4648, standard alphabet, with padding).
[[nodiscard]] std::string base64Encode(std::span<const std::uint8_t> data);
/// Strict decoding: the length must be a multiple of four, only the standard
/// alphabet, padding only at the end and with zero unused bits. Anything else
/// gives no value.
[[nodiscard]] std::optional<Bytes> base64Decode(std::string_view text);

} // namespace kb::util

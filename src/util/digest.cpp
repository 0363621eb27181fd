/*
 * Hashes bytes and converts them to and from text, keeping no state between calls. Digests are
 * computed into a local buffer sized for the largest EVP digest, and the part in use then goes
 * through the hexadecimal writer. Base64 works on 24-bit groups, three bytes against four
 * characters, with the decoder undoing the encoder's alphabet. A failed digest throws, while
 * malformed base64 gives an empty optional.
 */
#include "util/digest.h"

#include <array>
#include <memory>
#include <stdexcept>

#include <openssl/evp.h>

namespace kb::util {

std::string toHex(std::span<const std::uint8_t> data)
{
    // The high nibble is written first, so 0x4D becomes "4d".
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(data.size() * 2);
    for (std::uint8_t b : data) {
        out += digits[b >> 4];
        out += digits[b & 0x0F];
    }
    return out;
}

std::string sha256Hex(std::span<const std::uint8_t> data)
{
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    if (EVP_Digest(data.data(), data.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1)
        throw std::runtime_error("SHA-256 failed");
    // EVP_Digest has set length to 32, so only that part of the larger buffer is written out.
    return toHex(std::span<const std::uint8_t>(digest.data(), length));
}

std::string sha256Hex(std::string_view text)
{
    return sha256Hex(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

// Hashes the namespace bytes first and the name second, so equal inputs always give the same UUID.
// SHA-1 yields 20 bytes, of which the first 16 are kept.
std::string uuidV5(std::span<const std::uint8_t, 16> namespaceId, std::string_view name)
{
    // The deleter frees the context on the throwing path too.
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha1(), nullptr) != 1 ||
        EVP_DigestUpdate(context.get(), namespaceId.data(), namespaceId.size()) != 1 ||
        EVP_DigestUpdate(context.get(), name.data(), name.size()) != 1 ||
        EVP_DigestFinal_ex(context.get(), digest.data(), &length) != 1 || length < 16)
        throw std::runtime_error("SHA-1 failed");
    // Puts version 5 in the high nibble and keeps the low one: 0xAB becomes 0x5B.
    digest[6] = static_cast<unsigned char>((digest[6] & 0x0F) | 0x50);
    // Sets the top two bits to the variant 10, so 0xFF becomes 0xBF.
    digest[8] = static_cast<unsigned char>((digest[8] & 0x3F) | 0x80);
    const std::string hex = toHex(std::span<const std::uint8_t>(digest.data(), 16));
    return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) + "-" +
        hex.substr(20, 12);
}

namespace {
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The inverse of kAlphabet: a character's index there, or -1 for one outside it, '=' included.
int sextet(char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}
} // namespace

std::string base64Encode(std::span<const std::uint8_t> data)
{
    std::string out;
    // Rounds up to whole groups: 4 bytes need (4 + 2) / 3 * 4 = 8 characters.
    out.reserve((data.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= data.size(); i += 3) {
        const std::uint32_t n = (std::uint32_t(data[i]) << 16) | (std::uint32_t(data[i + 1]) << 8) | data[i + 2];
        out += kAlphabet[(n >> 18) & 63];
        out += kAlphabet[(n >> 12) & 63];
        out += kAlphabet[(n >> 6) & 63];
        out += kAlphabet[n & 63];
    }
    // One or two bytes may remain; the missing low bits of their group stay zero, which the
    // decoder insists on.
    const std::size_t rest = data.size() - i;
    if (rest == 1) {
        const std::uint32_t n = std::uint32_t(data[i]) << 16;
        out += kAlphabet[(n >> 18) & 63];
        out += kAlphabet[(n >> 12) & 63];
        out += "==";
    } else if (rest == 2) {
        const std::uint32_t n = (std::uint32_t(data[i]) << 16) | (std::uint32_t(data[i + 1]) << 8);
        out += kAlphabet[(n >> 18) & 63];
        out += kAlphabet[(n >> 12) & 63];
        out += kAlphabet[(n >> 6) & 63];
        out += '=';
    }
    return out;
}

// Empty text passes the length check and decodes to an empty vector, not to no value.
std::optional<Bytes> base64Decode(std::string_view text)
{
    if (text.size() % 4 != 0)
        return std::nullopt;
    Bytes out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        int v[4];
        int padding = 0;
        for (int k = 0; k < 4; ++k) {
            const char c = text[i + static_cast<std::size_t>(k)];
            if (c == '=') {
                // Padding only in the last group, only in its last two places,
                // and nothing but padding after it.
                if (!last || k < 2)
                    return std::nullopt;
                ++padding;
                // A zero keeps the group's arithmetic valid; padding decides below how many bytes
                // are real.
                v[k] = 0;
                continue;
            }
            // Refuses a character after padding, as in "TW=E".
            if (padding > 0)
                return std::nullopt;
            v[k] = sextet(c);
            if (v[k] < 0)
                return std::nullopt;
        }
        // "TWE=" gives 19, 22, 4 and 0, so n is 0x4D6100 and the bytes are 4D 61. "TWF=" leaves
        // 0x40 in the low byte and is refused below.
        const std::uint32_t n = (std::uint32_t(v[0]) << 18) | (std::uint32_t(v[1]) << 12) | (std::uint32_t(v[2]) << 6) |
            std::uint32_t(v[3]);
        out.push_back(static_cast<std::uint8_t>(n >> 16));
        if (padding < 2)
            out.push_back(static_cast<std::uint8_t>(n >> 8));
        if (padding < 1)
            out.push_back(static_cast<std::uint8_t>(n));
        // Unused bits under padding must be zero in canonical base64.
        if ((padding == 1 && (n & 0xFF) != 0) || (padding == 2 && (n & 0xFFFF) != 0))
            return std::nullopt;
    }
    return out;
}

} // namespace kb::util

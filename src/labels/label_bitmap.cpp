/*
 * Holds a label as one bit per pixel and makes such a bitmap from an RGBA image. Rows follow each
 * other from the top, the leftmost pixel is the highest bit of its byte, and a set bit is black.
 * Both ways in check the size, so other code can rely on kByteCount bytes.
 */
#include "labels/label_bitmap.h"

#include <stdexcept>
#include <string>

namespace kb::labels {

namespace {
constexpr std::size_t kRgbaByteCount = static_cast<std::size_t>(LabelBitmap::kWidth) * LabelBitmap::kHeight * 4;
}

LabelBitmap::LabelBitmap(std::vector<std::uint8_t> bytes)
    : m_bytes(std::move(bytes))
{
    // Checks the member, because `bytes` has already been moved from.
    if (m_bytes.size() != kByteCount)
        throw std::invalid_argument("A " + std::to_string(kWidth) + " x " + std::to_string(kHeight) +
                                    " bitmap needs " + std::to_string(kByteCount) + " bytes, got " +
                                    std::to_string(m_bytes.size()));
}

LabelBitmap LabelBitmap::blank() { return LabelBitmap(std::vector<std::uint8_t>(kByteCount, 0)); }

bool LabelBitmap::isBlack(int x, int y) const
{
    // Pixels outside the label read as white; without this test a negative x or y would index far
    // outside the vector.
    if (x < 0 || y < 0 || x >= kWidth || y >= kHeight)
        return false;
    // For x = 10 this is byte 1 of the row and the mask 0x80 >> 2 = 0x20.
    return (m_bytes[static_cast<std::size_t>(y) * kBytesPerRow + static_cast<std::size_t>(x / 8)] &
            (0x80 >> (x % 8))) != 0;
}

LabelBitmap bitmapFromRgba(std::span<const std::uint8_t> rgba)
{
    if (rgba.size() != kRgbaByteCount)
        throw std::invalid_argument("A " + std::to_string(LabelBitmap::kWidth) + " x " +
                                    std::to_string(LabelBitmap::kHeight) + " RGBA image needs " +
                                    std::to_string(kRgbaByteCount) + " bytes, got " + std::to_string(rgba.size()));
    // Starts all white, so the loop only has to set the black bits.
    LabelBitmap bitmap = LabelBitmap::blank();
    std::uint8_t* out = bitmap.m_bytes.data();
    const std::uint8_t* in = rgba.data();
    for (int y = 0; y < LabelBitmap::kHeight; ++y) {
        std::uint8_t* row = out + static_cast<std::size_t>(y) * LabelBitmap::kBytesPerRow;
        for (int x = 0; x < LabelBitmap::kWidth; ++x, in += 4) {
            // The weights add up to 1000, which keeps the sum in whole numbers from 0 to 255000.
            // Grey 127 gives 127000 and prints black, grey 128 gives 128000 and stays white.
            const int luminance = 299 * in[0] + 587 * in[1] + 114 * in[2];
            // A fully transparent pixel stays white whatever its colour; any other alpha is
            // ignored and the colour alone decides.
            if (in[3] != 0 && luminance < 128000)
                row[x >> 3] = static_cast<std::uint8_t>(row[x >> 3] | (0x80 >> (x & 7)));
        }
    }
    return bitmap;
}

} // namespace kb::labels

// The one-bit image a label printer prints: 384 x 240 dots, 48 bytes per row
// from top to bottom, no padding; the leftmost dot of a byte is its most
// significant bit and a set bit is printed black.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace kb::labels {

class LabelBitmap {
public:
    static constexpr int kWidth = 384;
    static constexpr int kHeight = 240;
    static constexpr int kBytesPerRow = kWidth / 8;
    static constexpr std::size_t kByteCount = static_cast<std::size_t>(kBytesPerRow) * kHeight;

    /// Throws std::invalid_argument "A 384 x 240 bitmap needs 11520 bytes,
    /// got <n>" for any other length.
    explicit LabelBitmap(std::vector<std::uint8_t> bytes);

    /// All white.
    [[nodiscard]] static LabelBitmap blank();

    [[nodiscard]] int width() const { return kWidth; }
    [[nodiscard]] int height() const { return kHeight; }
    [[nodiscard]] const std::vector<std::uint8_t>& bytes() const { return m_bytes; }
    /// True when the dot at (x, y) is black; false outside the bitmap.
    [[nodiscard]] bool isBlack(int x, int y) const;

    bool operator==(const LabelBitmap&) const = default;

private:
    friend LabelBitmap bitmapFromRgba(std::span<const std::uint8_t> rgba);
    std::vector<std::uint8_t> m_bytes;
};

/// Thresholds 384 x 240 pixels of 8-bit R, G, B, A (row order) into a label
/// bitmap: a pixel is black when it is not fully transparent and its
/// luminance (299 R + 587 G + 114 B) / 1000 is below 128. Throws
/// std::invalid_argument "A 384 x 240 RGBA image needs 368640 bytes, got <n>"
/// for any other length.
[[nodiscard]] LabelBitmap bitmapFromRgba(std::span<const std::uint8_t> rgba);

} // namespace kb::labels

/*
 * Checks how an RGBA image of 384 x 240 pixels becomes a bitmap with one bit per pixel, where a
 * set bit is black. Images and bitmaps of the wrong size have to be refused with both byte counts
 * in the message.
 */
#include "labels/label_bitmap.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace kb::labels {
namespace {

std::vector<std::uint8_t> white() { return std::vector<std::uint8_t>(384 * 240 * 4, 255); }

void setPixel(std::vector<std::uint8_t>& rgba, int x, int y, std::uint8_t r, std::uint8_t g, std::uint8_t b,
              std::uint8_t a)
{
    // Rows follow each other without padding, four bytes to a pixel.
    const std::size_t at = (static_cast<std::size_t>(y) * 384 + x) * 4;
    rgba[at] = r;
    rgba[at + 1] = g;
    rgba[at + 2] = b;
    rgba[at + 3] = a;
}

TEST(LabelBitmapTest, PixelsLandInTheirBitsAndThresholdAtLuminance128)
{
    EXPECT_EQ(bitmapFromRgba(white()), LabelBitmap::blank());
    EXPECT_EQ(LabelBitmap::blank().bytes(), std::vector<std::uint8_t>(11520, 0));

    auto rgba = white();
    setPixel(rgba, 0, 0, 0, 0, 0, 255);
    setPixel(rgba, 383, 239, 0, 0, 0, 255);
    setPixel(rgba, 9, 1, 127, 127, 127, 255); // black: luminance 127
    setPixel(rgba, 10, 1, 128, 128, 128, 255); // white: exactly 128
    setPixel(rgba, 11, 1, 0, 0, 0, 0); // transparent black stays white
    const LabelBitmap bitmap = bitmapFromRgba(rgba);
    EXPECT_EQ(bitmap.bytes()[0], 0x80);
    EXPECT_EQ(bitmap.bytes()[11519], 0x01);
    // A row takes 384 / 8 = 48 bytes and the highest bit is the leftmost pixel, so x = 9 in row 1
    // is byte 48 + 1, bit 0x80 >> 1 = 0x40.
    EXPECT_EQ(bitmap.bytes()[48 + 1], 0x40);
    EXPECT_TRUE(bitmap.isBlack(9, 1));
    EXPECT_FALSE(bitmap.isBlack(10, 1));
    EXPECT_FALSE(bitmap.isBlack(11, 1));
    int set = 0;
    for (std::uint8_t byte : bitmap.bytes())
        set += __builtin_popcount(byte);
    // The total shows that no other pixel was set.
    EXPECT_EQ(set, 3);
}

TEST(LabelBitmapTest, WrongLengthsAreRefusedWithTheirCounts)
{
    // One pixel short: 368640 - 4.
    const std::vector<std::uint8_t> shortRgba(368636, 255);
    try {
        (void)bitmapFromRgba(shortRgba);
        FAIL() << "no error";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "A 384 x 240 RGBA image needs 368640 bytes, got 368636");
    }
    try {
        LabelBitmap bitmap(std::vector<std::uint8_t>(11521));
        FAIL() << "no error";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "A 384 x 240 bitmap needs 11520 bytes, got 11521");
    }
}

} // namespace
} // namespace kb::labels

/*
 * Checks the decoding of the format word and the byte-level conversions of glyph bitmaps. The
 * conversions are compared on short arrays, with lengths that do not fill the last unit and with
 * an unknown padding.
 */
#include "bitmap_format.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(BitmapFormat, DecodingTheFormatWord) {
  struct Case {
    uint32_t format, mask;
    FontStatus status;
    int bit, byte, unit, pad, rect;
  } cases[] = {
      {0x103, 0x1F, FontOk, 1, 1, 1, 2, 0},
      {0x2200, 0x1F, FontOk, 0, 0, 4, 4, 0},
      {0x1008, 0x1F, FontOk, 0, 0, 2, 1, 8},
      {0x300, 0x1F, FontFormatBad, -1, -1, -1, -1, -1},
      {0x3000, 0x1F, FontFormatBad, -1, -1, -1, -1, -1},
      {0x00C, 0x1F, FontFormatBad, -1, -1, -1, -1, -1},
      {0x3303, 0x03, FontOk, 1, 1, 9, 9, 9},  // only the orders requested: invalid parts are not looked at
  };
  for (const Case& c : cases) {
    // 9 is no valid result, so an output that still holds 9 was not written. The last row relies
    // on this for the three parts it does not request.
    int bit = 9, byte = 9, unit = 9, pad = 9, rect = 9;
    EXPECT_EQ(DecodeBitmapFormat(c.format, c.mask, &bit, &byte, &unit, &pad, &rect), c.status) << std::hex << c.format;
    if (c.status != FontOk) continue;
    EXPECT_EQ(bit, c.bit);
    EXPECT_EQ(byte, c.byte);
    EXPECT_EQ(unit, c.unit);
    EXPECT_EQ(pad, c.pad);
    EXPECT_EQ(rect, c.rect);
  }
}

TEST(BitmapFormat, RepaddingANinePixelRowFromOneToTwoBytesAddsAZeroByte) {
  const uint8_t source[] = {0xAB, 0x80, 0xCD, 0x00};  // two 9-pixel rows, 2 bytes each at padding 1
  uint8_t out[12];
  // The fill shows where writing stops: byte 8 must still be 0xEE after two rows of 4 bytes.
  std::fill(out, out + 12, 0xEE);
  // Nine pixels need 2 bytes. Padded to 1, 4 and 8, a row takes 2, 4 and 8 bytes, doubled for two
  // rows; padding 3 is unknown and gives 0.
  EXPECT_EQ(RepaddedGlyphSize(1, 9, 2), 4u);
  EXPECT_EQ(RepaddedGlyphSize(4, 9, 2), 8u);
  EXPECT_EQ(RepaddedGlyphSize(8, 9, 2), 16u);
  EXPECT_EQ(RepaddedGlyphSize(3, 9, 2), 0u);
  EXPECT_EQ(RepadGlyphBits(source, out, 1, 4, 9, 2), 8u);
  EXPECT_EQ(std::vector<uint8_t>(out, out + 9), (std::vector<uint8_t>{0xAB, 0x80, 0, 0, 0xCD, 0, 0, 0, 0xEE}));
  // Only the first row is converted, into the space behind the source, so the two do not overlap.
  EXPECT_EQ(RepadGlyphBits(out, out + 8, 4, 1, 9, 1), 2u);  // and back, cut to the narrower row
  EXPECT_EQ(out[8], 0xAB);
  EXPECT_EQ(RepadGlyphBits(source, out, 1, 3, 9, 2), 0u);  // unknown padding writes nothing
}

TEST(BitmapFormat, BitAndByteSwaps) {
  uint8_t b[] = {0x01, 0x80, 0xF0, 0x3C, 0x12};
  // Bits are mirrored within each byte: 0x12 is 00010010 and becomes 01001000, 0x48.
  InvertBitOrder(b, 5);
  EXPECT_EQ(std::vector<uint8_t>(b, b + 5), (std::vector<uint8_t>{0x80, 0x01, 0x0F, 0x3C, 0x48}));
  uint8_t two[] = {1, 2, 3, 4, 5};
  // A last byte without a partner stays put, as do the 5 and 6 after the four-byte unit below.
  SwapTwoByteUnits(two, 5);
  EXPECT_EQ(std::vector<uint8_t>(two, two + 5), (std::vector<uint8_t>{2, 1, 4, 3, 5}));
  uint8_t four[] = {1, 2, 3, 4, 5, 6};
  SwapFourByteUnits(four, 6);
  EXPECT_EQ(std::vector<uint8_t>(four, four + 6), (std::vector<uint8_t>{4, 3, 2, 1, 5, 6}));
}

}  // namespace

/*
 * Runs miPushPixels from a one-bit FramebufferBitmap into a counting Framebuffer and compares the
 * pixels hit with the bits that were set. SetBits gives the expected set, moved by the same origin
 * that the call gets. The recorded GetImage calls show which rows were read, and the recorded
 * drawing calls show how the spans were batched.
 */
#include "push_pixels.h"

#include <gtest/gtest.h>

#include "framebuffer.h"

namespace {

using PixelSet = std::set<std::pair<int, int>>;

PixelSet SetBits(const FramebufferBitmap& bitmap, int width, int height, int dx, int dy) {
  PixelSet s;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      if (bitmap.Get(x, y)) s.insert({x + dx, y + dy});
  return s;
}

TEST(PushPixels, RunsOfSetBitsBecomeSpansAtTheOrigin) {
  FramebufferBitmap bitmap(37, 9);
  // Column 36 is set in every row, so a run must also be closed at the right edge. Row 4 has its
  // first 20 bits set, so one run crosses the boundary between two 16-bit words.
  for (int y = 0; y < 9; ++y)
    for (int x = 0; x < 37; ++x) bitmap.Set(x, y, ((x * 7 + y * 3) % 5) < 2 || x == 36 || (y == 4 && x < 20));
  Framebuffer fb(60, 30);
  // Function 6 is xor, under which a pixel drawn twice would return to its old value; the hit
  // count below catches that.
  fb.gc()->alu = 6;
  miPushPixels(fb.gc(), bitmap.pixmap(), fb.drawable(), 37, 9, 5, 11);
  EXPECT_EQ(fb.Touched(), SetBits(bitmap, 37, 9, 5, 11));
  EXPECT_EQ(fb.MostHits(), 1);
  ASSERT_EQ(bitmap.getImageCalls.size(), 1u);
  const auto& call = bitmap.getImageCalls[0];
  EXPECT_EQ(call.format, 0);
  EXPECT_EQ(call.width, 37);
  EXPECT_EQ(call.height, 9);
}

TEST(PushPixels, OnlyTheBitsOfAPartialLastWordCount) {
  // 33 pixels: three words a row, of which the third holds one pixel; the fixture sets the padding bits.
  FramebufferBitmap bitmap(33, 2);
  bitmap.Set(32, 0);
  bitmap.Set(0, 1);
  Framebuffer fb(40, 4);
  miPushPixels(fb.gc(), bitmap.pixmap(), fb.drawable(), 33, 2, 0, 0);
  EXPECT_EQ(fb.Touched(), (PixelSet{{32, 0}, {0, 1}}));
}

TEST(PushPixels, ReadsTallBitmapsInBandsAndDrawsSpansInBatches) {
  FramebufferBitmap bitmap(64, 10000);
  // One bit a row makes one span a row, so the span total must equal the 10000 rows.
  for (int y = 0; y < 10000; ++y) bitmap.Set(y % 64, y);
  Framebuffer fb(64, 10000);
  miPushPixels(fb.gc(), bitmap.pixmap(), fb.drawable(), 64, 10000, 0, 0);
  ASSERT_EQ(bitmap.getImageCalls.size(), 5u);
  for (int i = 0; i < 5; ++i) {
    // Bands start at 0, 2047, 4094, 6141 and 8188, and the last holds the remaining 1812 rows.
    EXPECT_EQ(bitmap.getImageCalls[i].y, i * 2047);
    EXPECT_EQ(bitmap.getImageCalls[i].height, i < 4 ? 2047 : 10000 - 4 * 2047);
  }
  EXPECT_EQ(fb.Touched().size(), 10000u);
  int spans = 0;
  for (const auto& c : fb.calls) {
    EXPECT_LE(c.count, 128);
    spans += c.count;
  }
  EXPECT_EQ(spans, 10000);
}

TEST(PushPixels, TranslateFlagAndEmptySizes) {
  FramebufferBitmap bitmap(8, 8);
  bitmap.Set(3, 4);
  Framebuffer fb(16, 16, 40, 50);
  fb.SetTranslate(true);
  miPushPixels(fb.gc(), bitmap.pixmap(), fb.drawable(), 8, 8, 2, 1);
  // Bit (3, 4) plus origin (2, 1) gives (5, 5); the drawable's own place at (40, 50) must cancel
  // out.
  EXPECT_EQ(fb.Touched(), (PixelSet{{5, 5}}));
  fb.ResetCounts();
  miPushPixels(fb.gc(), bitmap.pixmap(), fb.drawable(), 0, 8, 2, 1);
  miPushPixels(fb.gc(), bitmap.pixmap(), fb.drawable(), 8, -1, 2, 1);
  EXPECT_TRUE(fb.calls.empty());
}

// A bitmap far larger than the destination: only the rows that land on it are read, only the columns
// that land on it scanned, and what lands is the bitmap's part there, moved or not.
TEST(PushPixels, OnlyWhatLandsOnTheDestinationIsReadAndScanned) {
  FramebufferBitmap bitmap(300, 600);
  for (int y = 0; y < 600; ++y)
    for (int x = 0; x < 300; ++x) bitmap.Set(x, y, (x * 5 + y * 3) % 7 < 3);
  for (bool translate : {false, true}) {
    Framebuffer fb(40, 30, translate ? 17 : 0, translate ? 23 : 0);
    fb.SetTranslate(translate);
    bitmap.getImageCalls.clear();
    // With this origin, bitmap columns 100 to 139 and rows 200 to 229 land on the 40 by 30
    // destination, hence the 30 rows expected below.
    miPushPixels(fb.gc(), bitmap.pixmap(), fb.drawable(), 300, 600, -100, -200);
    PixelSet expected;
    for (const auto& p : SetBits(bitmap, 300, 600, -100, -200))
      if (fb.Inside(p.first, p.second)) expected.insert(p);
    EXPECT_EQ(fb.Touched(), expected);
    EXPECT_EQ(fb.outside, 0);
    int rows = 0;
    for (const auto& call : bitmap.getImageCalls) {
      EXPECT_GE(call.y, 200);
      rows += call.height;
    }
    EXPECT_EQ(rows, 30);
  }
}

}  // namespace

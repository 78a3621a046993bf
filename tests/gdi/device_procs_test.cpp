// The cursor and size procedures of the GDI screen against real USER cursors under Wine: the planes of a
// made cursor read back through GetIconInfo, best sizes, cursor bounds and the screen saver's reset.
#include <windows.h>

#include <gtest/gtest.h>

#include <vector>

#include "cursor.h"
#include "device_procs.h"

namespace {

struct TestCursor {
  std::vector<uint8_t> source, mask;
  CursorShape shape{};
  CursorRecord record{};
  // width x height, rows padded to 16 bits, bits most significant first.
  TestCursor(int width, int height) {
    int rowBytes = ((width + 15) / 16) * 2;
    source.assign(static_cast<size_t>(rowBytes) * height, 0);
    mask.assign(source.size(), 0);
    shape.width = static_cast<uint16_t>(width);
    shape.height = static_cast<uint16_t>(height);
    shape.source = source.data();
    shape.mask = mask.data();
    shape.references = -1;
    record.shape = &shape;
    record.references = 1;
    rowBytes_ = rowBytes;
  }
  void Set(std::vector<uint8_t>& image, int x, int y) {
    image[static_cast<size_t>(y) * rowBytes_ + x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
  }
  int rowBytes_;
};

// The AND plane (rows 0-31) and the XOR plane (rows 32-63) of a monochrome cursor.
std::vector<uint8_t> CursorPlanes(HCURSOR cursor, int* width, int* height) {
  ICONINFO info{};
  if (!GetIconInfo(cursor, &info)) return {};
  BITMAP bm{};
  GetObject(info.hbmMask, sizeof bm, &bm);
  *width = bm.bmWidth;
  *height = bm.bmHeight;
  std::vector<uint8_t> bits(static_cast<size_t>(bm.bmWidthBytes) * bm.bmHeight);
  GetBitmapBits(info.hbmMask, static_cast<LONG>(bits.size()), bits.data());
  DeleteObject(info.hbmMask);
  if (info.hbmColor) DeleteObject(info.hbmColor);
  return bits;
}

bool Bit(const std::vector<uint8_t>& bits, int x, int y) { return (bits[y * 4 + x / 8] >> (7 - x % 8)) & 1; }

TEST(CursorProcs, ALargeBlackCursorIsCutToItsTopLeftAndShowsBlackAndWhite) {
  TestCursor c(64, 64);
  c.Set(c.source, 0, 0);  // source and mask: the foreground
  c.Set(c.mask, 0, 0);
  c.Set(c.mask, 1, 0);  // mask only: the background
  c.Set(c.source, 40, 40);
  c.Set(c.mask, 40, 40);  // outside the 32 x 32 part
  c.shape.xhot = 3;
  c.shape.yhot = 4;
  ScreenRecord screen{};
  ASSERT_EQ(sysMakeCursorImage(&screen, &c.record), 1);
  ASSERT_NE(c.record.devPrivate, nullptr);
  HCURSOR cursor = *static_cast<HCURSOR*>(c.record.devPrivate);
  int width = 0, height = 0;
  std::vector<uint8_t> planes = CursorPlanes(cursor, &width, &height);
  ASSERT_EQ(width, 32);
  ASSERT_EQ(height, 64);
  EXPECT_FALSE(Bit(planes, 0, 0));       // shown
  EXPECT_FALSE(Bit(planes, 0, 32 + 0));  // black foreground
  EXPECT_FALSE(Bit(planes, 1, 0));
  EXPECT_TRUE(Bit(planes, 1, 32 + 0));  // white background
  EXPECT_TRUE(Bit(planes, 2, 0));       // transparent where the mask is 0
  EXPECT_FALSE(Bit(planes, 2, 32));
  EXPECT_EQ(sysFreeCursorImage(&screen, &c.record), 1);
  EXPECT_EQ(c.record.devPrivate, nullptr);

  // A white foreground shows the source white.
  c.record.foreRed = c.record.foreGreen = c.record.foreBlue = 0xFFFF;
  ASSERT_EQ(sysMakeCursorImage(&screen, &c.record), 1);
  planes = CursorPlanes(*static_cast<HCURSOR*>(c.record.devPrivate), &width, &height);
  EXPECT_TRUE(Bit(planes, 0, 32));
  EXPECT_FALSE(Bit(planes, 1, 32));
  sysFreeCursorImage(&screen, &c.record);
}

TEST(CursorProcs, BestSizesBoundsAndScreenSaver) {
  const struct {
    int cls;
    int size;
  } cases[] = {{0, 32}, {1, 8}, {2, 8}};
  for (const auto& c : cases) {
    uint16_t width = 100, height = 100;
    sysQueryBestSize(c.cls, &width, &height, nullptr);
    EXPECT_EQ(width, c.size) << c.cls;
    EXPECT_EQ(height, c.size) << c.cls;
  }
  ScreenRecord screen{};
  screen.width = 640;
  screen.height = 480;
  RegionBox limits{-10, 20, 700, 100}, result{};
  sysCursorBounds(&screen, nullptr, &limits, &result);
  EXPECT_EQ(result.x1, 0);
  EXPECT_EQ(result.y1, 20);
  EXPECT_EQ(result.x2, 640);
  EXPECT_EQ(result.y2, 100);
}

// On blanks at once, Reset shows the screen again and counts as activity, Off shows it too; other kinds are
// not the saver's.
TEST(CursorProcs, ScreenSaverKinds) {
  ScreenRecord screen{};
  ScreenSaverLastActivity = 0;
  EXPECT_EQ(1, sysScreenSaverControl(&screen, kScreenSaverOn));
  EXPECT_TRUE(ScreenIsBlanked());
  EXPECT_EQ(1, sysScreenSaverControl(&screen, kScreenSaverReset));
  EXPECT_FALSE(ScreenIsBlanked());
  EXPECT_NE(0u, ScreenSaverLastActivity);
  uint32_t reset = ScreenSaverLastActivity;
  EXPECT_EQ(1, sysScreenSaverControl(&screen, kScreenSaverOn));
  EXPECT_EQ(1, sysScreenSaverControl(&screen, kScreenSaverOff));
  EXPECT_FALSE(ScreenIsBlanked());
  EXPECT_EQ(reset, ScreenSaverLastActivity) << "Off is no activity";
  EXPECT_EQ(0, sysScreenSaverControl(&screen, 3));
  EXPECT_FALSE(ScreenIsBlanked());
}

}  // namespace

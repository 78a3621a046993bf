// Brushes, pens and clip regions shared through the resource cache and drawn with by real GDI: sharing by
// value, pattern brushes from small and large tiles, two-colour tiles as stipples, and clip regions that
// are simplified or cannot be made at all.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "dc_record.h"
#include "gc_ops.h"
#include "gdi_fixture.h"
#include "gdi_objects.h"
#include "images.h"
#include "pixmaps.h"
#include "region.h"
#include "resource_cache.h"
#include "screen.h"
#include "window_paint.h"

namespace {

// A fresh one-screen server for each test. The spy is declared before the screen, so it is built
// first and outlives the screen's teardown.
class Objects : public ::testing::Test {
 protected:
  PlatformSpy spy;
  std::unique_ptr<TestScreen> screen;
  ScreenRecord* s = nullptr;
  PixmapRecord* target = nullptr;

  void SetUp() override {
    screen = std::make_unique<TestScreen>(1);
    s = screen->screen();
    ASSERT_NE(s, nullptr);
    target = screen->NewPixmap(32, 32);
  }

  // Paints the target through GDI with whatever the record holds.
  DcRecord* Selected() {
    // This record is shared, and selections stay in it after a test step. That is why the tests
    // deselect their brushes and regions before releasing them.
    DcRecord* dc = SharedMemoryDc;
    sysSelectPixmap(dc, target);
    sysSetViewportOrg(dc, 0, 0);
    return dc;
  }

  void SetPixels(PixmapRecord* p, const std::vector<uint32_t>& pixels) { WritePixmap(p, pixels); }
};

TEST_F(Objects, SolidBrushesAndPensAreSharedByValue) {
  SysBrush* a = sysGetSolidBrush(0x123456);
  SysBrush* b = sysGetSolidBrush(0x123456);
  EXPECT_EQ(a, b);
  // One use for each of the two gets; both callers owe a release.
  EXPECT_EQ(a->node.useCount, 2);
  EXPECT_EQ(a->node.handle, nullptr);  // made only when selected
  DcRecord* dc = Selected();
  sysSelectBrush(dc, a, nullptr, nullptr);
  EXPECT_NE(a->node.handle, nullptr);
  // A selection counts as kSelectedUse on top of the callers' own uses, so the two kinds can be
  // told apart in one counter.
  EXPECT_EQ(a->node.useCount, 2 + kSelectedUse);
  PatBlt(dc->hdc, 0, 0, 32, 32, PATCOPY);
  // Selecting null hands back the brush that was selected and takes its kSelectedUse away again.
  EXPECT_EQ(sysSelectBrush(dc, nullptr, nullptr, nullptr), a);
  EXPECT_EQ(a->node.useCount, 2);
  // Index 100 is x 4 in row 3 (3 * 32 + 4), a pixel inside the filled area.
  EXPECT_EQ(ReadPixmap(target)[100], 0x123456u);
  sysReleaseBrush(a);
  sysReleaseBrush(b);

  SysPen* p = sysGetPen(PS_SOLID, 1, 0xff);
  EXPECT_EQ(sysGetPen(PS_SOLID, 1, 0xff), p);
  EXPECT_NE(sysGetPen(PS_SOLID, 2, 0xff), p);
  // The pen of width 2 is a separate object, so only the two gets of width 1 count here.
  EXPECT_EQ(p->node.useCount, 2);
}

TEST_F(Objects, ReleasedSolidBrushIsMadeAgainAtItsNextSelection) {
  SysBrush* a = sysGetSolidBrush(0x00ff00);
  DcRecord* dc = Selected();
  sysSelectBrush(dc, a, nullptr, nullptr);
  // The brush is deselected first, so that its handle is no longer in use by the device context
  // when it is released.
  sysSelectBrush(dc, nullptr, nullptr, nullptr);
  // Taken while the handle exists, so that the difference below is exactly what releasing it gives
  // back.
  int32_t total = ResourceCache.total;
  ASSERT_TRUE(ReleaseSolidBrush(&a->node));
  EXPECT_EQ(a->node.handle, nullptr);
  EXPECT_EQ(ResourceCache.total, total - BrushCost(GdiState.bitsPerPixel));
  // The record outlived its handle, so selecting it again has to make a new one with the same
  // colour.
  sysSelectBrush(dc, a, nullptr, nullptr);
  PatBlt(dc->hdc, 0, 0, 32, 32, PATCOPY);
  sysSelectBrush(dc, nullptr, nullptr, nullptr);
  EXPECT_EQ(ReadPixmap(target)[0], 0x00ff00u);
  sysReleaseBrush(a);
}

TEST_F(Objects, PatternBrushesFromSmallAndLargeTiles) {
  for (int size : {2, 16}) {
    PixmapRecord* tile = screen->NewPixmap(size, size);
    std::vector<uint32_t> pixels(size * size);
    // A checkerboard: for size 2 the four pixels are 0xffff00, 0x0000ff, 0x0000ff, 0xffff00.
    // Neighbours differ, so a tile shifted by one pixel would be noticed.
    for (int i = 0; i < size * size; ++i) pixels[i] = ((i % size) + (i / size)) % 2 ? 0x0000ff : 0xffff00;
    SetPixels(tile, pixels);
    SysBrush* brush = sysCreatePatternBrush(&target->drawable, nullptr, tile);
    ASSERT_NE(brush, nullptr) << size;
    EXPECT_EQ(brush->node.type, kCachePatBrush);
    EXPECT_EQ(sysCreatePatternBrush(&target->drawable, nullptr, tile), brush);  // found on the tile's ring
    DcRecord* dc = Selected();
    sysSelectBrush(dc, brush, nullptr, &target->drawable);
    PatBlt(dc->hdc, 0, 0, 32, 32, PATCOPY);
    sysSelectBrush(dc, nullptr, nullptr, nullptr);
    std::vector<uint32_t> drawn = ReadPixmap(target);
    for (int y = 0; y < 32; ++y) {
      for (int x = 0; x < 32; ++x) {
        // The tile repeats from the origin. For size 2, the target's x 5, y 3 must show the tile's
        // x 1, y 1, which is pixels[3].
        ASSERT_EQ(drawn[y * 32 + x], pixels[(y % size) * size + x % size]) << size << ": " << x << "," << y;
      }
    }
    // Two releases, because the second call to sysCreatePatternBrush returned the same brush with
    // another use.
    sysReleaseBrush(brush);
    sysReleaseBrush(brush);
    // Drawing on the tile forgets its brushes.
    ForgetTileState(&PixmapNodeOf(tile)->node);
    SysBrush* fresh = sysCreatePatternBrush(&target->drawable, nullptr, tile);
    EXPECT_NE(fresh, brush);
    sysReleaseBrush(fresh);
  }
}

TEST_F(Objects, TwoColourTileBecomesAStippleBrushInCustomMode) {
  ApplyModeFromIni(spy, 2, {2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2});
  PixmapRecord* tile = screen->NewPixmap(4, 4);
  std::vector<uint32_t> two(16);
  // Every third pixel, starting with the very first, gets 0x445566; the expected foreground below
  // depends on that order.
  for (int i = 0; i < 16; ++i) two[i] = i % 3 ? 0x112233 : 0x445566;
  SetPixels(tile, two);
  SysBrush* brush = sysCreatePatternBrush(&target->drawable, nullptr, tile);
  ASSERT_NE(brush, nullptr);
  EXPECT_EQ(brush->depth, 1);
  EXPECT_EQ(brush->foreground, 0x445566u);  // the first colour met
  EXPECT_EQ(brush->background, 0x112233u);
  DcRecord* dc = Selected();
  sysSelectBrush(dc, brush, nullptr, &target->drawable);
  PatBlt(dc->hdc, 0, 0, 32, 32, PATCOPY);
  sysSelectBrush(dc, nullptr, nullptr, nullptr);
  std::vector<uint32_t> drawn = ReadPixmap(target);
  // Pixel 37 of the target is x 5, y 1, so it repeats tile pixel 4 + 1 = 5; 5 % 3 is 2, which
  // gives 0x112233.
  for (int i = 0; i < 32 * 32; ++i) ASSERT_EQ(drawn[i], two[(i / 32 % 4) * 4 + i % 4]) << i;
  sysReleaseBrush(brush);

  PixmapRecord* three = screen->NewPixmap(4, 4);
  std::vector<uint32_t> colours(16);
  // The colours are 0, 0x404040 and 0x808080, one more than a depth of 1 can tell apart, so the
  // brush must keep the screen's depth.
  for (int i = 0; i < 16; ++i) colours[i] = static_cast<uint32_t>(i % 3) * 0x404040;
  SetPixels(three, colours);
  SysBrush* colour = sysCreatePatternBrush(&target->drawable, nullptr, three);
  ASSERT_NE(colour, nullptr);
  EXPECT_EQ(colour->depth, s->rootDepth);
  sysReleaseBrush(colour);
}

TEST_F(Objects, RegionsAreSharedAndTheLastDeselectionAnswersNull) {
  RegionBox box{2, 2, 10, 10};
  BoxRegion* region = NewRegion(&box, 1);
  DcRecord* dc = Selected();
  SysRgn* a = sysGetRgn(dc, region);
  EXPECT_EQ(sysGetRgn(dc, region), a);
  // Gives back one of the two uses taken above; the other keeps the region alive until it is
  // selected.
  sysReleaseRgn(a);
  // Null here means that no region was selected before, unlike the null at the end of the test.
  EXPECT_EQ(sysSelectRgn(dc, a), nullptr);
  EXPECT_NE(a->node.handle, nullptr);
  sysReleaseRgn(a);  // only the selection holds it now
  // This deselection drops the last use, so there is no longer an object to hand back and the
  // answer is null instead of a.
  EXPECT_EQ(sysSelectRgn(dc, nullptr), nullptr);
  DisposeRegion(region);
}

// Boxes 1 pixel wide on every other column: n boxes in one band.
BoxRegion* Comb(int n, int top, int bottom, int reach = 0) {
  std::vector<WireRectangle> r;
  // The empty column after each box keeps neighbours from merging, so n rectangles stay n boxes.
  for (int i = 0; i < n; ++i) r.push_back({static_cast<int16_t>(2 * i), static_cast<int16_t>(top), 1, static_cast<uint16_t>(bottom - top)});
  BoxRegion* comb = RectanglesToRegion(static_cast<int>(r.size()), r.data(), 0);
  // A non-zero reach adds a box at that x and stretches the extents: Comb(600, 0, 32, 40000) has
  // 601 boxes and ends at x 40001. It goes in as a RegionBox because 40000 does not fit the
  // int16_t x of a WireRectangle.
  if (reach) {
    RegionBox distant{reach, top, reach + 1, bottom};
    BoxRegion* box = NewRegion(&distant, 1);
    UnionRegions(comb, comb, box);
    DisposeRegion(box);
  }
  return comb;
}

TEST_F(Objects, TooComplexRegionIsSimplifiedToTheLimit) {
  SetResourceCacheLevel(1);  // 512 boxes
  BoxRegion* region = Comb(600, 0, 4);
  ASSERT_EQ(RegionBoxCount(region), 600);
  // Passed by pointer and used both ways: it goes in as the most boxes allowed and comes back
  // lowered when the region had to be simplified.
  int limit = 512;
  HRGN made = sysMakeRgn(nullptr, region, 600, &limit);
  ASSERT_NE(made, nullptr);
  EXPECT_LT(limit, 512);
  EXPECT_TRUE(spy.Logged("failed to create region, reducing complexity to 512 rects"));
  // The first call, without a buffer, only answers the size needed; the second fills the buffer.
  DWORD size = GetRegionData(made, 0, nullptr);
  std::vector<char> data(size);
  GetRegionData(made, size, reinterpret_cast<RGNDATA*>(data.data()));
  // Counts the rectangles GDI really holds, independently of what limit reports.
  EXPECT_LE(reinterpret_cast<RGNDATA*>(data.data())->rdh.nCount, 512u);
  DeleteObject(made);
  // Set again because the call above lowered it. The 100 boxes below fit, so this time it must
  // come back unchanged.
  limit = 512;
  BoxRegion* simple = Comb(100, 0, 4);
  made = sysMakeRgn(nullptr, simple, 100, &limit);
  EXPECT_EQ(limit, 512);
  DeleteObject(made);
  DisposeRegion(region);
  DisposeRegion(simple);
}

TEST_F(Objects, ClipThatCannotBeMadeDrawsNothing) {
  SetResourceCacheLevel(1);
  // Too many boxes, and one so far right that no bitmap can simplify it.
  BoxRegion* region = Comb(600, 0, 32, 40000);
  DcRecord* dc = Selected();
  // Starts from black, so that every pixel the white fill lets through shows up.
  PatBlt(dc->hdc, 0, 0, 32, 32, BLACKNESS);
  SysRgn* item = sysGetRgn(dc, region);
  // The selection is where making the region fails, but it must still leave a clip behind. With no
  // clip the whole target would turn white, and with the real one its even columns would.
  sysSelectRgn(dc, item);
  EXPECT_TRUE(spy.Logged("failed to create region"));

  SysBrush* white = sysGetSolidBrush(0xffffff);
  sysSelectBrush(dc, white, nullptr, nullptr);
  PatBlt(dc->hdc, 0, 0, 32, 32, PATCOPY);
  sysSelectBrush(dc, nullptr, nullptr, nullptr);
  // The empty clip is removed from the shared record before the item is released, so that it
  // cannot affect later drawing.
  sysSelectRgn(dc, nullptr);
  sysReleaseBrush(white);
  sysReleaseRgn(item);
  EXPECT_EQ(ReadPixmap(target), std::vector<uint32_t>(32 * 32, 0));
  DisposeRegion(region);
}

TEST_F(Objects, ClipMaskBecomesARegionAndStaysUntouched) {
  PixmapRecord* mask = screen->NewPixmap(40, 8, 1);
  // A row of 40 bits takes 5 bytes and is padded to 6, so 8 rows need 48 bytes. The leftmost pixel
  // is the highest bit of a byte.
  std::vector<uint8_t> bits(2 * 3 * 8, 0);
  for (int y = 2; y < 6; ++y) bits[y * 6] = 0xf0;  // x 0..3, rows 2..5
  bits[7 * 6 + 4] = 0x01;                           // x 39, row 7
  SetPixmapBits(mask, 40, 8, 1, kZPixmap, bits.data());
  BoxRegion* region = ClipMaskToRegion(mask);
  ASSERT_NE(region, nullptr);
  // The four equal rows merge into one box, and the single pixel makes the second.
  ASSERT_EQ(RegionBoxCount(region), 2);
  const RegionBox* b = RegionBoxes(region);
  EXPECT_EQ(b[0].x1, 0);
  EXPECT_EQ(b[0].y1, 2);
  EXPECT_EQ(b[0].x2, 4);
  EXPECT_EQ(b[0].y2, 6);
  EXPECT_EQ(b[1].x1, 39);
  EXPECT_EQ(b[1].y1, 7);
  DisposeRegion(region);

  // A mask needing more boxes than allowed is coarsened, but on a copy.
  std::vector<uint8_t> comb(2 * 3 * 8, 0);
  for (int y = 0; y < 8; ++y) {
    // Each row has 20 separate pixels, and alternate rows are shifted by one so that rows cannot
    // merge: 160 boxes against the 10 allowed. The padding byte stays 0, which the comparison at
    // the end relies on.
    for (int i = 0; i < 5; ++i) comb[y * 6 + i] = y % 2 ? 0xaa : 0x55;
  }
  SetPixmapBits(mask, 40, 8, 1, kZPixmap, comb.data());
  BoxRegion* coarse = PixmapToRegion(mask, 10);
  ASSERT_NE(coarse, nullptr);
  EXPECT_LE(RegionBoxCount(coarse), 10);
  DisposeRegion(coarse);
  std::vector<uint8_t> after(comb.size());
  // Reads the mask back in the layout it was written in, so a plain comparison shows whether the
  // coarsening touched it.
  sysGetPixmapBits(mask, 40, 8, 1, kZPixmap, 1, after.data());
  EXPECT_EQ(after, comb);
}

}  // namespace

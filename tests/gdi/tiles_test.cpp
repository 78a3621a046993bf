// Tiles and stipples drawn by blits through the GC's fill operations, compared pixel by pixel with the
// tile laid on the GC's pattern grid; and the enlargement of tiles.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "gc_ops.h"
#include "gdi_fixture.h"
#include "images.h"
#include "pixmaps.h"
#include "screen.h"

namespace {

// Each test fills a pixmap through the GC's operations, reads it back and compares it with a
// pattern worked out in plain arithmetic, or checks the tile enlarger directly. Start makes the
// screen, target and GC that the other helpers rely on, so it has to run first. For tiles, UseTile
// then puts a tile and its origin in the GC and validates it, and ExpectTiled recomputes the whole
// target. Pixels outside the filled areas are compared too, so a fill that spills over also fails.
constexpr int kW = 64, kH = 40;

// The + 1 keeps pixel (0, 0) at 0x102030 instead of 0, the colour the tests expect outside the
// fill, so a missed pixel cannot pass for a drawn one.
uint32_t TilePixel(int x, int y) { return static_cast<uint32_t>(0x102030 * (x + 1) + 0x050301 * y) & 0xffffff; }

class Tiles : public ::testing::Test {
 protected:
  PlatformSpy spy;
  std::unique_ptr<TestScreen> screen;
  PixmapRecord* target = nullptr;
  GCRecord* gc = nullptr;

  // Replaces the screen, so pixmaps and GCs from an earlier call must not be used afterwards.
  void Start(int mode, const std::vector<int>& operations = {}) {
    screen = std::make_unique<TestScreen>(mode);
    ApplyModeFromIni(spy, mode, operations);
    ASSERT_NE(screen->screen(), nullptr);
    target = screen->NewPixmap(kW, kH);
    gc = screen->NewGC();
  }

  PixmapRecord* Tile(int w, int h) {
    PixmapRecord* tile = screen->NewPixmap(w, h);
    std::vector<uint32_t> pixels(w * h);
    for (int i = 0; i < w * h; ++i) pixels[i] = TilePixel(i % w, i / w);
    WritePixmap(tile, pixels);
    return tile;
  }

  void UseTile(PixmapRecord* tile, int orgX, int orgY) {
    gc->fillStyle = 1;
    gc->tileIsPixel = 0;
    gc->tile.pixmap = tile;
    gc->patOrgX = static_cast<int16_t>(orgX);
    gc->patOrgY = static_cast<int16_t>(orgY);
    // These bits name the fields just written; they have to be set before Validate, which brings
    // the GC's drawing state up to date.
    gc->stateChanges |= kGCFillStyle | kGCTile | kGCTileStipXOrigin | kGCTileStipYOrigin;
    screen->Validate(gc, &target->drawable);
  }

  void ExpectTiled(const std::vector<uint32_t>& drawn, int tw, int th, int orgX, int orgY,
                   const std::vector<WireRectangle>& areas, uint32_t outside) {
    for (int y = 0; y < kH; ++y) {
      for (int x = 0; x < kW; ++x) {
        bool in = false;
        for (const WireRectangle& r : areas) in |= x >= r.x && x < r.x + r.width && y >= r.y && y < r.y + r.height;
        // C++ remainders keep the sign, so tw is added before the second %. With orgX 2 and tw 3,
        // x = 0 gives -2, then 1: tile column 1.
        int tx = ((x - orgX) % tw + tw) % tw, ty = ((y - orgY) % th + th) % th;
        uint32_t expected = in ? TilePixel(tx, ty) : outside;
        ASSERT_EQ(drawn[y * kW + x], expected) << x << "," << y;
      }
    }
  }
};

TEST_F(Tiles, ExpansionSizes) {
  Start(1);
  PixmapRecord* small = Tile(3, 3);
  PixmapRecord* expanded = sysExpandTile(small, 100, 10);
  ASSERT_NE(expanded, small);
  // 192 is 3 doubled six times and 48 is 3 doubled four times; both stay multiples of 3, so the
  // enlarged tile still repeats without a seam.
  EXPECT_EQ(expanded->drawable.width, 192);
  EXPECT_EQ(expanded->drawable.height, 48);
  std::vector<uint32_t> pixels = ReadPixmap(expanded);
  for (int i = 0; i < 192 * 48; i += 7) ASSERT_EQ(pixels[i], TilePixel(i % 192 % 3, i / 192 % 3)) << i;
  // An enlarged tile is a new pixmap for the caller to destroy. The calls below return their
  // argument, where destroying the result would destroy the tile itself.
  sysDestroyPixmap(expanded);
  EXPECT_EQ(sysExpandTile(small, 10, 10), small);  // a small area
  PixmapRecord* big = screen->NewPixmap(128, 128);
  EXPECT_EQ(sysExpandTile(big, 1000, 1000), big);  // 16384 pixels already
}

TEST_F(Tiles, RectanglesAndSpansOnThePatternGridInEveryMode) {
  // 3 x 5 is drawn by blits; 4 x 2 and 8 x 8 repeat every 8 pixels and become pattern brushes.
  const int sizes[][2] = {{3, 5}, {4, 2}, {8, 8}};
  for (int mode : {0, 1, 2}) {
    for (const auto& size : sizes) {
      SCOPED_TRACE(testing::Message() << "mode " << mode << " tile " << size[0] << "x" << size[1]);
      Start(mode, std::vector<int>(12, mode));
      int tw = size[0], th = size[1];
      PixmapRecord* tile = Tile(tw, th);
      const int orgX = 2, orgY = 7;
      WritePixmap(target, std::vector<uint32_t>(kW * kH, 0));
      UseTile(tile, orgX, orgY);
      bool brushable = mode != 0 && tw != 3;
      EXPECT_EQ(GcState(gc)->brush != nullptr, brushable);
      std::vector<WireRectangle> r = {{1, 1, 50, 20}, {30, 25, 33, 14}};
      // The fill works on its own copy, so the areas checked afterwards are the ones asked for
      // even if it alters its argument.
      std::vector<WireRectangle> copy = r;
      gc->ops->PolyFillRectangle(&target->drawable, gc, 2, copy.data());
      ExpectTiled(ReadPixmap(target), tw, th, orgX, orgY, r, 0);

      WritePixmap(target, std::vector<uint32_t>(kW * kH, 0));
      screen->Validate(gc, &target->drawable);
      // Three equal spans on consecutive rows form one 20 x 3 block; the fourth differs in start
      // and width.
      WirePoint starts[4] = {{5, 10}, {5, 11}, {5, 12}, {9, 13}};
      uint32_t widths[4] = {20, 20, 20, 40};
      gc->ops->FillSpans(&target->drawable, gc, 4, starts, widths, 1);
      ExpectTiled(ReadPixmap(target), tw, th, orgX, orgY, {{5, 10, 20, 3}, {9, 13, 40, 1}}, 0);
      screen->FreeGC(gc);
      // Start would build the next screen before the assignment released this one, so it is
      // released here first.
      screen.reset();
    }
  }
}

TEST_F(Tiles, StippledFillsOnlyWhereTheStippleIsSet) {
  Start(1);
  // 5 x 3 is drawn by blits; 4 x 2 repeats every 8 pixels, so the opaque stipple becomes a pattern brush.
  struct Shape {
    int w, h;
    std::vector<uint8_t> bits;  // rows of 2 bytes
  };
  // The high bit is the leftmost pixel: 0x88 sets columns 0 and 4 of five, 0x90 sets columns 0 and
  // 3 of four.
  const Shape shapes[] = {{5, 3, {0x88, 0, 0, 0, 0x20, 0}}, {4, 2, {0x90, 0, 0x60, 0}}};
  for (const Shape& shape : shapes) {
    PixmapRecord* stipple = screen->NewPixmap(shape.w, shape.h, 1);
    SetPixmapBits(stipple, shape.w, shape.h, 1, kZPixmap, shape.bits.data());
    auto set = [&](int x, int y) { return (shape.bits[2 * y] >> (7 - x)) & 1; };
    for (int fill : {2, 3}) {
      SCOPED_TRACE(testing::Message() << shape.w << "x" << shape.h << " fill " << fill);
      WritePixmap(target, std::vector<uint32_t>(kW * kH, 0x101010));
      gc->fillStyle = static_cast<uint32_t>(fill);
      gc->stipple = stipple;
      gc->fgPixel = 0x0000ff;
      gc->bgPixel = 0x00ff00;
      gc->patOrgX = 1;
      gc->patOrgY = 0;
      gc->stateChanges |= kGCFillStyle | kGCStipple | kGCForeground | kGCBackground | kGCTileStipXOrigin;
      screen->Validate(gc, &target->drawable);
      WireRectangle r{0, 0, 40, 30};
      gc->ops->PolyFillRectangle(&target->drawable, gc, 1, &r);
      std::vector<uint32_t> drawn = ReadPixmap(target);
      for (int y = 0; y < kH; ++y) {
        for (int x = 0; x < kW; ++x) {
          uint32_t expected = 0x101010;
          int sx = ((x - 1) % shape.w + shape.w) % shape.w, sy = y % shape.h;
          // Fill 2 leaves the pixels under clear bits as they were; fill 3 paints them with
          // bgPixel.
          if (x < 40 && y < 30) expected = set(sx, sy) ? 0x0000ff : (fill == 3 ? 0x00ff00 : 0x101010);
          ASSERT_EQ(drawn[y * kW + x], expected) << x << "," << y;
        }
      }
    }
  }
}

}  // namespace

// Images and copies with a window at one end, on a real Windows window: GetImage of a window's inside,
// PutImage onto it, and CopyArea from it answering the parts a child covers as exposures.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "gc_ops.h"
#include "gdi_fixture.h"
#include "images.h"
#include "paint_fixture.h"
#include "pixmaps.h"
#include "region.h"
#include "window_paint.h"

namespace {

constexpr uint32_t kRed = 0x0000ff, kBlue = 0xff0000;

class WindowImages : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!screen.screen() || screen.screen()->rootDepth != 24) GTEST_SKIP() << "needs a 24-bit display";
    host = std::make_unique<HostWindowFixture>(screen.screen(), 160, 120);
    window = host->AddChild(host->root(), 10, 20, 100, 80, 0, kRed);
    RegionBox all{0, 0, 160, 120};
    BoxRegion* everything = NewRegion(&all, 1);
    sysPaintWindow(window, everything, 0);
    DisposeRegion(everything);
    gc = screen.NewGC();
  }
  void TearDown() override {
    if (gc) screen.FreeGC(gc);
    host.reset();
  }

  PlatformSpy spy;
  TestScreen screen;
  std::unique_ptr<HostWindowFixture> host;
  WindowRecord* window = nullptr;
  GCRecord* gc = nullptr;
};

TEST_F(WindowImages, PutImageOntoAWindowAndGetImageBack) {
  const int w = 7, h = 3;
  uint32_t row = PaddedScanlineBytes(w, 24);
  std::vector<uint8_t> image(row * h);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      uint32_t v = static_cast<uint32_t>(0x204060 + x * 0x010000 + y * 0x000100);
      image[row * y + 3 * x] = static_cast<uint8_t>(v >> 16);
      image[row * y + 3 * x + 1] = static_cast<uint8_t>(v >> 8);
      image[row * y + 3 * x + 2] = static_cast<uint8_t>(v);
    }
  }
  screen.Validate(gc, &window->drawable);
  gc->ops->PutImage(&window->drawable, gc, 24, 5, 6, w, h, 0, kZPixmap, image.data());
  std::vector<uint32_t> shown = host->Read();
  EXPECT_EQ(shown[(20 + 6) * 160 + 10 + 5], 0x204060u);
  EXPECT_EQ(shown[(20 + 8) * 160 + 10 + 11], 0x204060u + 6 * 0x010000 + 2 * 0x000100);
  EXPECT_EQ(shown[(20 + 5) * 160 + 10 + 5], kRed);

  std::vector<uint8_t> back(row * h);
  screen.screen()->GetImage(&window->drawable, 5, 6, w, h, kZPixmap, 0xffffffff, back.data());
  EXPECT_EQ(back, image);
  // Red is the pixel's low byte: ZPixmap's last byte of the pixel.
  std::vector<uint8_t> corner(PaddedScanlineBytes(1, 24));
  screen.screen()->GetImage(&window->drawable, 0, 0, 1, 1, kZPixmap, 0xffffffff, corner.data());
  EXPECT_EQ(corner[0], 0);
  EXPECT_EQ(corner[2], 0xff);
}

TEST_F(WindowImages, CopyAreaFromAWindowExposesWhatAChildCovers) {
  WindowRecord* child = host->AddChild(window, 40, 0, 20, 80, 0, kBlue);
  sysPaintWindow(child, &child->clipList, 0);
  PixmapRecord* pixmap = screen.NewPixmap(60, 10);
  WritePixmap(pixmap, std::vector<uint32_t>(600, 0x111111));
  screen.Validate(gc, &pixmap->drawable);
  BoxRegion* exposed = gc->ops->CopyArea(&window->drawable, &pixmap->drawable, gc, 20, 5, 60, 10, 0, 0);
  std::vector<uint32_t> copied = ReadPixmap(pixmap);
  EXPECT_EQ(copied[0], kRed);
  EXPECT_EQ(copied[5 * 60 + 19], kRed);
  EXPECT_EQ(copied[5 * 60 + 25], 0x111111u);  // under the child: not the window's to give
  EXPECT_EQ(copied[5 * 60 + 45], kRed);
  ASSERT_NE(exposed, nullptr);
  EXPECT_EQ(RegionBoxCount(exposed), 1);
  EXPECT_EQ(exposed->extents.x1, 20);
  EXPECT_EQ(exposed->extents.x2, 40);
  EXPECT_EQ(exposed->extents.y1, 0);
  EXPECT_EQ(exposed->extents.y2, 10);
  DisposeRegion(exposed);
}

}  // namespace

namespace {

// The root's weave as the window tree makes it: a 4 x 4 tile written by PutImage of a bitmap, then the
// window's background pattern brush.
TEST_F(WindowImages, PutImageTileBecomesTheWindowsBackgroundPattern) {
  ApplyModeFromIni(spy, 2, std::vector<int>(12, 2));  // two-colour tiles become stipple brushes
  PixmapRecord* tile = screen.NewPixmap(4, 4);
  gc->fgPixel = 0xffffff;
  gc->bgPixel = 0;
  gc->stateChanges |= kGCForeground | kGCBackground;
  screen.Validate(gc, &tile->drawable);
  const uint8_t rows[4] = {0x11, 0x44, 0x22, 0x88};
  uint8_t image[8] = {};
  for (int r = 0; r < 4; ++r) image[2 * r] = rows[r];
  gc->ops->PutImage(&tile->drawable, gc, 1, 0, 0, 4, 4, 0, kXYBitmap, image);
  std::vector<uint32_t> pixels = ReadPixmap(tile);
  for (int i = 0; i < 16; ++i) {
    bool set = (rows[i / 4] >> (7 - i % 4)) & 1;
    ASSERT_EQ(pixels[i], set ? 0xffffffu : 0u) << i;
  }
  window->background.pixmap = tile;
  ++tile->references;
  window->flags = (window->flags & ~kWindowBackgroundStateMask) | kBackgroundPixmap;
  sysChangeWindowAttributes(window, kCWBackPixmap);
  sysPaintWindow(window, &window->clipList, 0);
  std::vector<uint32_t> shown = host->Read();
  for (int y = 20; y < 100; ++y) {
    for (int x = 10; x < 110; ++x) {
      int tx = (x - 10) % 4, ty = (y - 20) % 4;
      bool set = (rows[ty] >> (7 - tx)) & 1;
      ASSERT_EQ(shown[y * 160 + x], set ? 0xffffffu : 0u) << x << "," << y;
    }
  }
  window->flags = (window->flags & ~kWindowBackgroundStateMask) | kBackgroundPixel;
  sysDestroyPixmap(tile);
}

}  // namespace

namespace {

// Backing store's copies: saving takes the region in pixmap coordinates and reads the window at the boxes
// plus the origin (the window's place on the screen); restoring takes screen boxes and reads the pixmap
// at the boxes minus the origin.
BoxRegion* TwoBoxes(const RegionBox& a, const RegionBox& b) {
  BoxRegion* region = NewRegion(&a, 1);
  BoxRegion* other = NewRegion(&b, 1);
  UnionRegions(region, region, other);
  DisposeRegion(other);
  return region;
}

TEST_F(WindowImages, SavedAreasComeBackAfterTheWindowIsPaintedOver) {
  PixmapRecord* backing = screen.NewPixmap(100, 80);
  WritePixmap(backing, std::vector<uint32_t>(8000, 0x333333));
  BoxRegion* inPixmap = TwoBoxes({10, 10, 30, 20}, {50, 30, 60, 70});
  sysSaveAreas(backing, inPixmap, 10, 20, window);
  std::vector<uint32_t> saved = ReadPixmap(backing);
  EXPECT_EQ(saved[10 * 100 + 10], kRed);
  EXPECT_EQ(saved[69 * 100 + 59], kRed);
  EXPECT_EQ(saved[0], 0x333333u);  // outside the region
  // Mark the saved copy so that the restore is seen.
  for (uint32_t& p : saved) p = p == kRed ? kBlue : p;
  WritePixmap(backing, saved);
  BoxRegion* onScreen = TwoBoxes({20, 30, 40, 40}, {60, 50, 70, 90});
  sysRestoreAreas(backing, onScreen, 10, 20, window);
  std::vector<uint32_t> shown = host->Read();
  EXPECT_EQ(shown[30 * 160 + 20], kBlue);
  EXPECT_EQ(shown[89 * 160 + 69], kBlue);
  EXPECT_EQ(shown[45 * 160 + 50], kRed);  // outside the region
  DisposeRegion(inPixmap);
  DisposeRegion(onScreen);
}

}  // namespace

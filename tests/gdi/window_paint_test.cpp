// Window backgrounds, borders, paint exposures, CopyWindow and covered-window tracking on a real Windows
// window: what is painted is read back from the window's pixels.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "backing_store.h"
#include "dc_record.h"
#include "gc_ops.h"
#include "gdi_fixture.h"
#include "gdi_state.h"
#include "paint_fixture.h"
#include "window_paint.h"

namespace {

// These tests paint, move or track windows inside one host window, then compare its pixels, the
// regions handed back or the window flags. Regions are in host coordinates and boxes exclude their
// right and bottom edges. Windows are laid out by AddChild without being painted, so black marks
// places that no paint call reached. Changes made directly to a window's fields are followed by
// sysChangeWindowAttributes or Relayout before painting or copying. Global options and hooks are
// saved and put back, because later tests share them.
constexpr uint32_t kRed = 0x0000ff, kGreen = 0x00ff00, kBlue = 0xff0000, kBlack = 0;

class WindowPaintTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Colours are compared as exact 24-bit values with red in the low byte. Skipping leaves host
    // null, and the test body does not run.
    if (!screen.screen() || screen.screen()->rootDepth != 24) GTEST_SKIP() << "needs a 24-bit display";
    host = std::make_unique<HostWindowFixture>(screen.screen(), 160, 120);
  }
  PlatformSpy spy;
  TestScreen screen;
  // Declared last so that it is destroyed first, while the screen it was built on still exists.
  std::unique_ptr<HostWindowFixture> host;
};

TEST_F(WindowPaintTest, PixelBackgroundPaintsExactlyTheRegion) {
  WindowRecord* w = host->AddChild(host->root(), 10, 10, 100, 80, 0, kRed);
  OwnedRegion one({{20, 20, 50, 40}});
  sysPaintWindow(w, one.region, 0);
  OwnedRegion two({{60, 20, 70, 30}, {80, 50, 90, 60}});
  sysPaintWindow(w, two.region, 0);
  auto px = host->Read();
  EXPECT_TRUE(BoxHas(px, 160, {20, 20, 50, 40}, kRed));
  EXPECT_TRUE(BoxHas(px, 160, {60, 20, 70, 30}, kRed));
  EXPECT_TRUE(BoxHas(px, 160, {80, 50, 90, 60}, kRed));
  // Between the two boxes of the second region nothing is painted.
  EXPECT_TRUE(BoxHas(px, 160, {70, 20, 80, 60}, kBlack));
  // This strip lies inside the window but left of the regions, so filling the whole window would
  // fail here.
  EXPECT_TRUE(BoxHas(px, 160, {10, 10, 20, 90}, kBlack));
}

TEST_F(WindowPaintTest, BorderPaintsWithTheBorderPixel) {
  WindowRecord* w = host->AddChild(host->root(), 20, 20, 40, 30, 5, kRed);
  w->border.pixel = kBlue;
  sysChangeWindowAttributes(w, kCWBorderPixel);
  BoxRegion border;
  InitRegion(&border, nullptr, 1);
  // The outer box, 15,15 to 65,55, less the inside, 20,20 to 60,50, leaves a ring 5 pixels wide.
  // The last argument of sysPaintWindow, 1, selects the border.
  SubtractRegions(&border, &w->borderClip, &w->winSize);
  sysPaintWindow(w, &border, 1);
  UninitRegion(&border);
  auto px = host->Read();
  EXPECT_TRUE(BoxHas(px, 160, {15, 15, 65, 20}, kBlue));
  EXPECT_TRUE(BoxHas(px, 160, {15, 20, 20, 50}, kBlue));
  EXPECT_TRUE(BoxHas(px, 160, {20, 20, 60, 50}, kBlack));
}

TEST_F(WindowPaintTest, ParentRelativeTakesTheNearestRealAncestorsBackground) {
  WindowRecord* grand = host->AddChild(host->root(), 0, 0, 150, 110, 0, kGreen);
  WindowRecord* parent = host->AddChild(grand, 10, 10, 120, 90, 0, kRed);
  WindowRecord* child = host->AddChild(parent, 10, 10, 60, 40, 0, kBlue);
  // With both windows parent-relative, the search has to pass the parent and reach the green
  // grandparent; stopping one level up would not give green.
  for (WindowRecord* w : {parent, child}) {
    w->flags = (w->flags & ~kWindowBackgroundStateMask) | kBackgroundParentRelative;
    sysChangeWindowAttributes(w, kCWBackPixmap);
  }
  OwnedRegion region({{25, 25, 60, 50}});
  sysPaintWindow(child, region.region, 0);
  auto px = host->Read();
  EXPECT_TRUE(BoxHas(px, 160, {25, 25, 60, 50}, kGreen));
  EXPECT_TRUE(BoxHas(px, 160, {20, 20, 25, 60}, kBlack));
}

TEST_F(WindowPaintTest, BackgroundKindsDecideWhetherABrushPaints) {
  WindowRecord* w = host->AddChild(host->root(), 0, 0, 20, 20, 0, kRed);
  WindowGdiPrivate* priv = sysWindowPrivate(w);
  EXPECT_EQ(priv->backgroundPaintable, 1);
  EXPECT_EQ(priv->borderPaintable, 1);
  EXPECT_EQ(sysWindowHost(w), host->host());
  // The background state is a field of several bits, so the old state is cleared before the new
  // one is put in.
  w->flags = (w->flags & ~kWindowBackgroundStateMask) | kBackgroundNone;
  sysChangeWindowAttributes(w, kCWBackPixmap);
  EXPECT_EQ(priv->backgroundPaintable, 0);
  // No background paints nothing at all.
  OwnedRegion region({{2, 2, 10, 10}});
  sysPaintWindow(w, region.region, 0);
  EXPECT_TRUE(BoxHas(host->Read(), 160, {0, 0, 20, 20}, kBlack));
}

TEST_F(WindowPaintTest, CoveredBitFollowsTheFastModeOptions) {
  uint32_t saved = BackEndServerOptions;
  auto active = WindowPaintHooks.isActiveHostWindow;
  // With every host reported as active, the options alone make the difference between the cases.
  WindowPaintHooks.isActiveHostWindow = [](HostWindow*) { return true; };
  struct Case {
    uint32_t options;
    uint8_t covered;
  } cases[] = {{0, 1}, {kBackEndFastMode, 0}, {kBackEndFastModeNoTracking, 0}, {kBackEndFastMode | 0x10, 0}};
  for (const Case& c : cases) {
    BackEndServerOptions = c.options;
    // A new window for each case, because the bit is read as it stands just after creation.
    WindowRecord* w = host->AddChild(host->root(), 0, 0, 5, 5, 0, kRed);
    EXPECT_EQ(sysWindowFlags(w) & kWindowCovered, c.covered) << c.options;
  }
  BackEndServerOptions = saved;
  WindowPaintHooks.isActiveHostWindow = active;
}

// The exposures a paint region gives, recorded per window instead of being painted and sent.
std::map<WindowRecord*, std::vector<RegionBox>> Exposed, BorderExposed;

// Copies the boxes, so the record stays valid after the region it came from is changed or freed.
std::vector<RegionBox> BoxesOf(const BoxRegion* r) {
  return std::vector<RegionBox>(RegionBoxes(r), RegionBoxes(r) + RegionBoxCount(r));
}

std::string Describe(const std::vector<RegionBox>& boxes) {
  std::string out;
  for (const RegionBox& b : boxes)
    out += "(" + std::to_string(b.x1) + "," + std::to_string(b.y1) + ")-(" + std::to_string(b.x2) + "," + std::to_string(b.y2) + ") ";
  return out;
}

// Order counts: expected boxes must be listed as a region keeps them, from top to bottom and then
// left to right.
bool SameBoxes(const std::vector<RegionBox>& a, const std::vector<RegionBox>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i].x1 != b[i].x1 || a[i].y1 != b[i].y1 || a[i].x2 != b[i].x2 || a[i].y2 != b[i].y2) return false;
  return true;
}

TEST_F(WindowPaintTest, PaintRegionBecomesExposuresOfTheWindowsUnderIt) {
  WindowRecord* a = host->AddChild(host->root(), 10, 10, 50, 40, 2, kRed);
  WindowRecord* hidden = host->AddChild(host->root(), 80, 10, 50, 40, 0, kRed);
  WindowRecord* inner = host->AddChild(hidden, 5, 5, 10, 10, 0, kRed);
  hidden->flags &= ~kWindowViewable;
  host->Relayout();
  ScreenRecord* s = screen.screen();
  auto savedExpose = s->ExposeWindowRegion;
  auto savedBorder = s->PaintBorder;
  Exposed.clear();
  BorderExposed.clear();
  // Lambdas without captures can stand in for the screen's plain function pointers, which is why
  // the results go into maps at namespace level.
  s->ExposeWindowRegion = [](WindowRecord* w, BoxRegion* r, BoxRegion*) { Exposed[w] = BoxesOf(r); };
  s->PaintBorder = [](WindowRecord* w, BoxRegion* r, int) { BorderExposed[w] = BoxesOf(r); };
  host->host()->xWindow = host->root();
  sysExposeFromPaint(host->host(), CreateRectRgn(0, 0, 30, 30));
  s->ExposeWindowRegion = savedExpose;
  s->PaintBorder = savedBorder;

  // The painted square 0,0 to 30,30 is split three ways. The window's inside starts at 10,10, its
  // 2-pixel border at 8,8, and the root gets the L-shaped rest above and to the left.
  EXPECT_TRUE(SameBoxes(Exposed[a], {{10, 10, 30, 30}}));
  EXPECT_TRUE(SameBoxes(BorderExposed[a], {{8, 8, 30, 10}, {8, 10, 10, 30}}));
  EXPECT_TRUE(SameBoxes(Exposed[host->root()], {{0, 0, 30, 8}, {0, 8, 8, 30}}));
  // count is used because operator[] would insert an empty entry for the window.
  EXPECT_EQ(Exposed.count(hidden), 0u);
  EXPECT_EQ(Exposed.count(inner), 0u);
  // The per-window scratch pointer must be null again once the exposures have been handed out.
  EXPECT_EQ(a->valdata, nullptr);
  EXPECT_EQ(host->root()->valdata, nullptr);
}

TEST_F(WindowPaintTest, CopyWindowMovesTheVisibleContents) {
  WindowRecord* w = host->AddChild(host->root(), 10, 10, 30, 20, 0, kRed);
  OwnedRegion all({{10, 10, 40, 30}});
  sysPaintWindow(w, all.region, 0);
  BoxRegion old;
  InitRegion(&old, nullptr, 1);
  // Taken before the move, since Relayout recomputes the window's clip regions for the new place.
  CopyRegion(&old, &w->borderClip);
  w->originX = 60;
  w->originY = 50;
  host->Relayout();
  sysCopyWindow(w, 10, 10, &old);
  auto px = host->Read();
  EXPECT_TRUE(BoxHas(px, 160, {60, 50, 90, 70}, kRed));
  // The region passed in is changed: it comes back shifted by the move, here +50,+40, so 10,10 to
  // 40,30 becomes 60,50 to 90,70.
  EXPECT_TRUE(SameBoxes(BoxesOf(&old), {{60, 50, 90, 70}}));
  UninitRegion(&old);
}

TEST_F(WindowPaintTest, CopyWindowCopiesOnlyTheVisibleSourceAndLeavesTheRestForExposure) {
  // The window's old place runs off the right edge of the host window: only the visible half is copied.
  WindowRecord* w = host->AddChild(host->root(), 130, 10, 60, 30, 0, kRed);
  OwnedRegion all({{130, 10, 160, 40}});
  sysPaintWindow(w, all.region, 0);
  // Deliberately the full 60-pixel width, past the host's edge at 160, so the clipping has to
  // happen in sysCopyWindow. The visible 130 to 160, moved by -120, lands on 10 to 40.
  RegionBox oldBox{130, 10, 190, 40};
  BoxRegion old;
  InitRegion(&old, &oldBox, 1);
  w->originX = 10;
  w->originY = 60;
  host->Relayout();
  sysCopyWindow(w, 130, 10, &old);
  EXPECT_TRUE(SameBoxes(BoxesOf(&old), {{10, 60, 40, 90}})) << Describe(BoxesOf(&old));
  auto px = host->Read();
  EXPECT_TRUE(BoxHas(px, 160, {10, 60, 40, 90}, kRed));
  EXPECT_TRUE(BoxHas(px, 160, {40, 60, 70, 90}, kBlack));
  UninitRegion(&old);
}

TEST_F(WindowPaintTest, TrackingMarksAndClearsTheViewableWindows) {
  uint32_t saved = BackEndServerOptions;
  BackEndServerOptions = kBackEndFastMode;
  WindowRecord* a = host->AddChild(host->root(), 0, 0, 20, 20, 0, kRed);
  WindowRecord* hidden = host->AddChild(host->root(), 40, 0, 20, 20, 0, kRed);
  hidden->flags &= ~kWindowViewable;
  host->host()->xWindow = host->root();
  // Both start unmarked, so a bit found later was set by the tracking call.
  sysSetWindowFlags(a, 0);
  sysSetWindowFlags(hidden, 0);
  sysTrackCoveredWindows(host->host(), 1);
  EXPECT_EQ(sysWindowFlags(a), kWindowCovered);
  EXPECT_EQ(sysWindowFlags(host->root()), kWindowCovered);
  EXPECT_EQ(sysWindowFlags(hidden), 0);
  sysTrackCoveredWindows(host->host(), 0);
  EXPECT_EQ(sysWindowFlags(a), 0);
  // With the no-tracking bit added, the same call must leave the flags alone.
  BackEndServerOptions = kBackEndFastMode | kBackEndFastModeNoTracking;
  sysTrackCoveredWindows(host->host(), 1);
  EXPECT_EQ(sysWindowFlags(a), 0);
  BackEndServerOptions = saved;
}

// A second deactivation while another Windows window lies over the host must not save that window's
// pixels over the contents saved at the first one.
TEST_F(WindowPaintTest, TrackingAgainWhileCoveredKeepsWhatWasSavedFirst) {
  uint32_t saved = BackEndServerOptions;
  BackEndServerOptions = kBackEndFastMode;
  ScreenRecord* s = screen.screen();
  WindowRecord* w = host->AddChild(host->root(), 10, 10, 60, 40, 0, kRed);
  host->host()->xWindow = host->root();
  // 2 is the X protocol's Always, which asks for backing store whatever the window's map state;
  // the hook call below then creates it.
  w->flags = (w->flags & ~kWindowBackingStoreMask) | (2u << kWindowBackingStoreShift);
  s->ChangeWindowAttributes(w, kCWBackingStore);
  ASSERT_NE(w->backStorage, nullptr);
  OwnedRegion all({{10, 10, 70, 50}});
  sysPaintWindow(w, all.region, 0);
  sysTrackCoveredWindows(host->host(), 1);
  // Blue stands for the other window's pixels. If the second call saved them, the restore would
  // bring back blue instead of red.
  host->Fill(RGB(0, 0, 255));
  sysTrackCoveredWindows(host->host(), 1);
  sysTrackCoveredWindows(host->host(), 0);
  EXPECT_TRUE(BoxHas(host->Read(), 160, {10, 10, 70, 50}, kRed));
  miBSFreeWindow(w);
  BackEndServerOptions = saved;
}

}  // namespace

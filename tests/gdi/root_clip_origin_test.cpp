// GC clips on a root host window that does not sit at the screen's corner: in single-window mode the root's
// client area shows the X screen from its own origin, so a window's clip must not move with the frame.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "drawable.h"
#include "gc_ops.h"
#include "gdi_fixture.h"
#include "host_window.h"
#include "paint_fixture.h"
#include "region.h"
#include "server_main.h"
#include "window_paint.h"

namespace {

constexpr uint32_t kWhite = 0xffffff, kRed = 0x0000ff, kBlue = 0xff0000;
constexpr int kLeft = 10, kTop = 20, kWidth = 100, kHeight = 80;

class HostClipOrigin : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!screen.screen() || screen.screen()->rootDepth != 24) GTEST_SKIP() << "needs a 24-bit display";
    savedMode = MultipleWindowMode;
    MultipleWindowMode = 0;
    host = std::make_unique<HostWindowFixture>(screen.screen(), 160, 120);
    // Where a framed root's client area lies on the screen.
    host->host()->originX = 4;
    host->host()->originY = 23;
    window = host->AddChild(host->root(), kLeft, kTop, kWidth, kHeight, 0, kWhite);
    gc = screen.NewGC();
    gc->fgPixel = kRed;
    gc->stateChanges |= kGCForeground;
    screen.Validate(gc, &window->drawable);
  }
  void TearDown() override {
    if (gc) screen.FreeGC(gc);
    host.reset();
    MultipleWindowMode = savedMode;
  }

  // Pixels of the window's inside that the drawing left unpainted, and painted pixels outside it.
  void ExpectExactlyTheWindowRed() {
    for (int y = 0; y < host->height(); ++y)
      for (int x = 0; x < host->width(); ++x) {
        bool inside = x >= kLeft && x < kLeft + kWidth && y >= kTop && y < kTop + kHeight;
        ASSERT_EQ(host->Pixel(x, y) == kRed, inside) << "at " << x << "," << y;
      }
  }

  PlatformSpy spy;
  TestScreen screen;
  std::unique_ptr<HostWindowFixture> host;
  WindowRecord* window = nullptr;
  GCRecord* gc = nullptr;
  int savedMode = 0;
};

TEST_F(HostClipOrigin, FilledRectangleOverTheWholeWindowPaintsAllOfItAndNoMore) {
  WireRectangle all{-5, -5, kWidth + 10, kHeight + 10};
  gc->ops->PolyFillRectangle(&window->drawable, gc, 1, &all);
  ExpectExactlyTheWindowRed();
}

TEST_F(HostClipOrigin, FilledPolygonOverTheWholeWindowPaintsAllOfItAndNoMore) {
  WirePoint corners[4] = {{-5, -5}, {kWidth + 5, -5}, {kWidth + 5, kHeight + 5}, {-5, kHeight + 5}};
  gc->ops->FillPoly(&window->drawable, gc, 0, 0, 4, corners);
  ExpectExactlyTheWindowRed();
}

TEST_F(HostClipOrigin, SiblingOnTopStaysClippedOut) {
  WindowRecord* over = host->AddChild(host->root(), kLeft + 60, kTop + 50, 20, 10, 0, kBlue);
  sysPaintWindow(over, &over->clipList, 0);
  ASSERT_EQ(host->Pixel(kLeft + 65, kTop + 55), kBlue);
  window->drawable.serialNumber = NewDrawableSerial();  // its clip changed under the sibling
  screen.Validate(gc, &window->drawable);
  WireRectangle all{0, 0, kWidth, kHeight};
  gc->ops->PolyFillRectangle(&window->drawable, gc, 1, &all);
  EXPECT_EQ(host->Pixel(kLeft + 65, kTop + 55), kBlue);
  EXPECT_EQ(host->Pixel(kLeft + kWidth - 1, kTop + kHeight - 1), kRed);
  EXPECT_EQ(host->Pixel(kLeft + 59, kTop + 55), kRed);
  EXPECT_EQ(host->Pixel(kLeft, kTop), kRed);
}

}  // namespace

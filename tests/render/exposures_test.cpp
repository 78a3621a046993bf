/*
 * Checks which background paints and expose events come out of exposure handling, area copies,
 * area clears and window painting. Nothing is really drawn: paints, fills, events and GC traffic
 * are collected in the shared Services record, and each test compares that record with numbers
 * worked out by hand. Regions go in with screen coordinates, while events and most fills come out
 * relative to the window. Because Services is global, the fixtures clear it once their windows are
 * mapped, and tests clear it again between steps, so that counts belong to one call.
 */
#include "exposures.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "heap.h"
#include "window_tree_fixture.h"

namespace {

// The fields of one expose event as plain ints, so a failed comparison prints numbers and offsets
// can be negative.
struct ExposeFields {
  int type, x, y, width, height, count;
  uint32_t window;
};

ExposeFields ExposeOf(const WireEvent& e) {
  // The type is byte 0 and the window is at offset 4. x and y go through int16_t because they are
  // signed on the wire: without the cast a y of -7 would read back as 65529.
  return {e.bytes[0], static_cast<int16_t>(EventCard16(e, 8)), static_cast<int16_t>(EventCard16(e, 10)),
          EventCard16(e, 12), EventCard16(e, 14), EventCard16(e, 16), EventCard32(e, 4)};
}

// A row of n one-pixel boxes two pixels apart, from (x, y).
std::vector<RegionBox> Dots(int n, int x, int y) {
  std::vector<RegionBox> boxes;
  // The one-pixel gaps keep neighbouring boxes from being merged into one. n dots span 2n - 1
  // pixels, so 26 of them are 51 wide.
  for (int i = 0; i < n; ++i) boxes.push_back({x + 2 * i, y, x + 2 * i + 1, y + 1});
  return boxes;
}

// One mapped window whose inside covers screen x 10-90 and y 20-60, upper bounds excluded.
// Subtract (10, 20) from a screen position to get the window position that events carry.
struct ExposeTest : ::testing::Test {
  WindowTree t;
  WindowRecord* w = nullptr;
  void SetUp() override {
    w = t.Create(t.root, 10, 20, 80, 40);
    t.Map(w);
    // Drops whatever creating and mapping the window recorded, so each test counts from zero.
    Services.Clear();
  }
};

TEST_F(ExposeTest, ManyBoxesAreReportedAsTheirBoundingBox) {
  // Part of the window is hidden so that the painted box visibly stays within the clip list.
  TestRegion hidden({{60, 20, 90, 60}});
  SubtractRegions(&w->clipList, &w->clipList, &hidden);
  // The two sides of the limit: 25 boxes are still reported one by one, 26 are replaced by their
  // extents.
  for (int n : {25, 26}) {
    SCOPED_TRACE(n);
    Services.Clear();
    TestRegion exposed(Dots(n, 12, 30));
    // Taken before the call, which empties the region.
    PixelSet dots = PixelsOf(&exposed);
    miExposeWindowRegion(w, &exposed, nullptr);
    EXPECT_FALSE(RegionHasBoxes(&exposed)) << "the region is emptied";
    ASSERT_EQ(1u, Services.delivered.size());
    const auto& events = Services.delivered[0].events;
    ASSERT_EQ(1u, Services.paints.size());
    if (n == 25) {
      ASSERT_EQ(25u, events.size());
      for (int i = 0; i < 25; ++i) {
        ExposeFields e = ExposeOf(events[i]);
        EXPECT_EQ(12, e.type);
        EXPECT_EQ(w->drawable.id, e.window);
        // Screen x 12 + 2i less the window's origin 10.
        EXPECT_EQ(2 + 2 * i, e.x);
        EXPECT_EQ(10, e.y);
        EXPECT_EQ(1, e.width);
        // The count says how many events of the series still follow, so it runs from 24 down to 0.
        EXPECT_EQ(24 - i, e.count);
      }
      // The last of the 25 dots is at x 60, inside the hidden part, yet it is expected in the
      // paint: below the limit the region is used as given, without a cut to the clip list.
      EXPECT_EQ(dots, Services.paints[0].pixels);
    } else {
      ASSERT_EQ(1u, events.size());
      ExposeFields e = ExposeOf(events[0]);
      EXPECT_EQ(2, e.x);
      EXPECT_EQ(10, e.y);
      // The dots run from x 12 to x 62, so the box is 51 wide. The event carries that full width,
      // while the paint below stops at x 60, where the hidden part begins.
      EXPECT_EQ(51, e.width);
      EXPECT_EQ(1, e.height);
      EXPECT_EQ(0, e.count);
      EXPECT_EQ(Rect(12, 30, 60, 31), Services.paints[0].pixels) << "the box, clipped to the clip list";
    }
  }
}

TEST_F(ExposeTest, OtherRegionIsReportedButNotPainted) {
  TestRegion exposed({{10, 20, 20, 30}});
  TestRegion other({{40, 40, 50, 50}});
  // The second region adds its boxes to the events only. Its box at screen x 40 arrives as x 30,
  // after the painted region's box at x 0.
  miExposeWindowRegion(w, &exposed, &other);
  ASSERT_EQ(1u, Services.paints.size());
  EXPECT_EQ(Rect(10, 20, 20, 30), Services.paints[0].pixels);
  ASSERT_EQ(1u, Services.delivered.size());
  ASSERT_EQ(2u, Services.delivered[0].events.size());
  EXPECT_EQ(0, ExposeOf(Services.delivered[0].events[0]).x);
  EXPECT_EQ(30, ExposeOf(Services.delivered[0].events[1]).x);

  Services.Clear();
  TestRegion nothing;
  // With an empty region and no second one there is neither a paint nor a delivery, not even an
  // empty one.
  miExposeWindowRegion(w, &nothing, nullptr);
  EXPECT_TRUE(Services.paints.empty());
  EXPECT_TRUE(Services.delivered.empty());
}

TEST_F(ExposeTest, SendExposeEventsTakesItsArrayFromTheHeap) {
  // Far more events than any fixed array would hold, laid into the region's store directly. The 16-bit
  // configuration's blocks hold at most 65520 bytes; 2000 events there take a 64000-byte block.
  const int n = IsSixteenBitBuild() ? 2000 : 3000;
  BoxRegion many;
  InitRegion(&many, nullptr, n);
  // Stops here if the box store could not be had, since the copy below writes n boxes straight
  // into it.
  ASSERT_TRUE(many.data && many.data->capacity >= n);
  std::vector<RegionBox> dots = Dots(n, 0, 0);
  std::copy(dots.begin(), dots.end(), many.data->boxes);
  many.data->count = n;
  // Writing the boxes directly bypasses the region code, so count and extents have to be set by
  // hand. For 3000 dots the right edge is 2 * 2999 + 1 = 5999.
  many.extents = {0, 0, 2 * (n - 1) + 1, 1};
  // The two offsets are subtracted from each box: the first one, at (0, 0), is reported at (5,
  // -7).
  EXPECT_EQ(Success, SendExposeEvents(w, &many, -5, 7));
  ASSERT_EQ(1u, Services.delivered.size());
  const auto& events = Services.delivered[0].events;
  ASSERT_EQ(static_cast<size_t>(n), events.size());
  EXPECT_EQ(5, ExposeOf(events[0]).x);
  EXPECT_EQ(-7, ExposeOf(events[0]).y);
  EXPECT_EQ(n - 1, ExposeOf(events[0]).count);
  EXPECT_EQ(0, ExposeOf(events[n - 1]).count);

  Services.Clear();
  {
    // Allocation fails only while this object lives. The inner block ends the shortage before the
    // region is released.
    HeapExhaustion exhausted;
    EXPECT_EQ(BadAlloc, SendExposeEvents(w, &many, 0, 0));
  }
  // The failure must come before anything is sent; a partial series would leave a client waiting
  // for a count of 0.
  EXPECT_TRUE(Services.delivered.empty());
  UninitRegion(&many);
}

TEST(GraphicsExposures, OneEventPerBoxOrNoExpose) {
  // Not a real client record. The address is only there to be recognised in what was offered.
  ClientRecord* client = reinterpret_cast<ClientRecord*>(0x1000);
  TestRegion region({{0, 0, 4, 4}, {10, 0, 12, 4}, {0, 8, 3, 9}});
  EXPECT_EQ(1, SendGraphicsExposures(client, &region, 0x400001, 62, 0));
  ASSERT_EQ(1u, Services.offered.size());
  EXPECT_EQ(client, Services.offered[0].client);
  const auto& events = Services.offered[0].events;
  ASSERT_EQ(3u, events.size());
  // The columns are x, y, width, height and the number of events still to follow. The box {10, 0,
  // 12, 4}, for example, becomes 10, 0, 2, 4 with one event after it.
  const int expected[3][6] = {{0, 0, 4, 4, 2, 0}, {10, 0, 2, 4, 1, 0}, {0, 8, 3, 1, 0, 0}};
  for (int i = 0; i < 3; ++i) {
    const WireEvent& e = events[i];
    EXPECT_EQ(13, e.bytes[0]);
    EXPECT_EQ(0x400001u, EventCard32(e, 4));
    EXPECT_EQ(expected[i][0], EventCard16(e, 8));
    EXPECT_EQ(expected[i][1], EventCard16(e, 10));
    EXPECT_EQ(expected[i][2], EventCard16(e, 12));
    EXPECT_EQ(expected[i][3], EventCard16(e, 14));
    EXPECT_EQ(0, EventCard16(e, 16)) << "minor opcode";
    EXPECT_EQ(expected[i][4], EventCard16(e, 18)) << "count";
    EXPECT_EQ(62, e.bytes[20]);
  }

  TestRegion empty;
  // A null region and an empty one mean the same: nothing was exposed, which is answered by a
  // single event of type 14. Its layout is shorter, with the minor opcode at offset 8 and the
  // major one in byte 10.
  for (BoxRegion* none : {static_cast<BoxRegion*>(nullptr), static_cast<BoxRegion*>(&empty)}) {
    Services.Clear();
    EXPECT_EQ(1, SendGraphicsExposures(client, none, 0x400002, 63, 7));
    ASSERT_EQ(1u, Services.offered.size());
    const WireEvent& e = Services.offered[0].events.at(0);
    EXPECT_EQ(14, e.bytes[0]);
    EXPECT_EQ(0x400002u, EventCard32(e, 4));
    EXPECT_EQ(7, EventCard16(e, 8));
    EXPECT_EQ(63, e.bytes[10]);
  }

  Services.Clear();
  {
    HeapExhaustion exhausted;
    // Without memory for the events the result is 0 instead of 1, and nothing is offered.
    EXPECT_EQ(0, SendGraphicsExposures(client, &region, 0x400001, 62, 0));
  }
  EXPECT_TRUE(Services.offered.empty());
}

// A 60x60 source window at the screen origin and an 80x80 destination at (100, 100). They don't
// overlap, so neither hides part of the other. A 20x20 pixmap serves as the source that has no
// clip list.
struct CopyTest : ::testing::Test {
  WindowTree t;
  WindowRecord* source = nullptr;
  WindowRecord* destination = nullptr;
  GCRecord gc{};
  PixmapRecord pixmap{};
  void SetUp() override {
    destination = t.Create(t.root, 100, 100, 80, 80);
    source = t.Create(t.root, 0, 0, 60, 60);
    t.Map(destination);
    t.Map(source);
    // Exposures are returned as a region only with this set; one test switches it off.
    gc.graphicsExposures = 1;
    pixmap.drawable.kind = kDrawablePixmap;
    pixmap.drawable.width = 20;
    pixmap.drawable.height = 20;
    pixmap.drawable.screen = &t.screen;
    Services.Clear();
  }
  // Positions are relative to each drawable, the clips are in screen coordinates. A null result
  // means nothing to report; a region that does come back belongs to the caller, who must dispose
  // of it.
  BoxRegion* Copy(DrawableHeader* from, int sx, int sy, int w, int h, int dx, int dy, BoxRegion* sourceClip,
                  BoxRegion* destinationClip) {
    return miCopyExposures(from, &destination->drawable, &gc, sx, sy, w, h, dx, dy, 1, sourceClip,
                           destinationClip);
  }
};

TEST_F(CopyTest, FullyVisibleSourceReportsNothing) {
  TestRegion sourceClip, destinationClip;
  CopyRegion(&sourceClip, &source->clipList);
  CopyRegion(&destinationClip, &destination->clipList);
  // The whole 60x60 area lies in the source's clip list, so nothing is missing at the destination.
  EXPECT_EQ(nullptr, Copy(&source->drawable, 0, 0, 60, 60, 0, 0, &sourceClip, &destinationClip));
  EXPECT_TRUE(Services.paints.empty());
  TestRegion pixmapClip;
  // The clip passed here is empty and still nothing is exposed: a pixmap source is judged by its
  // bounds, and 20x20 from (0, 0) fits them exactly.
  EXPECT_EQ(nullptr, Copy(&pixmap.drawable, 0, 0, 20, 20, 0, 0, &pixmapClip, &destinationClip));
}

TEST_F(CopyTest, HiddenSourceAreaIsPaintedAndReportedAtTheDestination) {
  // The right 20 columns of the source are covered.
  TestRegion sourceClip({{0, 0, 40, 60}}), destinationClip;
  CopyRegion(&destinationClip, &destination->clipList);
  // The copy reads columns 10-50 and rows 10-30, but the clip ends at column 40. The missing
  // columns 40-50 move by 5 - 10 = -5 in both directions, giving 35-45 and rows 5-25.
  BoxRegion* result = Copy(&source->drawable, 10, 10, 40, 20, 5, 5, &sourceClip, &destinationClip);
  ASSERT_NE(nullptr, result);
  EXPECT_EQ(Rect(35, 5, 45, 25), PixelsOf(result)) << "source columns 40-50 land at 35-45";
  ASSERT_EQ(1u, Services.paints.size());
  EXPECT_EQ(destination, Services.paints[0].window);
  EXPECT_EQ(Rect(135, 105, 145, 125), Services.paints[0].pixels) << "painted in screen coordinates";
  DisposeRegion(result);

  Services.Clear();
  gc.graphicsExposures = 0;
  TestRegion sourceClip2({{0, 0, 40, 60}}), destinationClip2;
  CopyRegion(&destinationClip2, &destination->clipList);
  EXPECT_EQ(nullptr, Copy(&source->drawable, 10, 10, 40, 20, 5, 5, &sourceClip2, &destinationClip2));
  EXPECT_EQ(1u, Services.paints.size()) << "the background is painted without graphics exposures too";
}

TEST_F(CopyTest, PixmapSourceOutsideItsBoundsIsReported) {
  TestRegion unused, destinationClip;
  CopyRegion(&destinationClip, &destination->clipList);
  // Columns -5 to 0 lie left of the pixmap. Moved by 0 - (-5) = 5, they land at 0-5 of the
  // destination.
  BoxRegion* result = Copy(&pixmap.drawable, -5, 0, 10, 10, 0, 0, &unused, &destinationClip);
  ASSERT_NE(nullptr, result);
  EXPECT_EQ(Rect(0, 0, 5, 10), PixelsOf(result));
  DisposeRegion(result);
}

TEST_F(CopyTest, ManyExposedBoxesBecomeTheirExtents) {
  // A source clip full of holes: 30 one-pixel gaps along a row.
  TestRegion sourceClip({{0, 0, 60, 60}});
  TestRegion holes(Dots(30, 0, 0));
  SubtractRegions(&sourceClip, &sourceClip, &holes);
  // The destination's visible part has a one-column gap at screen x 130 (30 in the window).
  TestRegion cut({{130, 100, 131, 180}});
  // Column 30 is even and so holds one of the dots. Cutting it away leaves 29 of the 30 holes
  // exposed, still enough to be collapsed.
  SubtractRegions(&destination->clipList, &destination->clipList, &cut);
  TestRegion destinationClip;
  CopyRegion(&destinationClip, &destination->clipList);
  BoxRegion* result = Copy(&source->drawable, 0, 0, 60, 10, 0, 0, &sourceClip, &destinationClip);
  ASSERT_NE(nullptr, result);
  EXPECT_EQ(1, RegionBoxCount(result));
  // The last dot is at column 58, so the extents end at 59. They cover column 30 again, which is
  // why the paint has to be cut to the clip list once more.
  EXPECT_EQ(Rect(0, 0, 59, 1), PixelsOf(result)) << "29 boxes are reported as their extents";
  ASSERT_EQ(1u, Services.paints.size());
  EXPECT_EQ(Rect(100, 100, 159, 101) - Rect(130, 100, 131, 101), Services.paints[0].pixels)
      << "the paint stays within the clip list";
  DisposeRegion(result);
}

TEST_F(ExposeTest, ClearAreaReachesTheEdgeForZeroSizesAndHonoursTheClipList) {
  TestRegion hidden({{10, 20, 30, 60}});
  SubtractRegions(&w->clipList, &w->clipList, &hidden);
  // Zero width and height mean up to the window's right and bottom edges. From window (10, 5) that
  // is screen (20, 25) to (90, 60), and the hidden part moves the left side to 30.
  miClearArea(w, 10, 5, 0, 0, 0);
  ASSERT_EQ(1u, Services.paints.size());
  EXPECT_EQ(Rect(30, 25, 90, 60), Services.paints[0].pixels);
  EXPECT_TRUE(Services.delivered.empty());

  Services.Clear();
  // The last argument asks for expose events as well; the call above passed 0 and delivered none.
  miClearArea(w, 30, 10, 10, 5, 1);
  ASSERT_EQ(1u, Services.paints.size());
  EXPECT_EQ(Rect(40, 30, 50, 35), Services.paints[0].pixels);
  ASSERT_EQ(1u, Services.delivered.size());
  ExposeFields e = ExposeOf(Services.delivered[0].events.at(0));
  EXPECT_EQ(30, e.x);
  EXPECT_EQ(10, e.y);
  EXPECT_EQ(10, e.width);
  EXPECT_EQ(5, e.height);

  Services.Clear();
  miClearArea(w, 500, 500, 10, 10, 1);
  EXPECT_TRUE(Services.paints.empty()) << "outside the window nothing is cleared";
  EXPECT_TRUE(Services.delivered.empty());

  Services.Clear();
  w->flags &= ~kWindowBackgroundStateMask;
  miClearArea(w, 0, 0, 0, 0, 0);
  EXPECT_TRUE(Services.paints.empty()) << "background None";
}

TEST_F(ExposeTest, PaintWindowAreaFillsThroughTheCachedPaintGC) {
  // Relative to the window these become 8x8 at (2, 2) and 10x5 at (30, 20).
  TestRegion area({{12, 22, 20, 30}, {40, 40, 50, 45}});
  miPaintWindowArea(w, &area, 0);
  ASSERT_EQ(1u, Services.fills.size());
  const FillCall& fill = Services.fills[0];
  EXPECT_EQ(&w->drawable, fill.drawable);
  EXPECT_EQ(5u, fill.foreground);
  EXPECT_EQ(0, fill.fillStyle);
  ASSERT_EQ(2u, fill.rectangles.size());
  EXPECT_EQ(2, fill.rectangles[0].x);
  EXPECT_EQ(2, fill.rectangles[0].y);
  EXPECT_EQ(8, fill.rectangles[0].width);
  EXPECT_EQ(30, fill.rectangles[1].x);
  EXPECT_EQ(5, fill.rectangles[1].height);
  EXPECT_EQ(1, Services.gcsMade);
  EXPECT_EQ(1, Services.resourcesAdded);
  ASSERT_EQ(1u, Services.appliedMasks.size());
  EXPECT_EQ(kGCForeground, Services.appliedMasks[0]) << "only what differs from the GC";

  miPaintWindowArea(w, &area, 0);
  // The second call fills again but finds both the cached GC and its values as they should be.
  EXPECT_EQ(1, Services.gcsMade) << "the context is made once";
  EXPECT_EQ(1u, Services.appliedMasks.size()) << "nothing left to change";
  EXPECT_EQ(2u, Services.fills.size());
}

TEST_F(ExposeTest, PaintWindowAreaChoices) {
  TestRegion area({{20, 30, 30, 40}});
  PixmapRecord tile{};
  tile.drawable.kind = kDrawablePixmap;

  // A pixmap border is tiled with the origin at the window.
  w->border.pixmap = &tile;
  // The last argument picks what is painted: 1 the border, 0 the background.
  miPaintWindowArea(w, &area, 1);
  ASSERT_EQ(1u, Services.fills.size());
  EXPECT_EQ(1, Services.fills[0].fillStyle);
  EXPECT_EQ(&tile, Services.fills[0].gc->tile.pixmap);

  // An ancestor's background painted onto the window being painted: rectangles and tile origin relative
  // to that window.
  Services.Clear();
  WindowRecord* child = t.Create(w, 5, 5, 20, 20);
  t.Map(child);
  w->flags = (w->flags & ~kWindowBackgroundStateMask) | kBackgroundPixmap;
  w->background.pixmap = &tile;
  // A global that redirects the fill to the child. It must be set back to null after the call, or
  // later paints would go to the child too.
  WindowBeingPainted = child;
  TestRegion childArea({{16, 26, 20, 30}});
  miPaintWindowArea(w, &childArea, 0);
  WindowBeingPainted = nullptr;
  ASSERT_EQ(1u, Services.fills.size());
  EXPECT_EQ(&child->drawable, Services.fills[0].drawable);
  // The child starts at screen (15, 25), so the area's x 16 becomes 1. The tile origin stays at
  // the parent's corner, 5 pixels up and left of the child, so that the pattern lines up across
  // both.
  EXPECT_EQ(1, Services.fills[0].rectangles[0].x);
  EXPECT_EQ(-5, Services.fills[0].patOrgX);
  EXPECT_EQ(-5, Services.fills[0].patOrgY);

  // A parent-relative background goes to the parent's painting.
  Services.Clear();
  child->flags = (child->flags & ~kWindowBackgroundStateMask) | kBackgroundParentRelative;
  miPaintWindowArea(child, &childArea, 0);
  EXPECT_TRUE(Services.fills.empty());
  ASSERT_EQ(1u, Services.paints.size());
  // The request shows up as a paint of the parent, with no fill made directly for the child.
  EXPECT_EQ(w, Services.paints[0].window);

  // Background None paints nothing.
  Services.Clear();
  child->flags &= ~kWindowBackgroundStateMask;
  miPaintWindowArea(child, &childArea, 0);
  EXPECT_TRUE(Services.fills.empty());
  EXPECT_TRUE(Services.paints.empty());
}

TEST_F(ExposeTest, WindowOfAnotherDepthPaintsWithAScratchGC) {
  // A depth of its own rules out the cached GC, so one is borrowed and given back, and none is
  // made.
  w->drawable.depth = 1;
  w->flags |= kWindowBorderIsPixel;
  w->border.pixel = 1;
  // Clip list and position are noted beforehand, because border painting may change them only for
  // the duration of the call.
  PixelSet clip = PixelsOf(&w->clipList);
  int16_t x = w->drawable.x;
  TestRegion area({{8, 18, 90, 20}});
  miPaintWindowArea(w, &area, 1);
  EXPECT_EQ(1, Services.scratchBorrowed);
  EXPECT_EQ(1, Services.scratchReturned);
  EXPECT_EQ(0, Services.gcsMade);
  ASSERT_EQ(1u, Services.fills.size());
  EXPECT_EQ(8, Services.fills[0].rectangles[0].x) << "the border is painted in screen coordinates";
  EXPECT_EQ(clip, PixelsOf(&w->clipList)) << "the clip list and position come back";
  EXPECT_EQ(x, w->drawable.x);
}

TEST_F(ExposeTest, RefusedPaintGCResourcePaintsNothingAndLeaksNothing) {
  // The new GC cannot be registered as a resource. It must then be disposed of, which the equal
  // made and disposed counts show, and must not stay cached.
  Services.refuseResources = true;
  TestRegion area({{12, 22, 20, 30}});
  miPaintWindowArea(w, &area, 0);
  EXPECT_TRUE(Services.fills.empty());
  EXPECT_EQ(Services.gcsMade, Services.gcsDisposed);
  Services.refuseResources = false;
  miPaintWindowArea(w, &area, 0);
  EXPECT_EQ(1u, Services.fills.size()) << "the next call makes the context afresh";
}

TEST(FillWithBackground, FillsTheDrawableAndRestoresTheForeground) {
  WindowTree t;
  WindowRecord* w = t.Create(t.root, 0, 0, 30, 20);
  GCRecord* gc = nullptr;
  int error = 0;
  gc = NewGC(&w->drawable, 0, nullptr, &error);
  // Foreground and background differ, so that a fill with the wrong one, or a foreground left
  // changed, is noticed.
  gc->fgPixel = 9;
  gc->bgPixel = 4;
  Services.Clear();
  miFillWithBackground(&w->drawable, gc);
  ASSERT_EQ(1u, Services.fills.size());
  EXPECT_EQ(4u, Services.fills[0].foreground);
  EXPECT_EQ(30, Services.fills[0].rectangles[0].width);
  EXPECT_EQ(20, Services.fills[0].rectangles[0].height);
  EXPECT_EQ(9u, gc->fgPixel);
  DisposeGC(gc, 0);
}

}  // namespace

/*
 * Exercises the window clip computation by building small window trees, changing them through the
 * fixture's map, unmap, move and raise calls, and comparing the results with pixel sets worked out
 * by hand. After a change the tests read the windows' clip lists, the areas exposed by it, their
 * visibility states, and the notices logged in the global Services. Siblings stack in creation
 * order, later ones on top, so the order of Create calls decides who covers whom.
 */
#include "clip_tree.h"

#include <gtest/gtest.h>

#include "window_tree_fixture.h"

namespace {

// Rect takes left, top, right and bottom with the last two exclusive, so a 100 by 100 window at
// (10, 10) is Rect(10, 10, 110, 110). The size matches the root of a WindowTree built without
// arguments.
const PixelSet kScreen = Rect(0, 0, 200, 200);

// Counts logged notices matching both window and state, so a repeated notice shows up as 2. States
// are 0 unobscured, 1 partially obscured, 2 fully obscured and 3 not viewable.
int NoticesFor(WindowRecord* w, uint32_t visibility) {
  int n = 0;
  for (const auto& notice : Services.visibilityNotices) n += notice.first == w && notice.second == visibility;
  return n;
}

TEST(ClipTree, MappingOverlappingSiblingsSplitsTheScreen) {
  WindowTree t;
  WindowRecord* a = t.Create(t.root, 10, 10, 100, 100);
  WindowRecord* b = t.Create(t.root, 60, 60, 100, 100);
  ASSERT_EQ(1, t.Map(a));
  EXPECT_EQ(Rect(10, 10, 110, 110), PixelsOf(&a->clipList));
  EXPECT_EQ(Rect(10, 10, 110, 110), t.ExposureOf(a)->exposed) << "a newly mapped window is exposed whole";
  EXPECT_EQ(kScreen - Rect(10, 10, 110, 110), PixelsOf(&t.root->clipList));
  EXPECT_EQ(0u, WindowVisibility(a));
  EXPECT_EQ(1, NoticesFor(a, 0));

  // Taken before b is mapped, because a change of clip must also give the window a new serial
  // number.
  uint32_t aSerial = a->drawable.serialNumber;
  ASSERT_EQ(1, t.Map(b));
  EXPECT_EQ(Rect(60, 60, 160, 160), PixelsOf(&b->clipList));
  // The overlap is the 50 by 50 square from (60, 60) to (110, 110), so a keeps 7500 of its 10000
  // pixels.
  EXPECT_EQ(Rect(10, 10, 110, 110) - Rect(60, 60, 160, 160), PixelsOf(&a->clipList));
  EXPECT_EQ(kScreen - Rect(10, 10, 110, 110) - Rect(60, 60, 160, 160), PixelsOf(&t.root->clipList));
  EXPECT_EQ(1u, WindowVisibility(a));
  EXPECT_EQ(1, NoticesFor(a, 1)) << "one VisibilityNotify for the change to partially obscured";
  EXPECT_EQ(1, NoticesFor(b, 0));
  EXPECT_TRUE(t.ExposureOf(a)->exposed.empty()) << "covering reveals nothing";
  EXPECT_NE(aSerial, a->drawable.serialNumber);
}

TEST(ClipTree, CoveringWhollyObscuresAndUncoveringExposes) {
  WindowTree t;
  WindowRecord* a = t.Create(t.root, 20, 20, 50, 50);
  // The first trailing zero is the border width; the second makes this a window with no interest
  // in notices. Its visibility state must still be updated.
  WindowRecord* quiet = t.Create(t.root, 100, 20, 50, 50, 0, 0);
  WindowRecord* cover = t.Create(t.root, 0, 0, 180, 100);
  t.Map(a);
  t.Map(quiet);
  t.Map(cover);
  EXPECT_EQ(2u, WindowVisibility(a));
  EXPECT_EQ(2u, WindowVisibility(quiet));
  EXPECT_TRUE(PixelsOf(&a->clipList).empty());
  EXPECT_EQ(1, NoticesFor(a, 2));
  EXPECT_EQ(0, NoticesFor(quiet, 2)) << "no notice for a window nobody asked about";

  ASSERT_EQ(1, t.Unmap(cover));
  EXPECT_EQ(Rect(20, 20, 70, 70), PixelsOf(&a->clipList));
  EXPECT_EQ(Rect(20, 20, 70, 70), t.ExposureOf(a)->exposed);
  EXPECT_EQ(0u, WindowVisibility(a));
  // The root gets back 18000 - 2500 - 2500 = 13000 pixels, since the two windows underneath
  // reclaim their own areas.
  EXPECT_EQ(Rect(0, 0, 180, 100) - Rect(20, 20, 70, 70) - Rect(100, 20, 150, 70), t.ExposureOf(t.root)->exposed)
      << "the parent is exposed where the unmapped window no longer covers it";
  EXPECT_TRUE(PixelsOf(&cover->clipList).empty());
  EXPECT_TRUE(PixelsOf(&cover->borderClip).empty());
  EXPECT_EQ(nullptr, cover->valdata);
  EXPECT_EQ(nullptr, t.ExposureOf(cover)) << "the unmapped window's record is gone";
}

// The clip keeps its shape and shifts by (20, 10), so the window has nothing to repaint. Old and
// new positions share 20 by 30 pixels, which leaves 1600 - 600 = 1000 vacated pixels for the root
// to repaint.
TEST(ClipTree, MovingAnUnobscuredWindowOnlyShiftsItsClips) {
  WindowTree t;
  WindowRecord* a = t.Create(t.root, 10, 10, 40, 40);
  t.Map(a);
  uint32_t serial = a->drawable.serialNumber;
  ASSERT_EQ(1, t.Move(a, 30, 20));
  EXPECT_EQ(Rect(30, 20, 70, 60), PixelsOf(&a->clipList));
  EXPECT_EQ(Rect(30, 20, 70, 60), PixelsOf(&a->borderClip));
  EXPECT_TRUE(t.ExposureOf(a)->exposed.empty());
  EXPECT_NE(serial, a->drawable.serialNumber);
  // Holds only if the notice from mapping the window is no longer in the log: the move itself must
  // add none, as the state stays unobscured.
  EXPECT_TRUE(Services.visibilityNotices.empty());
  EXPECT_EQ(Rect(10, 10, 50, 50) - Rect(30, 20, 70, 60), t.ExposureOf(t.root)->exposed);
  EXPECT_EQ(kScreen - Rect(30, 20, 70, 60), PixelsOf(&t.root->clipList));
}

TEST(ClipTree, MovingOutFromUnderASiblingExposesTheNewlyVisiblePart) {
  WindowTree t;
  WindowRecord* a = t.Create(t.root, 0, 0, 100, 100);
  WindowRecord* top = t.Create(t.root, 50, 0, 100, 100);
  t.Map(a);
  t.Map(top);
  // The sibling's left edge goes from 50 to 80, so only the 30 columns between are newly visible
  // in a.
  ASSERT_EQ(1, t.Move(top, 80, 0));
  EXPECT_EQ(Rect(0, 0, 80, 100), PixelsOf(&a->clipList));
  EXPECT_EQ(Rect(50, 0, 80, 100), t.ExposureOf(a)->exposed);
  EXPECT_EQ(Rect(80, 0, 180, 100), PixelsOf(&top->clipList));
}

// Raising a child changes which sibling owns the overlap but not the union they cover, so the
// root's clip and serial number must both stay as they were.
TEST(ClipTree, RestackLeavesTheParentAlone) {
  WindowTree t;
  WindowRecord* a = t.Create(t.root, 0, 0, 100, 100);
  WindowRecord* b = t.Create(t.root, 50, 50, 100, 100);
  t.Map(a);
  t.Map(b);
  PixelSet rootClip = PixelsOf(&t.root->clipList);
  uint32_t rootSerial = t.root->drawable.serialNumber;
  ASSERT_EQ(1, t.RaiseToTop(a));
  EXPECT_EQ(rootClip, PixelsOf(&t.root->clipList));
  EXPECT_EQ(rootSerial, t.root->drawable.serialNumber);
  EXPECT_EQ(Rect(0, 0, 100, 100), PixelsOf(&a->clipList));
  EXPECT_EQ(Rect(50, 50, 150, 150) - Rect(0, 0, 100, 100), PixelsOf(&b->clipList));
  EXPECT_EQ(Rect(50, 50, 100, 100), t.ExposureOf(a)->exposed);
  EXPECT_TRUE(t.ExposureOf(b)->exposed.empty());
  EXPECT_TRUE(t.ExposureOf(t.root)->exposed.empty());
}

// Window positions name the outer corner of the border. The frame's inside therefore starts at 10
// + 5 = 15, and the child, placed 10 further in, has its border at 25 and its inside at 25 + 2 =
// 27.
TEST(ClipTree, BordersAndChildrenAreCarvedOut) {
  WindowTree t;
  WindowRecord* frame = t.Create(t.root, 10, 10, 100, 80, 5);
  WindowRecord* child = t.Create(frame, 10, 10, 30, 30, 2);
  t.Map(child);  // the parent is not viewable yet: nothing is computed
  EXPECT_FALSE(WindowIsViewable(child));
  // Mapping the frame makes the already mapped child viewable, so this one call must compute clips
  // for both.
  ASSERT_EQ(1, t.Map(frame));
  PixelSet inside = Rect(15, 15, 115, 95), outer = Rect(10, 10, 120, 100);
  PixelSet childOuter = Rect(25, 25, 59, 59), childInside = Rect(27, 27, 57, 57);
  EXPECT_EQ(outer, PixelsOf(&frame->borderClip));
  EXPECT_EQ(inside - childOuter, PixelsOf(&frame->clipList));
  EXPECT_EQ(outer - inside, t.ExposureOf(frame)->borderExposed);
  EXPECT_EQ(inside - childOuter, t.ExposureOf(frame)->exposed);
  EXPECT_EQ(childOuter, PixelsOf(&child->borderClip));
  EXPECT_EQ(childInside, PixelsOf(&child->clipList));
  EXPECT_EQ(childOuter - childInside, t.ExposureOf(child)->borderExposed);
  EXPECT_EQ(childInside, t.ExposureOf(child)->exposed);
  EXPECT_EQ(kScreen - outer, PixelsOf(&t.root->clipList));
}

TEST(ClipTree, RightEdgeBeyondTheCoordinateRangeIsClamped) {
  WindowTree t(32767, 50);
  // The right edge would be 32700 + 200 = 32900, so only 67 of the 200 columns fit.
  WindowRecord* far = t.Create(t.root, 32700, 0, 200, 20);
  ASSERT_EQ(1, t.Map(far));
  EXPECT_EQ(0u, WindowVisibility(far)) << "the part past 32767 does not count as covered";
  EXPECT_EQ(32767, far->clipList.extents.x2);
}

TEST(ClipTree, ShapedWindowWhoseShapeIsCoveredIsFullyObscured) {
  WindowTree t;
  WindowRecord* shaped = t.Create(t.root, 0, 0, 100, 100);
  // Only columns 0 to 49 belong to the window now. The cover reaches column 59, hiding the whole
  // shape though not the whole 100-pixel rectangle, so comparing rectangles alone would give
  // partially obscured.
  t.SetBoundingShape(shaped, {0, 0, 50, 100});
  WindowRecord* cover = t.Create(t.root, 0, 0, 60, 100);
  // The cover's border box is larger than the shape's: the shaped window's area is what lies right of it.
  t.Map(shaped);
  EXPECT_EQ(0u, WindowVisibility(shaped));
  ASSERT_EQ(1, t.Map(cover));
  EXPECT_EQ(2u, WindowVisibility(shaped));
  EXPECT_EQ(1, NoticesFor(shaped, 2));
}

TEST(ClipTree, PartlyCoveredShapeStaysPartiallyObscured) {
  WindowTree t;
  WindowRecord* shaped = t.Create(t.root, 0, 0, 100, 100);
  t.SetBoundingShape(shaped, {0, 0, 50, 100});
  WindowRecord* cover = t.Create(t.root, 0, 0, 30, 100);
  t.Map(shaped);
  t.Map(cover);
  EXPECT_EQ(1u, WindowVisibility(shaped));
  EXPECT_EQ(Rect(30, 0, 50, 100), PixelsOf(&shaped->clipList));
}

// The area spans columns 0 to 49. A shape is in when all of it lies there, out when none does, and
// partial otherwise, whether through separate boxes or one box crossing column 50. Shifted by 55,
// the left shape starts at column 55 and falls outside.
TEST(ClipTree, ShapeCoverageTable) {
  WindowTree t;
  TestRegion area({{0, 0, 50, 100}});
  TestRegion left({{0, 0, 40, 100}}), right({{60, 0, 100, 100}}), both({{0, 0, 10, 10}, {60, 0, 70, 10}}),
      straddling({{40, 0, 60, 10}}), beyondBorder({{0, 0, 40, 500}});
  RegionBox border = {0, 0, 100, 100};
  EXPECT_EQ(kRectIn, miShapeCoverage(&t.screen, &area, &left, &border, 0, 0));
  EXPECT_EQ(kRectOut, miShapeCoverage(&t.screen, &area, &right, &border, 0, 0));
  EXPECT_EQ(kRectPartial, miShapeCoverage(&t.screen, &area, &both, &border, 0, 0));
  EXPECT_EQ(kRectPartial, miShapeCoverage(&t.screen, &area, &straddling, &border, 0, 0));
  EXPECT_EQ(kRectIn, miShapeCoverage(&t.screen, &area, &beyondBorder, &border, 0, 0)) << "clipped to the border box";
  EXPECT_EQ(kRectOut, miShapeCoverage(&t.screen, &area, &left, &border, 55, 0)) << "offset by the position";
}

TEST(ClipTree, ObscureSubtreeReachesOnlyViewableWindows) {
  WindowTree t;
  WindowRecord* a = t.Create(t.root, 0, 0, 100, 100);
  WindowRecord* inner = t.Create(a, 10, 10, 20, 20);
  WindowRecord* hidden = t.Create(a, 40, 40, 20, 20);
  t.Map(inner);
  t.Map(a);
  // Drops the notices from mapping, so that the count at the end covers only the direct call
  // below.
  Services.visibilityNotices.clear();
  miObscureSubtree(a);
  EXPECT_EQ(2u, WindowVisibility(a));
  EXPECT_EQ(2u, WindowVisibility(inner));
  // This window was never mapped, so it must keep the not viewable state and receive no notice.
  EXPECT_EQ(3u, WindowVisibility(hidden));
  EXPECT_EQ(2u, Services.visibilityNotices.size());
}

TEST(ClipTree, RefusedRegionSpaceIsReportedAndLeavesValidClips) {
  WindowTree t;
  std::vector<WindowRecord*> stripes;
  // Each stripe is 3 rows high but starts 2 rows below the last, so neighbours overlap by one row
  // and the clips break into several boxes.
  for (int i = 0; i < 20; ++i) stripes.push_back(t.Create(t.root, 2 * i, 2 * i, 150, 3));
  for (WindowRecord* w : stripes) t.Map(w);
  WindowRecord* last = t.Create(t.root, 0, 0, 200, 200);
  // Set only after the setup, so that the refusal falls within mapping the last window.
  t.exhaustHeap = true;
  EXPECT_EQ(BadAlloc, t.Map(last));
  // Even after the error, each stripe's clip must be a readable region with a plausible box count,
  // and empty because the new window covers the screen.
  for (WindowRecord* w : stripes) {
    EXPECT_LE(RegionBoxCount(&w->clipList), 200);
    EXPECT_TRUE(PixelsOf(&w->clipList).empty()) << "nothing can show under a window covering the screen";
  }
}

}  // namespace

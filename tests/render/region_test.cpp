/*
 * Tests the region code against a simple model: random regions are built together with a flag for
 * each pixel, the same operation is applied to both, and the results are compared. IsValid checks
 * the storage form and the banding, while Covers checks the pixels, so a result can fail either
 * one alone. Further tests pin single rules with fixed numbers, such as clamping, store growth and
 * shrinking, and the extents of empty results. The heap tests exhaust the server heap through
 * HeapHog and check what a refusal leaves behind. The layout tests choose their expectations by
 * the coordinate width of the build.
 */
#include "region.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "heap.h"

namespace {

// Every region of the model tests lies in this square; pixel sets are kept as flags over it.
constexpr int kLo = -4;
constexpr int kHi = 28;
// The side is 32, so pixel (x, y) has the index (y + 4) * 32 + (x + 4); pixel (-4, -4) is flag 0.
constexpr int kSide = kHi - kLo;

using Pixels = std::vector<bool>;

Pixels NoPixels() { return Pixels(kSide * kSide, false); }

// Sets the flags of a half-open box. There is no bounds check, so the box must lie inside the
// square.
void Mark(Pixels* p, const RegionBox& b) {
  for (int y = b.y1; y < b.y2; ++y)
    for (int x = b.x1; x < b.x2; ++x) (*p)[(y - kLo) * kSide + (x - kLo)] = true;
}

// Answers false outside the square, where a plain index could land on a pixel of another row.
bool Has(const Pixels& p, int x, int y) {
  if (x < kLo || x >= kHi || y < kLo || y >= kHi) return false;
  return p[(y - kLo) * kSide + (x - kLo)];
}

// Rebuilds the flags from the region's boxes through Mark, so it is meant only for regions inside
// the model square.
Pixels PixelsOf(const BoxRegion* r) {
  Pixels p = NoPixels();
  const RegionBox* b = RegionBoxes(r);
  for (int i = 0; i < RegionBoxCount(r); ++i) Mark(&p, b[i]);
  return p;
}

std::string Describe(const BoxRegion* r) {
  std::string s = "extents " + std::to_string(r->extents.x1) + "," + std::to_string(r->extents.y1) + "-" +
                  std::to_string(r->extents.x2) + "," + std::to_string(r->extents.y2) + " boxes";
  const RegionBox* b = RegionBoxes(r);
  for (int i = 0; i < RegionBoxCount(r); ++i)
    s += " [" + std::to_string(b[i].x1) + "," + std::to_string(b[i].y1) + "-" + std::to_string(b[i].x2) + "," +
         std::to_string(b[i].y2) + "]";
  return s;
}

// The storage states and the banding invariants, and that no two equal bands touch (results come out
// coalesced when the sources are).
::testing::AssertionResult IsValid(const BoxRegion* r) {
  auto fail = [r](const char* why) { return ::testing::AssertionFailure() << why << ": " << Describe(r); };
  // Without a store the region is one box, held in the extents alone, so that box must not be
  // empty.
  if (!r->data) {
    if (r->extents.x1 >= r->extents.x2 || r->extents.y1 >= r->extents.y2) return fail("empty box without store");
    return ::testing::AssertionSuccess();
  }
  int n = r->data->count;
  // The shared empty store is recognised by its address, not just by a count of zero; an owned
  // store with no boxes fails the next check.
  if (r->data == &EmptyRegionData) return n == 0 ? ::testing::AssertionSuccess() : fail("shared empty store");
  if (n < 2) return fail("owned store of fewer than two boxes");
  if (n > r->data->capacity) return fail("count beyond capacity");
  const RegionBox* b = r->data->boxes;
  // The loop never updates e.y1: the band checks make y1 ascend, so the first box already has the
  // smallest one.
  RegionBox e = b[0];
  // These are the indexes of the first box of the last two bands; previousBand stays -1 until a
  // second band begins.
  int previousBand = -1, band = 0;
  for (int i = 0; i < n; ++i) {
    if (b[i].x1 >= b[i].x2 || b[i].y1 >= b[i].y2) return fail("degenerate box");
    e.x1 = std::min(e.x1, b[i].x1);
    e.x2 = std::max(e.x2, b[i].x2);
    e.y2 = std::max(e.y2, b[i].y2);
    if (i == 0) continue;
    if (b[i].y1 == b[i - 1].y1) {
      if (b[i].y2 != b[i - 1].y2) return fail("band of unequal heights");
      // Equality fails too, because two boxes that touch within a band should have been stored as
      // one.
      if (b[i].x1 <= b[i - 1].x2) return fail("boxes touch or overlap in a band");
    } else {
      if (b[i].y1 < b[i - 1].y2) return fail("bands overlap");
      // At the first box of a new band, the band just ended is compared with the one before it.
      // Only bands that touch vertically and hold equally many boxes could have been merged; i -
      // band is the size of the one just ended.
      if (previousBand >= 0 && b[band].y1 == b[previousBand].y2 && i - band == band - previousBand) {
        bool same = true;
        for (int k = 0; k < i - band; ++k)
          same = same && b[band + k].x1 == b[previousBand + k].x1 && b[band + k].x2 == b[previousBand + k].x2;
        if (same) return fail("uncoalesced bands");
      }
      previousBand = band;
      band = i;
    }
  }
  // No later box closes the last band, so the loop never compares it and the same check is
  // repeated here with n as its end.
  if (previousBand >= 0 && b[band].y1 == b[previousBand].y2 && n - band == band - previousBand) {
    bool same = true;
    for (int k = 0; k < n - band; ++k)
      same = same && b[band + k].x1 == b[previousBand + k].x1 && b[band + k].x2 == b[previousBand + k].x2;
    if (same) return fail("uncoalesced last bands");
  }
  // A bytewise comparison works because a box is just its four coordinates, without padding.
  if (std::memcmp(&e, &r->extents, sizeof e) != 0) return fail("extents are not the bounding box");
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult Covers(const BoxRegion* r, const Pixels& expected) {
  // Compares pixels only, so two different divisions into boxes of the same area both pass; the
  // division is IsValid's concern.
  if (PixelsOf(r) == expected) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "pixels differ: " << Describe(r);
}

// Owns a BoxRegion for the length of a scope and gives its store back at the end, also when an
// ASSERT leaves the test early. It can't be copied, since two owners would release the same store.
struct Region {
  BoxRegion r;
  Region() { InitRegion(&r, nullptr, 0); }
  explicit Region(RegionBox b) { InitRegion(&r, &b, 0); }
  ~Region() { UninitRegion(&r); }
  Region(const Region&) = delete;
  Region& operator=(const Region&) = delete;
  // Lets tests write &a where the region functions want a BoxRegion pointer. The address of the
  // wrapper itself can't be taken this way.
  BoxRegion* operator&() { return &r; }
};

// Picks a corner in the square and cuts the far sides at kHi. The corner is at most 27, so at
// least one pixel remains: x = 27 with side 5 gives the columns 27 to 28, half open.
RegionBox RandomBox(std::mt19937* rng, int maxSide) {
  std::uniform_int_distribution<int> at(kLo, kHi - 1);
  std::uniform_int_distribution<int> side(1, maxSide);
  int x = at(*rng), y = at(*rng);
  return {x, y, std::min(kHi, x + side(*rng)), std::min(kHi, y + side(*rng))};
}

// A random region and its pixels, built one of three ways so that all the building paths are exercised.
void RandomRegion(std::mt19937* rng, BoxRegion* out, Pixels* pixels) {
  *pixels = NoPixels();
  // The ASSERT macros return from the enclosing function and need it to be void, which is why the
  // region and its pixels go out through pointers.
  int how = (*rng)() % 3;
  // Zero is possible, and then the first two ways give an empty region and the third a whole box
  // without holes.
  int n = (*rng)() % 9;
  if (how == 0) {
    std::vector<WireRectangle> rects;
    for (int i = 0; i < n; ++i) {
      RegionBox b = RandomBox(rng, 12);
      rects.push_back({static_cast<int16_t>(b.x1), static_cast<int16_t>(b.y1), static_cast<uint16_t>(b.x2 - b.x1),
                       static_cast<uint16_t>(b.y2 - b.y1)});
      Mark(pixels, b);
    }
    BoxRegion* made = RectanglesToRegion(n, rects.data(), kClipUnsorted);
    ASSERT_NE(nullptr, made);
    // The caller owns out, so the result is copied into it and the separately allocated region is
    // disposed of here.
    CopyRegion(out, made);
    DisposeRegion(made);
  } else if (how == 1) {
    MakeRegionEmpty(out);
    for (int i = 0; i < n; ++i) {
      RegionBox b = RandomBox(rng, 10);
      // A single box needs no store, so this temporary is never passed to UninitRegion.
      BoxRegion one;
      InitRegion(&one, &b, 0);
      // The target is also the first source, so building a region already exercises the in-place
      // form of the operation.
      ASSERT_TRUE(UnionRegions(out, out, &one));
      Mark(pixels, b);
    }
  } else {
    RegionBox whole = RandomBox(rng, 30);
    ResetRegion(out, &whole);
    Mark(pixels, whole);
    for (int i = 0; i < n; ++i) {
      RegionBox hole = RandomBox(rng, 6);
      BoxRegion one;
      InitRegion(&one, &hole, 0);
      // A hole may reach past the region or miss it altogether; clearing flags that are already
      // clear keeps the model in step.
      ASSERT_TRUE(SubtractRegions(out, out, &one));
      for (int y = hole.y1; y < hole.y2; ++y)
        for (int x = hole.x1; x < hole.x2; ++x) (*pixels)[(y - kLo) * kSide + (x - kLo)] = false;
    }
  }
}

using SetOp = int (*)(BoxRegion*, const BoxRegion*, const BoxRegion*);

// Pairs a region operation with the rule that gives the same result for a single pixel, so that
// one loop can test them all.
struct SetOpCase {
  const char* name;
  SetOp op;
  bool (*pixel)(bool a, bool b);
};

const SetOpCase kSetOps[] = {
    {"intersect", IntersectRegions, [](bool a, bool b) { return a && b; }},
    {"union", UnionRegions, [](bool a, bool b) { return a || b; }},
    {"subtract", SubtractRegions, [](bool a, bool b) { return a && !b; }},
};

// Each seed gives two regions that are combined by every operation in the table. The sources are
// checked first, so that a later failure points at the operation and not at the building of its
// input.
TEST(RegionModel, SetOperationsMatchPixelSets) {
  for (uint32_t seed = 1; seed <= 400; ++seed) {
    std::mt19937 rng(seed);
    Region a, b;
    Pixels pa, pb;
    RandomRegion(&rng, &a, &pa);
    RandomRegion(&rng, &b, &pb);
    ASSERT_TRUE(IsValid(&a)) << seed;
    ASSERT_TRUE(Covers(&a, pa)) << seed;
    ASSERT_TRUE(IsValid(&b)) << seed;
    ASSERT_TRUE(Covers(&b, pb)) << seed;
    for (const SetOpCase& c : kSetOps) {
      Pixels expected = NoPixels();
      for (size_t i = 0; i < expected.size(); ++i) expected[i] = c.pixel(pa[i], pb[i]);
      // Into a fresh region, into each source, and with one source twice.
      Region fresh;
      ASSERT_TRUE(c.op(&fresh, &a, &b));
      EXPECT_TRUE(IsValid(&fresh)) << c.name << " seed " << seed;
      EXPECT_TRUE(Covers(&fresh, expected)) << c.name << " seed " << seed;
      Region first, second;
      CopyRegion(&first, &a);
      CopyRegion(&second, &b);
      // Here the target is the first source and below it is the second, so an operation that
      // overwrote its target before it had finished reading would give wrong pixels.
      ASSERT_TRUE(c.op(&first, &first, &b));
      EXPECT_TRUE(Covers(&first, expected)) << c.name << " into first, seed " << seed;
      ASSERT_TRUE(c.op(&second, &a, &second));
      EXPECT_TRUE(Covers(&second, expected)) << c.name << " into second, seed " << seed;
      EXPECT_TRUE(IsValid(&first) && IsValid(&second)) << c.name << " seed " << seed;
      Region self;
      // With the same source twice, intersect and union must give the source back and subtract
      // must give nothing; the expected flags come from the same pixel rule.
      ASSERT_TRUE(c.op(&self, &a, &a));
      Pixels same = NoPixels();
      for (size_t i = 0; i < same.size(); ++i) same[i] = c.pixel(pa[i], pa[i]);
      EXPECT_TRUE(Covers(&self, same)) << c.name << " same source, seed " << seed;
    }
  }
}

TEST(RegionModel, ComplementCopyShiftAndQueriesMatchPixelSets) {
  for (uint32_t seed = 1; seed <= 300; ++seed) {
    std::mt19937 rng(seed);
    Region a;
    Pixels pa;
    RandomRegion(&rng, &a, &pa);
    RegionBox box = RandomBox(&rng, 20);

    Region complement;
    ASSERT_TRUE(ComplementRegion(&complement, &a, &box));
    Pixels inBox = NoPixels();
    Mark(&inBox, box);
    Pixels expected = NoPixels();
    for (size_t i = 0; i < expected.size(); ++i) expected[i] = inBox[i] && !pa[i];
    // When no pixel is left, only the coverage is checked and not the storage form.
    if (std::find(expected.begin(), expected.end(), true) != expected.end()) {
      EXPECT_TRUE(IsValid(&complement)) << seed;
    }
    EXPECT_TRUE(Covers(&complement, expected)) << seed;

    int covered = 0, total = 0;
    for (int y = box.y1; y < box.y2; ++y)
      for (int x = box.x1; x < box.x2; ++x, ++total) covered += Has(pa, x, y);
    // A random box holds at least one pixel, so total is above zero and the "out" and "in" cases
    // can't both apply.
    int want = covered == 0 ? kRectOut : covered == total ? kRectIn : kRectPartial;
    EXPECT_EQ(want, RegionCoversRect(&a, &box)) << seed << " " << Describe(&a);

    // Samples every third row and every second column rather than each pixel.
    for (int y = kLo; y < kHi; y += 3) {
      for (int x = kLo; x < kHi; x += 2) {
        RegionBox hit = {0, 0, 0, 0};
        int in = RegionContainsPoint(&a, x, y, &hit);
        ASSERT_EQ(Has(pa, x, y), in != 0) << seed << " at " << x << "," << y;
        if (in) {
          // The reported box only has to contain the point; which box of the region it is isn't
          // compared.
          EXPECT_TRUE(x >= hit.x1 && x < hit.x2 && y >= hit.y1 && y < hit.y2);
        }
      }
    }

    Region copy;
    ASSERT_TRUE(CopyRegion(&copy, &a));
    EXPECT_TRUE(RegionsMatch(&copy, &a));
    // The coordinates stay far inside the 16-bit range, so no clamping occurs and the opposite
    // shift must restore the region exactly.
    ShiftRegion(&copy, 3, -2);
    ShiftRegion(&copy, -3, 2);
    EXPECT_TRUE(RegionsMatch(&copy, &a)) << seed;
  }
}

// Appending may leave boxes out of order and overlapping; NormalizeRegion has to turn them into
// the bands a union would have. Its flag must report whether the two sources shared a pixel.
TEST(RegionModel, AppendThenNormalizeMatchesUnion) {
  for (uint32_t seed = 1; seed <= 300; ++seed) {
    std::mt19937 rng(seed);
    Region target, a, b;
    Pixels pa, pb;
    RandomRegion(&rng, &a, &pa);
    RandomRegion(&rng, &b, &pb);
    ASSERT_TRUE(AppendRegion(&target, &a));
    ASSERT_TRUE(AppendRegion(&target, &b));
    int overlap = -1;
    ASSERT_TRUE(NormalizeRegion(&target, &overlap));
    Pixels expected = NoPixels();
    bool overlapped = false;
    for (size_t i = 0; i < expected.size(); ++i) {
      expected[i] = pa[i] || pb[i];
      overlapped = overlapped || (pa[i] && pb[i]);
    }
    EXPECT_TRUE(Covers(&target, expected)) << seed;
    if (RegionHasBoxes(&target)) {
      EXPECT_TRUE(IsValid(&target)) << seed;
    }
    // Sources are valid regions, so only a shared pixel between the two can be an overlap.
    EXPECT_EQ(overlapped, overlap == 1) << seed;
  }
}

TEST(RegionModel, RectanglesInEveryOrderingGiveTheSameRegion) {
  for (uint32_t seed = 1; seed <= 200; ++seed) {
    std::mt19937 rng(seed);
    // There is at least one rectangle, so the result is never empty and IsValid always has a box
    // to check.
    int n = 1 + rng() % 12;
    std::vector<WireRectangle> rects;
    Pixels expected = NoPixels();
    for (int i = 0; i < n; ++i) {
      RegionBox b = RandomBox(&rng, 9);
      rects.push_back({static_cast<int16_t>(b.x1), static_cast<int16_t>(b.y1), static_cast<uint16_t>(b.x2 - b.x1),
                       static_cast<uint16_t>(b.y2 - b.y1)});
      Mark(&expected, b);
    }
    // A claim of banded order that the rectangles do not keep must not be trusted.
    for (int ordering : {kClipUnsorted, kClipYSorted, kClipYXSorted, kClipYXBanded}) {
      BoxRegion* r = RectanglesToRegion(n, rects.data(), ordering);
      ASSERT_NE(nullptr, r);
      EXPECT_TRUE(IsValid(r)) << seed << " ordering " << ordering;
      EXPECT_TRUE(Covers(r, expected)) << seed << " ordering " << ordering;
      DisposeRegion(r);
    }
  }
}

// --- The cases the region rules single out -------------------------------------------------------------

TEST(Region, IntersectionOfTouchingExtentsCollapsesToThePreviousCorner) {
  // The boxes meet at x = 10, which belongs only to the second one. The result starts with extents
  // of its own, so that the test can see what becomes of them.
  Region a(RegionBox{0, 0, 10, 10}), b(RegionBox{10, 0, 20, 10}), result(RegionBox{5, 6, 50, 60});
  ASSERT_TRUE(IntersectRegions(&result, &a, &b));
  EXPECT_FALSE(RegionHasBoxes(&result));
  EXPECT_EQ(&EmptyRegionData, result.r.data);
  // The extents shrink to the target's former top left corner, (5, 6), and not to zero or to a
  // corner of a source.
  RegionBox want = {5, 6, 5, 6};
  EXPECT_EQ(0, std::memcmp(&want, &result.r.extents, sizeof want));
}

TEST(Region, TouchingBoxesUniteIntoOneBoxWithoutStore) {
  struct Case {
    RegionBox a, b, whole;
  } cases[] = {
      {{0, 0, 5, 10}, {5, 0, 12, 10}, {0, 0, 12, 10}},  // side by side, equal height
      {{2, 0, 8, 4}, {2, 4, 8, 9}, {2, 0, 8, 9}},       // stacked, equal x
  };
  for (const Case& c : cases) {
    Region a(c.a), b(c.b), result;
    ASSERT_TRUE(UnionRegions(&result, &a, &b));
    // A union that comes down to one box must end in the form without a store, whether the boxes
    // were joined within a band or across two.
    EXPECT_EQ(nullptr, result.r.data) << Describe(&result);
    EXPECT_EQ(0, std::memcmp(&c.whole, &result.r.extents, sizeof c.whole));
  }
}

TEST(Region, TrivialCasesCopyOrEmpty) {
  RegionBox two[] = {{0, 0, 4, 4}, {6, 0, 9, 4}};
  Region a, empty, far(RegionBox{100, 100, 110, 110});
  for (const RegionBox& b : two) {
    // The gap between x = 4 and x = 6 keeps the two boxes apart, so the region has an owned store
    // and the copy checks below have something to compare.
    Region one(b);
    UnionRegions(&a, &a, &one);
  }
  ASSERT_EQ(2, RegionBoxCount(&a));
  Region u, self, apart;
  ASSERT_TRUE(UnionRegions(&u, &a, &empty));
  EXPECT_TRUE(RegionsMatch(&u, &a));
  ASSERT_TRUE(SubtractRegions(&self, &a, &a));
  EXPECT_FALSE(RegionHasBoxes(&self));
  // The far box shares nothing with the region, so the result equals the first source but needs
  // its own store: both are released at the end of the scope.
  ASSERT_TRUE(SubtractRegions(&apart, &a, &far));
  EXPECT_TRUE(RegionsMatch(&apart, &a));
  EXPECT_NE(a.r.data, apart.r.data) << "an owned store is never shared";

  RegionBox box = {1, 2, 30, 40};
  Region complement;
  // Taking nothing out of the box leaves the box itself, as a region without a store.
  ASSERT_TRUE(ComplementRegion(&complement, &empty, &box));
  EXPECT_EQ(nullptr, complement.r.data);
  EXPECT_EQ(0, std::memcmp(&box, &complement.r.extents, sizeof box));
}

TEST(Region, RectanglesAreClampedAndEmptyOnesDropped) {
  WireRectangle wide[] = {{30000, 5, 10000, 3}};
  BoxRegion* r = RectanglesToRegion(1, wide, kClipUnsorted);
  ASSERT_NE(nullptr, r);
  // 30000 + 10000 would be 40000, so the right side is held at 32767; the bottom is 5 + 3 = 8.
  EXPECT_EQ(32767, r->extents.x2);
  EXPECT_EQ(8, r->extents.y2);
  DisposeRegion(r);

  WireRectangle someEmpty[] = {{0, 0, 0, 5}, {3, 3, 4, 4}, {9, 9, 5, 0}};
  // Once the two empty rectangles are dropped, one box from (3, 3) to (7, 7) remains and needs no
  // store.
  r = RectanglesToRegion(3, someEmpty, kClipYXBanded);
  ASSERT_NE(nullptr, r);
  EXPECT_EQ(nullptr, r->data);
  RegionBox kept = {3, 3, 7, 7};
  EXPECT_EQ(0, std::memcmp(&kept, &r->extents, sizeof kept));
  DisposeRegion(r);

  WireRectangle allEmpty[] = {{0, 0, 0, 5}, {9, 9, 5, 0}};
  r = RectanglesToRegion(2, allEmpty, kClipUnsorted);
  // A region without boxes is still a region; the heap tests below expect null when memory is
  // refused.
  ASSERT_NE(nullptr, r);
  EXPECT_FALSE(RegionHasBoxes(r));
  DisposeRegion(r);
}

// Fills an owned store of capacity n with n boxes, one band each.
void FillStore(BoxRegion* r, int n) {
  // Asks for room for exactly n boxes, so that after the loop the store is full and the next
  // append has to grow it.
  InitRegion(r, nullptr, n);
  for (int i = 0; i < n; ++i) {
    BoxRegion one = {{0, 2 * i, 1, 2 * i + 1}, nullptr};
    ASSERT_TRUE(AppendRegion(r, &one));
  }
  ASSERT_EQ(n, r->data->count);
  ASSERT_EQ(n, r->data->capacity);
}

// Each store is full before one more box is appended: 100 grows to 200 and 500 to 1000 by
// doubling, while 600 grows to 850 by adding 250.
TEST(Region, SingleBoxGrowthDoublesUpTo500ThenAdds250) {
  struct Case {
    int boxes, grown;
  } cases[] = {{100, 200}, {500, 1000}, {600, 850}};
  for (const Case& c : cases) {
    Region r;
    FillStore(&r, c.boxes);
    BoxRegion one = {{0, 2 * c.boxes, 1, 2 * c.boxes + 1}, nullptr};
    ASSERT_TRUE(AppendRegion(&r, &one));
    EXPECT_EQ(c.grown, r.r.data->capacity) << c.boxes;
    EXPECT_EQ(c.boxes + 1, r.r.data->count);
  }
}

// The result has 20 boxes in both cases. In a store for 60 they fill a third, and it is cut to 20;
// in a store for 40 they fill half, and it stays as it is.
TEST(Region, SparseStoresShrinkAfterCombining) {
  struct Case {
    int capacity, after;
  } cases[] = {{60, 20}, {40, 40}};
  for (const Case& c : cases) {
    Region stripes;
    for (int i = 0; i < 20; ++i) {
      Region one(RegionBox{0, 2 * i, 5, 2 * i + 1});
      UnionRegions(&stripes, &stripes, &one);
    }
    ASSERT_EQ(20, RegionBoxCount(&stripes));
    // This box lies wholly inside the first stripe, so the union adds no pixel and the count stays
    // at 20.
    Region inside(RegionBox{1, 0, 3, 1});
    BoxRegion result;
    // A plain BoxRegion is used because the test chooses the starting capacity; it must therefore
    // be released by hand below.
    InitRegion(&result, nullptr, c.capacity);
    ASSERT_TRUE(UnionRegions(&result, &stripes, &inside));
    EXPECT_EQ(20, result.data->count);
    EXPECT_EQ(c.after, result.data->capacity) << c.capacity;
    UninitRegion(&result);
  }
}

TEST(Region, NormalizeIgnoresInputOrderAndReportsOnlyRealOverlap) {
  RegionBox boxes[] = {{0, 0, 4, 3}, {4, 0, 9, 3}, {2, 3, 6, 7}, {10, 1, 12, 6}, {0, 7, 12, 8}};
  // Appends the same five boxes from first to last or from last to first, then normalizes. The
  // caller disposes of the region it returns.
  auto build = [&](bool bottomUp, int* overlap) {
    BoxRegion* r = NewRegion(nullptr, 0);
    for (int i = 0; i < 5; ++i) {
      BoxRegion one = {boxes[bottomUp ? 4 - i : i], nullptr};
      AppendRegion(r, &one);
    }
    NormalizeRegion(r, overlap);
    return r;
  };
  // The flags start at -1, so the zeros expected below prove that NormalizeRegion wrote them.
  int overlapDown = -1, overlapUp = -1;
  BoxRegion* down = build(false, &overlapDown);
  BoxRegion* up = build(true, &overlapUp);
  EXPECT_TRUE(IsValid(down));
  EXPECT_TRUE(RegionsMatch(down, up)) << Describe(down) << " / " << Describe(up);
  EXPECT_EQ(0, overlapDown) << "touching boxes merge without overlap";
  EXPECT_EQ(0, overlapUp);
  DisposeRegion(down);
  DisposeRegion(up);

  Region crossing;
  // These two boxes share the square from (3, 3) to (6, 6), which is a real overlap and not just a
  // common edge.
  BoxRegion one = {{0, 0, 6, 6}, nullptr}, other = {{3, 3, 9, 9}, nullptr};
  AppendRegion(&crossing, &one);
  AppendRegion(&crossing, &other);
  int overlap = 0;
  NormalizeRegion(&crossing, &overlap);
  EXPECT_EQ(1, overlap);
}

TEST(Region, ShiftingAnEmptyStoreLeavesItsExtents) {
  BoxRegion r;
  // Gives the region a store with room for ten boxes but none in it, so its extents describe no
  // area and must stay at (3, 4).
  InitRegion(&r, nullptr, 10);
  r.extents = {3, 4, 3, 4};
  ShiftRegion(&r, 10, 10);
  EXPECT_EQ(3, r.extents.x1);
  EXPECT_EQ(4, r.extents.y1);
  UninitRegion(&r);
}

TEST(Region, RectStraddlingAGapBetweenBandsIsPartlyInside) {
  Region r;
  Region top(RegionBox{0, 0, 10, 4}), bottom(RegionBox{0, 6, 10, 10});
  UnionRegions(&r, &top, &bottom);
  // Rows 2, 3, 6 and 7 of this box are covered but rows 4 and 5 fall into the gap, so neither "in"
  // nor "out" would be right.
  RegionBox straddle = {2, 2, 8, 8};
  EXPECT_EQ(kRectPartial, RegionCoversRect(&r, &straddle));
  RegionBox inTop = {1, 1, 9, 3};
  EXPECT_EQ(kRectIn, RegionCoversRect(&r, &inTop));
  // This box touches the band above at y = 4 and the band below at y = 6 but shares no pixel with
  // either.
  RegionBox inGap = {0, 4, 10, 6};
  EXPECT_EQ(kRectOut, RegionCoversRect(&r, &inGap));
}

// --- Heap refusals ---------------------------------------------------------------------------------------

// Takes every block the server heap can give, each filled with a pattern that a write through a refused
// store would disturb. With a spare size, one block of that size is taken first and handed back at the end,
// so that exactly one allocation of up to that size can still succeed (its neighbours are all taken).
class HeapHog {
 public:
  explicit HeapHog(uint32_t spare = 0) {
    void* kept = spare ? Xalloc(spare) : nullptr;
    // Starts with blocks of 4 MiB and halves the size each time the heap refuses, down to 4 bytes,
    // so the small gaps left by large blocks are filled as well.
    for (uint32_t size = 1u << 22; size >= 4; size /= 2) {
      while (void* p = Xalloc(size)) {
        std::memset(p, 0x5A, size);
        blocks_.push_back({p, size});
      }
    }
    // This has to come after the loop, which would otherwise take the spare block again.
    Xdealloc(kept);
  }
  ~HeapHog() {
    for (auto& b : blocks_) Xdealloc(b.first);
  }
  HeapHog(const HeapHog&) = delete;
  HeapHog& operator=(const HeapHog&) = delete;
  // Reads back every byte of the held blocks; one changed byte means that something wrote outside
  // its own memory.
  bool Intact() const {
    for (auto& b : blocks_) {
      const auto* c = static_cast<const uint8_t*>(b.first);
      for (uint32_t i = 0; i < b.second; ++i)
        if (c[i] != 0x5A) return false;
    }
    return true;
  }

 private:
  std::vector<std::pair<void*, uint32_t>> blocks_;
};

// Makes n stripes one pixel wide at the even positions, 2 * n long. The gaps between them keep
// them from merging, so the region holds exactly n boxes.
void Stripes(BoxRegion* r, int n, bool vertical) {
  InitRegion(r, nullptr, 0);
  for (int i = 0; i < n; ++i) {
    RegionBox b = vertical ? RegionBox{2 * i, 0, 2 * i + 1, 2 * n} : RegionBox{0, 2 * i, 2 * n, 2 * i + 1};
    BoxRegion one = {b, nullptr};
    ASSERT_TRUE(UnionRegions(r, r, &one));
  }
}

TEST(RegionHeap, RefusedStoresAreReportedAndNeverWrittenThrough) {
  Region a, b, target(RegionBox{0, 0, 3, 3});
  Stripes(&a, 10, true);
  Stripes(&b, 10, false);
  {
    // The hog lives only in this block, so the heap is free again for the union that follows.
    HeapHog hog;
    // A refused operation returns 0 and leaves the target empty; it doesn't keep its old contents.
    EXPECT_EQ(0, UnionRegions(&target, &a, &b));
    EXPECT_FALSE(RegionHasBoxes(&target));
    EXPECT_EQ(0, CopyRegion(&target, &a));
    EXPECT_FALSE(RegionHasBoxes(&target));
    WireRectangle rects[] = {{0, 0, 2, 2}, {5, 5, 2, 2}};
    EXPECT_EQ(nullptr, RectanglesToRegion(2, rects, kClipUnsorted));
    EXPECT_EQ(0, GrowRegionBoxes(&a, 1000));
    EXPECT_EQ(10, RegionBoxCount(&a)) << "a refused growth leaves the region as it was";
    // Even an empty region from NewRegion needs a block for itself, so this must fail as well.
    BoxRegion* none = NewRegion(nullptr, 0);
    EXPECT_EQ(nullptr, none);
    EXPECT_TRUE(hog.Intact());
  }
  ASSERT_TRUE(UnionRegions(&target, &a, &b));
  EXPECT_TRUE(IsValid(&target));
}

TEST(RegionHeap, GrowthRefusedHalfWayLeavesAValidEmptyResult) {
  // Ten vertical by ten horizontal stripes intersect in 100 boxes: the first reservation (20 boxes) fits
  // into the one block handed back, the growth behind it does not.
  Region a, b, result;
  Stripes(&a, 10, true);
  Stripes(&b, 10, false);
  {
    // Twenty boxes take 160 or 320 bytes, depending on the coordinate width, and fit into 512; the
    // full hundred would take 800 or 1600.
    HeapHog hog(512);
    EXPECT_EQ(0, IntersectRegions(&result, &a, &b));
    // The part built before the refusal must be gone, with the region back on the shared empty
    // store.
    EXPECT_EQ(&EmptyRegionData, result.r.data);
    EXPECT_TRUE(hog.Intact());
  }
  ASSERT_TRUE(IntersectRegions(&result, &a, &b));
  EXPECT_EQ(100, RegionBoxCount(&result));
  EXPECT_TRUE(IsValid(&result));
}

TEST(RegionHeap, NormalizeRefusalEmptiesTheRegion) {
  Region r;
  for (int i = 0; i < 8; ++i) {
    // The boxes run from (20, 20) up to (6, 6), so they are appended in reverse order and overlap
    // their neighbours, which leaves NormalizeRegion real work to do.
    BoxRegion one = {{20 - 2 * i, 20 - 2 * i, 30 - 2 * i, 30 - 2 * i}, nullptr};
    ASSERT_TRUE(AppendRegion(&r, &one));
  }
  {
    HeapHog hog;
    int overlap = 0;
    EXPECT_EQ(0, NormalizeRegion(&r, &overlap));
    // Unlike a refused growth, a refused normalization loses the boxes, so a caller can't simply
    // try again with the same region.
    EXPECT_FALSE(RegionHasBoxes(&r));
    EXPECT_TRUE(hog.Intact());
  }
}

// The 16-bit configuration holds box coordinates, capacity and count in 16 bits: twice the boxes fit in the
// largest block of its heap, coordinates past the range are held at its ends, and a region that needs more
// boxes than a count holds is refused like a heap refusal.
#ifdef QUILLON_SIXTEEN_BIT
constexpr bool kSixteenBitBoxes = true;
#else
constexpr bool kSixteenBitBoxes = false;
#endif

TEST(RegionLayout, MoreThan2046BoxesFitInAStoreAndCombine) {
  EXPECT_EQ(kSixteenBitBoxes ? 8u : 16u, sizeof(RegionBox));
  EXPECT_EQ(kSixteenBitBoxes, IsSixteenBitBuild()) << "the layout and the heap belong to one configuration";
  // 3000 stripes: 24004 bytes of 8-byte boxes fit below the 16-bit heap's 32752-byte blocks (16-byte boxes
  // would need 48008). The combiner's reservation of twice that is more than such a block, so the cut
  // below must grow its result as it goes.
  const int n = 3000;
  std::vector<WireRectangle> stripes;
  // The largest x is 5998, which fits in 16 bits. The stripes form one band in ascending x, so the
  // claim of banded order below holds.
  for (int i = 0; i < n; ++i) stripes.push_back({static_cast<int16_t>(2 * i), 0, 1, 4});
  BoxRegion* comb = RectanglesToRegion(n, stripes.data(), kClipYXBanded);
  ASSERT_NE(nullptr, comb);
  EXPECT_EQ(n, RegionBoxCount(comb));
  EXPECT_TRUE(IsValid(comb));
  // The box covers the stripes at x = 100, 102 and so on to 198, which are 50 of them, so 2950
  // remain.
  Region cut, gap(RegionBox{100, 0, 200, 4});
  ASSERT_EQ(1, SubtractRegions(&cut, comb, &gap));
  EXPECT_EQ(n - 50, RegionBoxCount(&cut));
  EXPECT_TRUE(IsValid(&cut));
  DisposeRegion(comb);
}

TEST(RegionLayout, CoordinatesPastTheSixteenBitRangeAreHeldAtItsEnds) {
  struct Case {
    RegionBox box;
    int dx, dy;
    RegionBox sixteen, wide;
  } cases[] = {
      {{32000, -32000, 32700, -31000}, 1000, -1000, {32767, -32768, 32767, -32000}, {33000, -33000, 33700, -32000}},
      {{-100, 5, 100, 6}, -40000, 40000, {-32768, 32767, -32768, 32767}, {-40100, 40005, -39900, 40006}},
      {{10, 10, 20, 20}, 5, -5, {15, 5, 25, 15}, {15, 5, 25, 15}},
  };
  for (const Case& c : cases) {
    Region r(c.box);
    ShiftRegion(&r, c.dx, c.dy);
    // A box moved entirely past one end collapses there in the 16-bit build: 33000 and 33700 both
    // become 32767, so its width is zero.
    const RegionBox& want = kSixteenBitBoxes ? c.sixteen : c.wide;
    EXPECT_EQ(0, std::memcmp(&want, &r.r.extents, sizeof want)) << Describe(&r.r);
  }
  // The limits apply as soon as a box is made, not only when a region is shifted.
  RegionBox made = {-40000, 0, 70000, 1};
  EXPECT_EQ(kSixteenBitBoxes ? -32768 : -40000, made.x1);
  EXPECT_EQ(kSixteenBitBoxes ? 32767 : 70000, made.x2);
}

TEST(RegionLayout, MoreBoxesThanACountHoldsAreRefusedAndNothingWraps) {
  // 40000 boxes: beyond a 16-bit count (32767), well within the 32-bit server heap.
  const int n = 40000;
  const bool fits = !kSixteenBitBoxes;
  Region a;
  Stripes(&a, 10, true);
  // The 16-bit build must refuse this growth, since 40000 would wrap to -25536 in its capacity;
  // the checks below make sure the old store is still in use.
  EXPECT_EQ(fits ? 1 : 0, GrowRegionBoxes(&a, n));
  EXPECT_EQ(10, RegionBoxCount(&a));
  EXPECT_TRUE(IsValid(&a));
  EXPECT_GT(a.r.data->capacity, 0);

  Region hinted;
  InitRegion(&hinted.r, nullptr, n);
  // InitRegion's outcome is read from the store here: a refused size leaves the region on the
  // shared empty store.
  EXPECT_EQ(fits, hinted.r.data != &EmptyRegionData);

  std::vector<WireRectangle> dots;
  // Lays the dots out in 200 rows of 200 at even coordinates up to 398. They come in banded order
  // and none touch, so no merging can bring the count below 40000.
  for (int i = 0; i < n; ++i) dots.push_back({static_cast<int16_t>(2 * (i % 200)), static_cast<int16_t>(2 * (i / 200)), 1, 1});
  BoxRegion* many = RectanglesToRegion(n, dots.data(), kClipYXBanded);
  EXPECT_EQ(fits, many != nullptr) << "refused as BadAlloc, never a store with a wrapped count";
  if (many) {
    EXPECT_EQ(n, RegionBoxCount(many));
    DisposeRegion(many);
  }
}

}  // namespace

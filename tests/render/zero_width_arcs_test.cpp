/*
 * Draws thin arcs through miDrawThinArcs into a counting Framebuffer and checks the pixels as
 * sets. Draw resets the counts, draws and returns the touched pixels, and the tests compare that
 * set with the ideal ellipse, with the whole outline, or with the same arc split, reversed,
 * shifted or dashed. Angles count 23040 to a full turn, 64 to a degree, so 5760 is a quarter. Many
 * tests also want MostHits to be 1, because a set alone would hide a pixel drawn twice.
 */
#include "zero_width_arcs.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "framebuffer.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
using PixelSet = std::set<std::pair<int, int>>;

// The fields are 16 bits wide, so sums passed in must fit: the largest end angle in the
// PartialArcs table is 17280 + 11520 = 28800, below 32768.
WireArc Arc(int x, int y, int w, int h, int a1, int a2) {
  return {static_cast<int16_t>(x), static_cast<int16_t>(y), static_cast<uint16_t>(w), static_cast<uint16_t>(h),
          static_cast<int16_t>(a1), static_cast<int16_t>(a2)};
}

PixelSet Draw(Framebuffer& fb, std::vector<WireArc> arcs) {
  fb.ResetCounts();
  miDrawThinArcs(fb.drawable(), fb.gc(), static_cast<int>(arcs.size()), arcs.data());
  return fb.Touched();
}

// Every pixel of the outline lies within a pixel of the ideal ellipse (pixel centres at integers).
double DistanceToEllipse(const WireArc& a, int px, int py) {
  double cx = a.x + a.width / 2.0, cy = a.y + a.height / 2.0, rx = a.width / 2.0, ry = a.height / 2.0;
  double best = 1e9;
  // Samples every tenth of a degree, so the result can only overstate the distance. At radius 400
  // the samples lie about 0.7 pixels apart, still fine enough for a limit of 1.0. The sine term is
  // subtracted because rows grow downward.
  for (int i = 0; i < 3600; ++i) {
    double t = i * kPi / 1800;
    best = std::fmin(best, std::hypot(cx + rx * std::cos(t) - px, cy - ry * std::sin(t) - py));
  }
  return best;
}

// 8-connected: every pixel of a closed outline has at least two neighbours.
void ExpectClosedOutline(const PixelSet& s) {
  for (const auto& p : s) {
    int neighbours = 0;
    for (int dy = -1; dy <= 1; ++dy)
      for (int dx = -1; dx <= 1; ++dx) neighbours += (dx || dy) && s.count({p.first + dx, p.second + dy});
    EXPECT_GE(neighbours, 2) << p.first << "," << p.second;
  }
}

class FullOutlines : public ::testing::TestWithParam<std::pair<int, int>> {};

TEST_P(FullOutlines, LieOnTheEllipseClosedAndOnce) {
  auto [w, h] = GetParam();
  // The arc starts at 2 and ends at 2 + w, so three columns stay free behind it and a stray pixel
  // there still lands where it is counted.
  Framebuffer fb(w + 6, h + 6);
  WireArc arc = Arc(2, 2, w, h, 0, 23040);
  PixelSet s = Draw(fb, {arc});
  ASSERT_FALSE(s.empty());
  EXPECT_EQ(fb.MostHits(), 1) << fb.Picture();
  for (const auto& p : s) EXPECT_LT(DistanceToEllipse(arc, p.first, p.second), 1.0) << fb.Picture();
  if (w > 2 && h > 2) ExpectClosedOutline(s);
  // The other start angles of a whole turn give the same outline.
  EXPECT_EQ(Draw(fb, {Arc(2, 2, w, h, 3000, 23040)}), s);
}

INSTANTIATE_TEST_SUITE_P(Sizes, FullOutlines,
                         ::testing::Values(std::make_pair(10, 10), std::make_pair(11, 11), std::make_pair(40, 40),
                                           std::make_pair(41, 17), std::make_pair(30, 51), std::make_pair(2, 2),
                                           std::make_pair(3, 3), std::make_pair(1, 7), std::make_pair(9, 1),
                                           std::make_pair(120, 80)));

TEST(ThinArcs, EmptyAndDegenerateArcs) {
  Framebuffer fb(20, 20);
  EXPECT_TRUE(Draw(fb, {Arc(5, 5, 0, 0, 0, 23040)}).empty());
  EXPECT_EQ(fb.Calls("PolyPoint"), 0);
  fb.gc()->alu = 6;
  PixelSet s = Draw(fb, {Arc(5, 5, 0, 1, 0, 23040)});
  // An extent of n covers n + 1 pixels: height 1 gives rows 5 and 6, and height 12 from row 2
  // gives rows 2 to 14.
  EXPECT_EQ(s, (PixelSet{{5, 5}, {5, 6}}));
  EXPECT_EQ(fb.MostHits(), 1);
  // A width or height of 0 is a line; its two halves meet in one column or row and draw each pixel once.
  EXPECT_EQ(Draw(fb, {Arc(3, 2, 0, 12, 0, 23040)}), PixelBox(3, 2, 4, 15));
  EXPECT_EQ(fb.MostHits(), 1);
  EXPECT_EQ(Draw(fb, {Arc(2, 3, 13, 0, 0, 23040)}), PixelBox(2, 3, 16, 4));
  EXPECT_EQ(fb.MostHits(), 1);
  for (WireArc arc : {Arc(3, 2, 0, 12, 1000, 20000), Arc(2, 3, 14, 2, 11400, 11000), Arc(2, 3, 20, 2, 7000, 15000)}) {
    Draw(fb, {arc});
    EXPECT_EQ(fb.MostHits(), 1) << fb.Picture();
  }
  fb.gc()->alu = 3;
  EXPECT_TRUE(Draw(fb, {Arc(5, 5, 10, 10, 0, 0)}).size() <= 1u);
}

// A part of an arc lies on the whole outline; splitting an arc in two covers the same pixels.
struct PartCase {
  // a1 is the start and a2 the extent; split is the extent of the first of two pieces.
  int w, h, a1, a2, split;
};

class PartialArcs : public ::testing::TestWithParam<PartCase> {};

TEST_P(PartialArcs, SubsetOfOutlineAndSplitsJoin) {
  const PartCase& c = GetParam();
  Framebuffer fb(c.w + 6, c.h + 6);
  PixelSet full = Draw(fb, {Arc(2, 2, c.w, c.h, 0, 23040)});
  PixelSet part = Draw(fb, {Arc(2, 2, c.w, c.h, c.a1, c.a2)});
  ASSERT_FALSE(part.empty());
  EXPECT_EQ(fb.MostHits(), 1) << fb.Picture();
  for (const auto& p : part) EXPECT_TRUE(full.count(p)) << p.first << "," << p.second << fb.Picture();
  // The same arc from its other end: 1000 with extent 9000 becomes 10000 with extent -9000.
  EXPECT_EQ(Draw(fb, {Arc(2, 2, c.w, c.h, c.a1 + c.a2, -c.a2)}), part) << "negative extent";
  PixelSet a = Draw(fb, {Arc(2, 2, c.w, c.h, c.a1, c.split)});
  // For start 1000, extent 9000 and split 3000 the pieces are 1000 to 4000 and 4000 to 10000. Both
  // may draw the pixel at the join, which the union absorbs.
  PixelSet b = Draw(fb, {Arc(2, 2, c.w, c.h, c.a1 + c.split, c.a2 - c.split)});
  a.insert(b.begin(), b.end());
  EXPECT_EQ(a, part) << "split at " << c.split;
}

INSTANTIATE_TEST_SUITE_P(Table, PartialArcs,
                         ::testing::Values(PartCase{40, 40, 0, 5760, 2000}, PartCase{41, 41, 0, 11520, 5760},
                                           PartCase{40, 30, 1000, 9000, 3000}, PartCase{51, 31, 20000, 8000, 3040},
                                           PartCase{60, 60, 17280, 11520, 5760}, PartCase{33, 47, 7000, 12000, 6000}));

TEST(ThinArcs, FirstQuadrantStaysUpperRight) {
  Framebuffer fb(50, 50);
  PixelSet s = Draw(fb, {Arc(5, 5, 40, 40, 0, 5760)});
  for (const auto& p : s) {
    // The centre is 5 + 40 / 2 = 25 in both directions, and up means smaller y.
    EXPECT_GE(p.first, 25);
    EXPECT_LE(p.second, 25);
  }
  EXPECT_TRUE(s.count({45, 25}));  // three o'clock
  EXPECT_TRUE(s.count({25, 5}));   // twelve o'clock
}

TEST(ThinArcs, LargeCircleStaysOnTheThinPath) {
  Framebuffer fb(805, 805);
  WireArc arc = Arc(1, 1, 801, 801, 0, 23040);
  PixelSet s = Draw(fb, {arc});
  // An 8-connected circle of radius 400.5 has about 4 * sqrt(2) * 400.5 = 2265 pixels, so 2000
  // rules out an outline with large gaps.
  EXPECT_GT(s.size(), 2000u);
  EXPECT_EQ(fb.MostHits(), 1);
  EXPECT_LT(DistanceToEllipse(arc, s.begin()->first, s.begin()->second), 1.0);
}

// Arcs whose outline cannot reach the drawable (it lies wholly inside or wholly outside them) are left
// undrawn; those near the drawable's edges and corners still draw exactly what a drawable holding them
// shows there.
TEST(ThinArcs, ArcsAroundASmallDrawableDrawWhatCanBeSeen) {
  const int shift = 450;
  std::mt19937 rng(5);
  int drawn = 0;
  for (int i = 0; i < 40; ++i) {
    int w = 20 + static_cast<int>(rng() % 880), h = 20 + static_cast<int>(rng() % 880);
    // x lies in 33 - w to 32 and y in 25 - h to 24, so each arc's box covers the middle of the 64
    // by 48 drawable. The casts keep the negation signed.
    int x = -static_cast<int>(rng() % static_cast<uint32_t>(w)) + 32, y = -static_cast<int>(rng() % static_cast<uint32_t>(h)) + 24;
    WireArc arc = Arc(x, y, w, h, static_cast<int>(rng() % 23040), 23040);
    Framebuffer small(64, 48), whole(1400, 1400);
    PixelSet seen = Draw(small, {arc});
    // The small drawable's area sits at (450, 450) of the large one, so reading the hits there
    // gives what should be seen.
    Draw(whole, {Arc(x + shift, y + shift, w, h, arc.angle1, arc.angle2)});
    PixelSet expected;
    for (int py = 0; py < 48; ++py)
      for (int px = 0; px < 64; ++px)
        if (whole.Hits(px + shift, py + shift)) expected.insert({px, py});
    EXPECT_EQ(expected, seen) << "arc " << x << "," << y << " " << w << "x" << h;
    drawn += !seen.empty();
  }
  // Without this the comparison could pass with every set empty.
  EXPECT_GT(drawn, 10);
}

TEST(ThinArcs, HugeArcsAroundASmallDrawableCostNothing) {
  Framebuffer fb(64, 48);
  // -32768 + 65535 = 32767, the widest box the 16-bit fields can hold. Walking 2000 such outlines
  // would be slow, so they have to be dropped before any pixel is produced.
  std::vector<WireArc> arcs(2000, Arc(-32768, -32768, 65535, 65535, 0, 23040));
  EXPECT_TRUE(Draw(fb, arcs).empty()) << "the drawable lies inside every one of them";
  EXPECT_EQ(0, fb.Calls("PolyPoint") + fb.Calls("FillSpans"));
}

TEST(ThinArcs, NonSolidFillDrawsWidthOneSpansTranslated) {
  Framebuffer plain(40, 40), moved(40, 40, 7, 9);
  WireArc arc = Arc(3, 3, 30, 20, 1000, 15000);
  PixelSet expected = Draw(plain, {arc});
  moved.gc()->fillStyle = 1;
  moved.SetTranslate(true);
  EXPECT_EQ(Draw(moved, {arc}), expected);
  EXPECT_EQ(moved.Calls("FillSpans"), 1);
  EXPECT_EQ(moved.Calls("PolyPoint"), 0);
}

TEST(ThinArcs, DoubleDashSplitsTheSolidOutlineAndRestoresTheForeground) {
  Framebuffer fb(50, 50);
  WireArc arc = Arc(4, 4, 40, 36, 0, 23040);
  PixelSet solid = Draw(fb, {arc});
  fb.Fill(0);
  fb.gc()->lineStyle = 2;
  fb.gc()->fgPixel = 1;
  fb.gc()->bgPixel = 2;
  fb.gc()->alu = 6;
  PixelSet dashed = Draw(fb, {arc});
  EXPECT_EQ(dashed, solid);
  EXPECT_EQ(fb.MostHits(), 1);
  int on = 0, off = 0;
  for (const auto& p : dashed) (fb.Pixel(p.first, p.second) == 1 ? on : off)++;
  EXPECT_GT(on, 0);
  EXPECT_GT(off, 0);
  EXPECT_LE(std::abs(on - off), 8);
  EXPECT_EQ(fb.gc()->fgPixel, 1u);
  // One validation for the switch to the background colour, one for the switch back; the last must
  // have seen foreground 1 again.
  ASSERT_GE(fb.Calls("ValidateGC"), 2);
  EXPECT_EQ(fb.calls.back().op, "ValidateGC");
  EXPECT_EQ(fb.calls.back().foreground, 1u);
}

TEST(ThinArcs, OnOffDashDrawsOnlyTheOnDashes) {
  Framebuffer fb(50, 50);
  fb.gc()->lineStyle = 1;
  uint8_t dashes[] = {3, 5};
  fb.gc()->dash = dashes;
  PixelSet on = Draw(fb, {Arc(4, 4, 40, 40, 0, 23040)});
  EXPECT_EQ(fb.Calls("ValidateGC"), 0);
  fb.gc()->lineStyle = 0;
  PixelSet solid = Draw(fb, {Arc(4, 4, 40, 40, 0, 23040)});
  // 3 of every 8 pixels are on, 0.375 of the solid outline; the last dash may be cut short, hence
  // the tolerance.
  EXPECT_NEAR(static_cast<double>(on.size()) / solid.size(), 3.0 / 8, 0.05);
}

// Arcs that join continue the pattern and draw the shared point once, as one arc would.
TEST(ThinArcs, DashPatternCarriesAcrossJoinedArcs) {
  Framebuffer fb(60, 60);
  fb.gc()->lineStyle = 1;
  uint8_t dashes[] = {5, 3};
  fb.gc()->dash = dashes;
  fb.gc()->alu = 6;
  PixelSet one = Draw(fb, {Arc(4, 4, 50, 50, 1000, 9000)});
  // The second arc starts where the first ends, 1000 + 4000 = 5000, and both drawings end at
  // 10000.
  PixelSet two = Draw(fb, {Arc(4, 4, 50, 50, 1000, 4000), Arc(4, 4, 50, 50, 5000, 5000)});
  EXPECT_EQ(fb.MostHits(), 1) << fb.Picture();
  EXPECT_EQ(two, one);
}

TEST(ThinArcs, ClosedDashedChainDrawsItsStartOnce) {
  Framebuffer fb(60, 60);
  fb.gc()->lineStyle = 2;
  fb.gc()->fillStyle = 1;  // spans, no colour switch: every pixel counted in one pass
  fb.gc()->alu = 6;
  // Both joins are shared points: 11520 between the halves, and 23040, which is 0 again.
  PixelSet s = Draw(fb, {Arc(4, 4, 50, 50, 0, 11520), Arc(4, 4, 50, 50, 11520, 11520)});
  EXPECT_EQ(fb.MostHits(), 1) << fb.Picture();
  fb.gc()->lineStyle = 0;
  EXPECT_EQ(Draw(fb, {Arc(4, 4, 50, 50, 0, 23040)}), s);
}

TEST(ThinArcs, DashOffsetShiftsThePattern) {
  Framebuffer fb(60, 60);
  fb.gc()->lineStyle = 1;
  PixelSet a = Draw(fb, {Arc(4, 4, 50, 50, 0, 23040)});
  fb.gc()->dashOffset = 4;
  PixelSet b = Draw(fb, {Arc(4, 4, 50, 50, 0, 23040)});
  // The offset must move the on dashes onto the former gaps, so no pixel is in both sets.
  for (const auto& p : a) EXPECT_FALSE(b.count(p));
}

}  // namespace

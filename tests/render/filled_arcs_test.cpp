#include "filled_arcs.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>
#include <set>

#include "framebuffer.h"
#include "heap.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
using PixelSet = std::set<std::pair<int, int>>;

WireArc Arc(int x, int y, int w, int h, int a1, int a2) {
  return {static_cast<int16_t>(x), static_cast<int16_t>(y), static_cast<uint16_t>(w), static_cast<uint16_t>(h),
          static_cast<int16_t>(a1), static_cast<int16_t>(a2)};
}

PixelSet Fill(Framebuffer& fb, WireArc arc, int mode = kArcModePieSlice) {
  fb.ResetCounts();
  fb.gc()->arcMode = mode;
  miFillArcs(fb.drawable(), fb.gc(), 1, &arc);
  return fb.Touched();
}

// The filled shape as geometry (pixel centres at integer coordinates): with P relative to the centre, y upward, and (ex, ey) = (P.x / (w/2),
// P.y / (h/2)) on the unit circle's scale, a pie slice holds the points whose angle lies in the arc and a
// chord those on the arc's side of the line between the end points.
struct ArcShape {
  WireArc arc;
  int mode;
  bool Contains(double px, double py) const {
    double cx = arc.x + arc.width / 2.0, cy = arc.y + arc.height / 2.0;
    double ex = (px - cx) / (arc.width / 2.0), ey = (cy - py) / (arc.height / 2.0);
    if (ex * ex + ey * ey > 1 + 1e-9) return false;
    if (arc.angle2 >= 23040 || arc.angle2 <= -23040) return true;
    double a1 = arc.angle1 / 64.0 * kPi / 180, a2 = arc.angle2 / 64.0 * kPi / 180;
    if (a2 < 0) {
      a1 += a2;
      a2 = -a2;
    }
    if (mode == kArcModePieSlice) {
      double phi = std::atan2(ey, ex) - a1;
      phi = std::fmod(std::fmod(phi, 2 * kPi) + 2 * kPi, 2 * kPi);
      return phi <= a2 + 1e-9 || phi >= 2 * kPi - 1e-9;
    }
    double sx = std::cos(a1), sy = std::sin(a1), tx = std::cos(a1 + a2), ty = std::sin(a1 + a2);
    return (tx - sx) * (ey - sy) - (ty - sy) * (ex - sx) <= 1e-9;
  }
};

// Pixels whose neighbourhood lies wholly inside the shape must be drawn, those whose neighbourhood lies
// wholly outside must not; the boundary band is the algorithm's to decide.
void ExpectMatchesShape(const PixelSet& drawn, const ArcShape& shape, int width, int height) {
  int wrong = 0;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      int in = 0;
      for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) in += shape.Contains(x + dx, y + dy);
      bool isDrawn = drawn.count({x, y}) > 0;
      if ((in == 9 && !isDrawn) || (in == 0 && isDrawn)) {
        if (++wrong < 5) ADD_FAILURE() << "pixel " << x << "," << y << (isDrawn ? " drawn" : " missing");
      }
    }
  }
  EXPECT_EQ(wrong, 0);
}

TEST(FilledArcs, TenByTenCircleIsTenSymmetricRows) {
  Framebuffer fb(12, 12);
  PixelSet s = Fill(fb, Arc(0, 0, 10, 10, 0, 23040));
  EXPECT_EQ(fb.Calls("FillSpans"), 1);
  std::set<int> rows;
  for (const auto& p : s) rows.insert(p.second);
  EXPECT_EQ(rows, (std::set<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
  // Rows mirror about the centre row 5; the top row holds the one pixel on the circle's edge.
  for (const auto& p : s) {
    if (p.second == 0) continue;
    EXPECT_TRUE(s.count({p.first, 10 - p.second})) << fb.Picture();
  }
  EXPECT_TRUE(s.count({5, 0}));
  EXPECT_EQ(fb.MostHits(), 1);
  ExpectMatchesShape(s, {Arc(0, 0, 10, 10, 0, 23040), kArcModePieSlice}, 12, 12);
}

TEST(FilledArcs, SkipsEmptyArcsAndOddHeightsOfWidthOne) {
  Framebuffer fb(8, 8);
  for (WireArc arc : {Arc(1, 1, 1, 3, 0, 23040), Arc(1, 1, 0, 5, 0, 23040), Arc(1, 1, 5, 0, 0, 23040),
                      Arc(1, 1, 5, 5, 0, 0)}) {
    EXPECT_TRUE(Fill(fb, arc).empty());
    EXPECT_EQ(fb.Calls("FillSpans"), 0);
  }
  EXPECT_FALSE(Fill(fb, Arc(1, 1, 1, 2, 0, 23040)).empty());
}

TEST(FilledArcs, WholeEllipseBeyondOneTurnAndNegative) {
  Framebuffer fb(40, 30);
  PixelSet full = Fill(fb, Arc(2, 3, 31, 20, 0, 23040));
  EXPECT_EQ(Fill(fb, Arc(2, 3, 31, 20, 1000, -23040)), full);
  EXPECT_EQ(Fill(fb, Arc(2, 3, 31, 20, 4000, 30000)), full);
  // One unit short of a turn is a slice, which may only lose pixels.
  PixelSet slice = Fill(fb, Arc(2, 3, 31, 20, 0, 23039));
  for (const auto& p : slice) EXPECT_TRUE(full.count(p));
  EXPECT_GT(slice.size(), full.size() * 9 / 10);
}

TEST(FilledArcs, FirstQuadrantPieAndChord) {
  Framebuffer fb(30, 30);
  PixelSet pie = Fill(fb, Arc(5, 5, 20, 20, 0, 5760));
  for (const auto& p : pie) {
    EXPECT_GE(p.first, 15) << fb.Picture();
    EXPECT_LT(p.second, 15) << fb.Picture();
  }
  ExpectMatchesShape(pie, {Arc(5, 5, 20, 20, 0, 5760), kArcModePieSlice}, 30, 30);
  PixelSet chord = Fill(fb, Arc(5, 5, 20, 20, 0, 5760), kArcModeChord);
  ExpectMatchesShape(chord, {Arc(5, 5, 20, 20, 0, 5760), kArcModeChord}, 30, 30);
  for (const auto& p : chord) EXPECT_TRUE(pie.count(p));
  EXPECT_LT(chord.size(), pie.size() / 2);
}

struct ShapeCase {
  int x, y, w, h, a1, a2, mode;
};

class FilledArcShapes : public ::testing::TestWithParam<ShapeCase> {};

// Each shape against its geometry, and drawn once per pixel (what xor and the like need).
TEST_P(FilledArcShapes, MatchesGeometryWithEachPixelOnce) {
  const ShapeCase& c = GetParam();
  Framebuffer fb(c.x + c.w + 4, c.y + c.h + 4);
  fb.gc()->alu = 6;
  WireArc arc = Arc(c.x, c.y, c.w, c.h, c.a1, c.a2);
  PixelSet s = Fill(fb, arc, c.mode);
  EXPECT_EQ(fb.MostHits(), s.empty() ? 0 : 1) << fb.Picture();
  EXPECT_EQ(fb.outside, 0);
  ExpectMatchesShape(s, {arc, c.mode}, c.x + c.w + 4, c.y + c.h + 4);
}

constexpr int kPie = kArcModePieSlice, kChord = kArcModeChord;
INSTANTIATE_TEST_SUITE_P(
    Table, FilledArcShapes,
    ::testing::Values(ShapeCase{2, 2, 40, 40, 0, 23040, kPie}, ShapeCase{2, 2, 41, 27, 0, 23040, kPie},
                      ShapeCase{2, 2, 40, 40, 30 * 64, 60 * 64, kPie}, ShapeCase{2, 2, 41, 30, 100 * 64, 50 * 64, kPie},
                      ShapeCase{2, 2, 40, 31, 200 * 64, 70 * 64, kPie}, ShapeCase{2, 2, 40, 40, 45 * 64, 200 * 64, kPie},
                      // both edges in one half with the end before the start: that half is flipped
                      ShapeCase{2, 2, 40, 40, 120 * 64, 300 * 64, kPie}, ShapeCase{2, 2, 41, 33, 300 * 64, 300 * 64, kPie},
                      ShapeCase{2, 2, 40, 40, 90 * 64, -60 * 64, kPie}, ShapeCase{2, 2, 40, 40, -30 * 64, 100 * 64, kPie},
                      ShapeCase{2, 2, 40, 40, 0, 180 * 64, kPie}, ShapeCase{2, 2, 40, 40, 180 * 64, 180 * 64, kPie},
                      ShapeCase{2, 2, 40, 40, 90 * 64, 180 * 64, kPie}, ShapeCase{2, 2, 40, 40, 270 * 64, 90 * 64, kPie},
                      ShapeCase{2, 2, 40, 40, 30 * 64, 60 * 64, kChord}, ShapeCase{2, 2, 41, 29, 10 * 64, 250 * 64, kChord},
                      ShapeCase{2, 2, 40, 40, 0, 180 * 64, kChord}, ShapeCase{2, 2, 40, 40, 180 * 64, 180 * 64, kChord},
                      ShapeCase{2, 2, 40, 40, 90 * 64, 180 * 64, kChord}, ShapeCase{2, 2, 40, 40, 270 * 64, 180 * 64, kChord},
                      ShapeCase{2, 2, 33, 40, 200 * 64, -90 * 64, kChord}, ShapeCase{2, 2, 40, 40, 350 * 64, 40 * 64, kChord},
                      // the double-precision path: an ellipse above 800 pixels
                      ShapeCase{2, 2, 900, 100, 0, 23040, kPie}, ShapeCase{2, 2, 900, 100, 20 * 64, 130 * 64, kPie},
                      ShapeCase{2, 2, 900, 100, 20 * 64, 130 * 64, kChord}, ShapeCase{2, 2, 900, 900, 0, 23040, kPie}));

TEST(FilledArcs, NegativeExtentCoversTheSameSlice) {
  Framebuffer fb(50, 50);
  for (int mode : {kPie, kChord}) {
    EXPECT_EQ(Fill(fb, Arc(3, 4, 40, 35, 100 * 64, -70 * 64), mode), Fill(fb, Arc(3, 4, 40, 35, 30 * 64, 70 * 64), mode));
  }
}

TEST(FilledArcs, TranslateFlagAddsTheDrawablePosition) {
  Framebuffer plain(40, 40), moved(40, 40, 100, 200);
  moved.SetTranslate(true);
  for (int mode : {kPie, kChord}) {
    EXPECT_EQ(Fill(plain, Arc(3, 4, 30, 21, 20 * 64, 200 * 64), mode),
              Fill(moved, Arc(3, 4, 30, 21, 20 * 64, 200 * 64), mode));
    EXPECT_EQ(Fill(plain, Arc(3, 4, 30, 21, 0, 23040), mode), Fill(moved, Arc(3, 4, 30, 21, 0, 23040), mode));
  }
}

// An ellipse of 9000 visible rows, full and as a pie slice: one FillSpans in the 32-bit configuration; in the
// 16-bit one, whose heap holds one chunk of 8005 spans, one call per full chunk. Each pixel once either way.
TEST(FilledArcs, TallArcsAreDrawnInChunksInTheSixteenBitConfiguration) {
  for (int angle : {23040, 17280}) {
    Framebuffer fb(8, 9000);
    PixelSet s = Fill(fb, Arc(0, 0, 8, 9000, 0, angle));
    EXPECT_EQ(fb.MostHits(), 1);
    std::set<int> rows;
    for (const auto& p : s) rows.insert(p.second);
    EXPECT_GT(rows.size(), 8500u) << angle;
    EXPECT_EQ(fb.Calls("FillSpans"), IsSixteenBitBuild() ? 2 : 1) << angle;
  }
}

TEST(FilledArcs, HugeArcsFarOutStayInTheCoordinateRange) {
  Framebuffer fb(64, 64);
  WireArc arcs[] = {Arc(-32768, -32768, 65535, 65535, 0, 23040), Arc(32000, 32000, 65535, 1000, 0, 9000)};
  fb.gc()->arcMode = kPie;
  miFillArcs(fb.drawable(), fb.gc(), 2, arcs);
  // The first arc covers the whole framebuffer; nothing wraps around into it from the second.
  EXPECT_EQ(fb.Touched(), PixelBox(0, 0, 64, 64));
  EXPECT_EQ(fb.MostHits(), 1);
}

// Only the rows that can be seen are stepped; the stepper jumps over the others. Whole ellipses, pie
// slices and chords of every size class (circles, small ellipses stepped in integers, large ones in
// doubles) crossing a small drawable, moved or not, draw there what a drawable holding them shows.
TEST(FilledArcs, ArcsAroundASmallDrawableDrawWhatCanBeSeen) {
  const int shift = 500;
  std::mt19937 rng(17);
  int compared = 0;
  Framebuffer whole(1500, 1500);
  for (int i = 0; i < 60; ++i) {
    int w = 20 + static_cast<int>(rng() % 980), h = i % 3 == 0 ? w : 20 + static_cast<int>(rng() % 980);
    int x = -static_cast<int>(rng() % static_cast<uint32_t>(w)) + 32;
    int y = -static_cast<int>(rng() % static_cast<uint32_t>(h)) + 24;
    int a1 = static_cast<int>(rng() % 23040) - 11520;
    int a2 = i % 5 == 0 ? 23040 : static_cast<int>(rng() % 46080) - 23040;
    int mode = i % 2 ? kPie : kChord;
    Framebuffer small(64, 48, i % 4 == 0 ? 5 : 0, i % 4 == 0 ? 9 : 0);
    small.SetTranslate(i % 4 == 0);
    PixelSet seen = Fill(small, Arc(x, y, w, h, a1, a2), mode);
    whole.ResetCounts();
    whole.gc()->arcMode = mode;
    WireArc far = Arc(x + shift, y + shift, w, h, a1, a2);
    miFillArcs(whole.drawable(), whole.gc(), 1, &far);
    PixelSet expected;
    for (int py = 0; py < 48; ++py)
      for (int px = 0; px < 64; ++px)
        if (whole.Hits(px + shift, py + shift)) expected.insert({px, py});
    EXPECT_EQ(expected, seen) << "arc " << x << "," << y << " " << w << "x" << h << " " << a1 << " " << a2;
    EXPECT_LE(small.MostHits(), 1);
    compared += static_cast<int>(seen.size());
  }
  EXPECT_GT(compared, 20000);
}

// Thousands of arcs of the largest size over a small drawable hand on only its rows.
TEST(FilledArcs, HugeArcsCostWhatTheDrawableShows) {
  Framebuffer fb(64, 48);
  std::vector<WireArc> arcs;
  for (int i = 0; i < 3000; ++i)
    arcs.push_back(i % 3 == 0 ? Arc(-32768, -32768, 65535, 65535, 0, 23040)
                              : Arc(-32768 + i, -32700, 65535, 65000, i * 7, 9000 + i));
  for (int mode : {kPie, kChord}) {
    fb.ResetCounts();
    fb.calls.clear();
    fb.gc()->arcMode = mode;
    miFillArcs(fb.drawable(), fb.gc(), static_cast<int>(arcs.size()), arcs.data());
    int64_t spans = 0;
    for (const auto& c : fb.calls)
      if (c.op == "FillSpans") spans += c.count;
    EXPECT_LE(spans, 3000 * 2 * 48 * 2);
    EXPECT_EQ(fb.Touched(), PixelBox(0, 0, 64, 48));
  }
}

}  // namespace

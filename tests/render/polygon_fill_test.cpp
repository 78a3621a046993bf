#include "polygon_fill.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "framebuffer.h"

namespace {

TEST(RasterFunctions, AllSixteenFollowTheXDefinitions) {
  const uint32_t s = 0xF0F0A5A5, d = 0xFF00CC33;
  const uint32_t want[16] = {0,          s & d,     s & ~d,  s,        ~s & d, d,       s ^ d,        s | d,
                             ~(s | d),   ~s ^ d,    ~d,      s | ~d,   ~s,     ~s | d,  ~(s & d),     0xFFFFFFFF};
  for (int alu = 0; alu < 16; ++alu) EXPECT_EQ(want[alu], ApplyRasterFunction(alu, s, d)) << alu;
}

std::vector<WirePoint> Points(std::initializer_list<std::pair<int, int>> list) {
  std::vector<WirePoint> v;
  for (auto& p : list) v.push_back({static_cast<int16_t>(p.first), static_cast<int16_t>(p.second)});
  return v;
}

TEST(PolygonFill, DegeneratePolygonsDrawNothing) {
  for (int shape : {kShapeConvex, kShapeComplex}) {
    Framebuffer fb(20, 20);
    auto two = Points({{1, 1}, {10, 10}});
    miFillPoly(fb.drawable(), fb.gc(), shape, kCoordModeOrigin, 2, two.data());
    auto flat = Points({{1, 5}, {10, 5}, {15, 5}, {3, 5}});
    miFillPoly(fb.drawable(), fb.gc(), shape, kCoordModeOrigin, 4, flat.data());
    EXPECT_TRUE(fb.Touched().empty()) << shape << fb.Picture();
  }
}

TEST(PolygonFill, RectangleLeavesBottomRowAndRightColumn) {
  for (int shape : {kShapeConvex, kShapeComplex}) {
    Framebuffer fb(20, 20);
    auto square = Points({{0, 0}, {10, 0}, {10, 10}, {0, 10}});
    miFillPoly(fb.drawable(), fb.gc(), shape, kCoordModeOrigin, 4, square.data());
    EXPECT_EQ(PixelBox(0, 0, 10, 10), fb.Touched()) << shape << fb.Picture();
    EXPECT_EQ(1, fb.MostHits());
  }
}

// A pentagram: the even-odd rule leaves the pentagon in its middle empty, the winding rule fills it.
TEST(PolygonFill, StarCentreFollowsTheFillRule) {
  auto star = Points({{20, 0}, {32, 38}, {0, 14}, {40, 14}, {8, 38}});
  for (int rule : {0, 1}) {
    Framebuffer fb(41, 41);
    fb.gc()->fillRule = rule;
    auto p = star;
    miFillPoly(fb.drawable(), fb.gc(), kShapeComplex, kCoordModeOrigin, 5, p.data());
    EXPECT_EQ(rule == 1, fb.Hits(20, 20) == 1) << "rule " << rule << fb.Picture();
    EXPECT_EQ(1, fb.Hits(20, 5)) << "the top point is inside under both rules";
    EXPECT_EQ(1, fb.MostHits());
  }
}

TEST(PolygonFill, TwiceWoundSquareIsEmptyEvenOddAndFilledWinding) {
  auto twice = Points({{0, 0}, {8, 0}, {8, 8}, {0, 8}, {0, 0}, {8, 0}, {8, 8}, {0, 8}});
  for (int rule : {0, 1}) {
    Framebuffer fb(10, 10);
    fb.gc()->fillRule = rule;
    auto p = twice;
    miFillPoly(fb.drawable(), fb.gc(), kShapeComplex, kCoordModeOrigin, 8, p.data());
    std::set<std::pair<int, int>> want;
    if (rule == 1) want = PixelBox(0, 0, 8, 8);
    EXPECT_EQ(want, fb.Touched()) << rule;
  }
}

TEST(PolygonFill, ConvexPolygonWhoseChainTurnsUpDrawsNothing) {
  Framebuffer fb(30, 30);
  // The left chain goes down to (2, 20) and back up to (8, 5) before the bottom.
  auto notConvex = Points({{10, 0}, {2, 20}, {8, 5}, {12, 25}, {20, 10}});
  miFillPoly(fb.drawable(), fb.gc(), kShapeConvex, kCoordModeOrigin, 5, notConvex.data());
  EXPECT_TRUE(fb.Touched().empty()) << fb.Picture();
  EXPECT_EQ(0, fb.Calls("FillSpans"));
}

TEST(PolygonFill, TallPolygonsFlushTheSpanBufferEvery200Lines) {
  Framebuffer fb(10, 460);
  auto tall = Points({{0, 0}, {5, 0}, {5, 450}, {0, 450}});
  miFillPoly(fb.drawable(), fb.gc(), kShapeComplex, kCoordModeOrigin, 4, tall.data());
  std::vector<int> sizes;
  for (const auto& c : fb.calls)
    if (c.op == "FillSpans") sizes.push_back(c.count);
  EXPECT_EQ((std::vector<int>{200, 200, 50}), sizes);
}

TEST(PolygonFill, RelativePointsTranslateOnlyTheFirst) {
  Framebuffer fb(40, 40, 10, 20);
  fb.SetTranslate(true);
  // Drawn at (5, 5) in the drawable: the filler hands (15, 25) on, which the back end maps back.
  auto relative = Points({{5, 5}, {6, 0}, {0, 4}, {-6, 0}});
  miFillPoly(fb.drawable(), fb.gc(), kShapeConvex, kCoordModePrevious, 4, relative.data());
  EXPECT_EQ(15, relative[0].x);
  EXPECT_EQ(21, relative[1].x);
  EXPECT_EQ(29, relative[2].y);
  EXPECT_EQ(PixelBox(5, 5, 11, 9), fb.Touched()) << fb.Picture();
}

// Triangles sharing edges, fanned from random inner points of a grid of cells, tile the grid exactly: the
// half-open rules give every pixel to one triangle only. With xor that is what keeps the picture right.
TEST(PolygonFill, TrianglesSharingEdgesTileWithoutOverlap) {
  for (uint32_t seed = 1; seed <= 30; ++seed) {
    std::mt19937 rng(seed);
    const int cell = 12, cells = 4;
    Framebuffer fb(cell * cells, cell * cells);
    fb.gc()->alu = 6;
    std::vector<std::pair<int, int>> corner((cells + 1) * (cells + 1));
    for (int j = 0; j <= cells; ++j)
      for (int i = 0; i <= cells; ++i) {
        bool border = i == 0 || j == 0 || i == cells || j == cells;
        int jx = border ? 0 : static_cast<int>(rng() % 7) - 3, jy = border ? 0 : static_cast<int>(rng() % 7) - 3;
        corner[j * (cells + 1) + i] = {i * cell + jx, j * cell + jy};
      }
    for (int j = 0; j < cells; ++j) {
      for (int i = 0; i < cells; ++i) {
        auto c = [&](int di, int dj) { return corner[(j + dj) * (cells + 1) + i + di]; };
        std::pair<int, int> quad[4] = {c(0, 0), c(1, 0), c(1, 1), c(0, 1)};
        int split = rng() % 2;
        std::pair<int, int> t1[3] = {quad[0 + split], quad[1 + split], quad[(2 + split) % 4]};
        std::pair<int, int> t2[3] = {quad[(2 + split) % 4], quad[(3 + split) % 4], quad[0 + split]};
        for (auto* t : {t1, t2}) {
          auto p = Points({t[0], t[1], t[2]});
          miFillPoly(fb.drawable(), fb.gc(), (i + j) % 2 ? kShapeConvex : kShapeComplex, kCoordModeOrigin, 3,
                     p.data());
        }
      }
    }
    EXPECT_EQ(PixelBox(0, 0, cell * cells, cell * cells), fb.Touched()) << seed << fb.Picture();
    EXPECT_EQ(1, fb.MostHits()) << seed << fb.Picture();
  }
}

// Rows above the drawable are jumped, not walked: random complex polygons reaching far above and below a
// small drawable draw exactly the pixels that the same polygons draw into a drawable tall enough to hold
// them, under both fill rules.
TEST(PolygonFill, PolygonsReachingFarOutsideTheDrawableDrawWhatTheVisibleRowsHold) {
  const int width = 64, height = 48, above = 2000;
  for (uint32_t seed = 1; seed <= 40; ++seed) {
    std::mt19937 rng(seed);
    std::vector<std::pair<int, int>> corners;
    int n = 3 + static_cast<int>(rng() % 12);
    for (int i = 0; i < n; ++i)
      corners.push_back({static_cast<int>(rng() % 1200) - 568, static_cast<int>(rng() % 4000) - above});
    for (int rule : {0, 1}) {
      Framebuffer small(width, height), tall(width, above + 2100);
      small.gc()->fillRule = tall.gc()->fillRule = rule;
      std::vector<WirePoint> p, shifted;
      for (auto& c : corners) {
        p.push_back({static_cast<int16_t>(c.first), static_cast<int16_t>(c.second)});
        shifted.push_back({static_cast<int16_t>(c.first), static_cast<int16_t>(c.second + above)});
      }
      miFillPoly(small.drawable(), small.gc(), kShapeComplex, kCoordModeOrigin, n, p.data());
      miFillPoly(tall.drawable(), tall.gc(), kShapeComplex, kCoordModeOrigin, n, shifted.data());
      int differ = 0;
      for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) differ += small.Hits(x, y) != tall.Hits(x, y + above);
      EXPECT_EQ(0, differ) << "seed " << seed << " rule " << rule;
    }
  }
}

// A polygon at the corners of the coordinate space over a small drawable costs what its visible rows cost.
TEST(PolygonFill, CornersOfTheCoordinateSpaceHandOnlyVisibleRows) {
  Framebuffer fb(64, 48);
  std::vector<WirePoint> corners;
  for (int i = 0; i < 1024; ++i) {
    int16_t far = 32767, near = -32767;
    corners.push_back({i % 2 ? far : near, (i / 2) % 2 ? far : near});
  }
  for (int rule : {0, 1}) {
    fb.gc()->fillRule = rule;
    fb.calls.clear();
    auto p = corners;
    miFillPoly(fb.drawable(), fb.gc(), kShapeComplex, kCoordModeOrigin, 1024, p.data());
    int64_t spans = 0;
    for (const auto& c : fb.calls)
      if (c.op == "FillSpans") spans += c.count;
    EXPECT_LE(spans, 48 * 512) << "rule " << rule;
  }
}

TEST(PolygonFill, DoublePolygonFillsFractionalOutlines) {
  Framebuffer fb(20, 20);
  // A square from 2.5 to 7.5: the pixels whose x and y ceilings fall inside, rows 3..7 and columns 3..7.
  DoublePoint square[] = {{2.5, 2.5}, {7.5, 2.5}, {7.5, 7.5}, {2.5, 7.5}};
  miFillDoublePolygon(fb.drawable(), fb.gc(), 4, square, 0, 0, 0.0, 0.0);
  EXPECT_EQ(PixelBox(3, 3, 8, 8), fb.Touched()) << fb.Picture();
  fb.ResetCounts();
  miFillDoublePolygon(fb.drawable(), fb.gc(), 4, square, 10, 10, 0.0, 0.0);
  EXPECT_EQ(PixelBox(13, 13, 18, 18), fb.Touched()) << fb.Picture();
}

}  // namespace

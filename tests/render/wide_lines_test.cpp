/*
 * Checks wide line drawing by rasterising small paths into a Framebuffer and comparing the pixels
 * with exact boxes, with geometry computed in the test, or with a second drawing of the same path.
 * A Style goes through Configure into the framebuffer's GC, and miDrawWideLines then draws points
 * built by Points. Draw wraps these steps where the set of touched pixels is enough. Tests that
 * need hits per pixel, recorded calls, a displaced drawable or pixel values build their own
 * Framebuffer, and they too configure it before drawing.
 */
#include "wide_lines.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "framebuffer.h"

namespace {

using PixelSet = std::set<std::pair<int, int>>;

// The numbers go into the GC unchanged. As used by the expectations below, cap 0 is not-last, 1
// butt, 2 round and 3 projecting; join 0 is miter, 1 round and 2 bevel; alu 3 is copy and 6 xor.
struct Style {
  int width, cap, join, alu;
};

// Lets paths be written as plain int pairs. Values must fit in 16 bits, -32768 to 32767, or the
// casts change them.
std::vector<WirePoint> Points(std::initializer_list<std::pair<int, int>> list) {
  std::vector<WirePoint> p;
  // The casts are required: brace initialisation refuses to narrow a non-constant int to int16_t.
  for (auto& q : list) p.push_back({static_cast<int16_t>(q.first), static_cast<int16_t>(q.second)});
  return p;
}

// The width field has 16 bits, so 65535 is the largest width a Style can pass on intact.
void Configure(Framebuffer* fb, const Style& s) {
  fb->gc()->lineWidth = static_cast<uint16_t>(s.width);
  fb->gc()->capStyle = s.cap;
  fb->gc()->joinStyle = s.join;
  fb->gc()->alu = static_cast<uint8_t>(s.alu);
}

// Starts from a fresh framebuffer on each call, so results of different styles can be compared as
// sets. Pixels beyond size by size can't show up in the result, so a test looking for stray pixels
// needs a size that holds them.
PixelSet Draw(const Style& s, std::vector<WirePoint> p, int size = 64, int mode = 0) {
  Framebuffer fb(size, size);
  Configure(&fb, s);
  miDrawWideLines(fb.drawable(), fb.gc(), mode, static_cast<int>(p.size()), p.data());
  return fb.Touched();
}

// Pixel centres strictly inside the ideal shape must be drawn, and drawn ones may lie at most on its edge.
double SegmentDistance(double x, double y, double x1, double y1, double x2, double y2, double* along) {
  // The end points must differ, since len is a divisor. For the segment (0,0)-(10,0) and the point
  // (3,2), along becomes 30 / 10 = 3 and the result is 20 / 10 = 2.
  double dx = x2 - x1, dy = y2 - y1, len = std::hypot(dx, dy);
  *along = ((x - x1) * dx + (y - y1) * dy) / len;
  // This is the distance to the endless line through both points, so callers must also check along
  // against 0 and the length.
  return std::fabs((x - x1) * dy - (y - y1) * dx) / len;
}

TEST(WideLines, AxisAlignedSegmentsFillTheirRectangles) {
  // The boxes leave out their right and bottom edges. Width 4 at y 10 spans 8 to 12, hence rows 8
  // to 11; width 5 at x 10 spans 7.5 to 12.5, hence columns 8 to 12. A projecting cap adds half
  // the width at each end, so y 10 to 20 becomes 7.5 to 22.5, rows 8 to 22.
  struct Case {
    std::vector<WirePoint> points;
    int width, cap;
    PixelSet want;
  } cases[] = {
      {Points({{10, 10}, {20, 10}}), 4, 1, PixelBox(10, 8, 20, 12)},
      {Points({{10, 10}, {20, 10}}), 4, 3, PixelBox(8, 8, 22, 12)},
      {Points({{20, 10}, {10, 10}}), 4, 1, PixelBox(10, 8, 20, 12)},
      {Points({{10, 10}, {10, 20}}), 5, 1, PixelBox(8, 10, 13, 20)},
      {Points({{10, 10}, {10, 20}}), 5, 3, PixelBox(8, 8, 13, 23)},
      {Points({{10, 10}, {20, 10}}), 4, 0, PixelBox(10, 8, 20, 12)},  // not-last behaves as butt
      // Coincident points: a projecting square, nothing with butt caps.
      {Points({{5, 5}, {5, 5}}), 4, 3, PixelBox(3, 3, 7, 7)},
      {Points({{5, 5}}), 4, 1, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.want, Draw({c.width, c.cap, 0, 3}, c.points)) << c.width << " cap " << c.cap;
  }
}

TEST(WideLines, DiagonalSegmentCoversExactlyItsParallelogram) {
  struct Case {
    int x1, y1, x2, y2, width;
  } cases[] = {{5, 7, 50, 30, 7}, {50, 3, 8, 40, 6}, {10, 10, 13, 50, 9}, {3, 30, 60, 29, 4}, {20, 20, 21, 21, 8}};
  for (const Case& c : cases) {
    PixelSet got = Draw({c.width, 1, 0, 3}, Points({{c.x1, c.y1}, {c.x2, c.y2}}));
    for (int y = 0; y < 64; ++y) {
      for (int x = 0; x < 64; ++x) {
        double t;
        double s = SegmentDistance(x, y, c.x1, c.y1, c.x2, c.y2, &t);
        double len = std::hypot(c.x2 - c.x1, c.y2 - c.y1);
        // The 1e-9 margins absorb rounding and leave pixels exactly on an edge free to be drawn or
        // not. In the short case (20,20)-(21,21) of width 8, pixel (22,19) has t of about 0.71 out
        // of 1.41 and s of about 2.12, below 4, so it must be drawn.
        bool inside = t > 1e-9 && t < len - 1e-9 && s < c.width / 2.0 - 1e-9;
        bool onOrInside = t > -1e-9 && t < len + 1e-9 && s < c.width / 2.0 + 1e-9;
        bool drawn = got.count({x, y}) != 0;
        if (inside) {
          EXPECT_TRUE(drawn) << x << "," << y;
        }
        if (drawn) {
          EXPECT_TRUE(onOrInside) << x << "," << y;
        }
      }
    }
  }
}

TEST(WideLines, RoundCapsOfCoincidentPointsDrawTheDisc) {
  for (int w : {3, 4, 9, 10}) {
    for (int join : {0, 1}) {
      PixelSet got = Draw({w, 2, join, 3}, Points({{30, 30}, {30, 30}}));
      for (int y = 0; y < 64; ++y) {
        for (int x = 0; x < 64; ++x) {
          double d = std::hypot(x - 30, y - 30);
          bool drawn = got.count({x, y}) != 0;
          if (d < w / 2.0 - 1e-9) {
            EXPECT_TRUE(drawn) << w << " " << x << "," << y;
          }
          if (drawn) {
            EXPECT_LE(d, w / 2.0 + 1e-9) << w << " " << x << "," << y;
          }
        }
      }
      // An odd width puts no pixel centre on the circle: width 3 gives a squared radius of 2.25,
      // never a sum of two integer squares. With width 4, (28,30) and (32,30) lie exactly on it
      // and either may be left out, so symmetry is asked of odd widths only. Mirroring about x 30
      // maps x to 60 - x.
      if (w & 1) {
        for (auto& p : got) EXPECT_TRUE(got.count({60 - p.first, p.second})) << "mirror of " << p.first;
      }
    }
  }
}

// The last point equals the first, so that corner must be joined like the other three and the cap
// style must not matter. Half the width is 2, which puts the frame's outer edge at 8 and 32 and
// its hole at 12 and 28.
TEST(WideLines, ClosedSquareJoinsInsteadOfCapping) {
  auto square = Points({{10, 10}, {30, 10}, {30, 30}, {10, 30}, {10, 10}});
  PixelSet frame = PixelBox(8, 8, 32, 32);
  for (auto& p : PixelBox(12, 12, 28, 28)) frame.erase(p);
  for (int cap : {1, 2, 3}) {
    EXPECT_EQ(frame, Draw({4, cap, 0, 3}, square)) << "miter, cap " << cap;
    EXPECT_EQ(frame, Draw({4, cap, 0, 6}, square)) << "xor miter, cap " << cap;
  }
  // Pixel (8,8) tells the joins apart: it is about 2.83 from the corner point (10,10), so a round
  // join of radius 2 misses it and a bevel cuts it off, while (9,9), at about 1.41, is within the
  // round one.
  PixelSet bevel = Draw({4, 1, 2, 3}, square);
  EXPECT_FALSE(bevel.count({8, 8}));
  EXPECT_TRUE(bevel.count({10, 9}));
  PixelSet round = Draw({4, 1, 1, 3}, square);
  EXPECT_FALSE(round.count({8, 8}));
  EXPECT_TRUE(round.count({9, 9}));
}

TEST(WideLines, SharpAnglesGetBevelsRightAnglesMiters) {
  // About 5.7 degrees between the two segments: the miter would reach far beyond the join.
  PixelSet sharp = Draw({6, 1, 0, 3}, Points({{2, 30}, {60, 30}, {2, 24}}), 80);
  // The limit is the tip at 60 plus half the width. An uncut miter would run some 58 pixels past
  // the tip, and the framebuffer is 80 wide so that this would show; at the default 64 no x could
  // exceed 63 and the check could not fail.
  for (auto& p : sharp) EXPECT_LE(p.first, 63) << "miter not cut at " << p.first << "," << p.second;
  PixelSet right = Draw({6, 1, 0, 3}, Points({{10, 40}, {40, 40}, {40, 10}}));
  // The outer edges meet at (43,43), making (42,42) the outermost pixel. A bevel from (43,40) to
  // (40,43) would leave it out, as 42 + 42 exceeds 83.
  EXPECT_TRUE(right.count({42, 42})) << "the miter fills the outer corner";
}

TEST(WideLines, ThinJoinsWithoutCollectorsArePoints) {
  Framebuffer fb(40, 40);
  Configure(&fb, {1, 1, 1, 3});
  auto bent = Points({{20, 5}, {20, 20}, {5, 20}});
  miDrawWideLines(fb.drawable(), fb.gc(), 0, 3, bent.data());
  EXPECT_EQ(1, fb.Calls("PolyPoint"));
  // Without the reset, the point drawn for the bend would be counted against the straight path
  // too.
  fb.ResetCounts();
  auto straight = Points({{5, 5}, {10, 5}, {20, 5}});
  miDrawWideLines(fb.drawable(), fb.gc(), 0, 3, straight.data());
  EXPECT_EQ(0, fb.Calls("PolyPoint")) << "collinear segments need no join";
}

// Every style over a set of awkward paths: with xor each pixel is drawn once, and the pixels are those the
// directly drawn (copy) line covers.
TEST(WideLines, OverlapSensitiveFunctionsDrawEachPixelOnce) {
  std::vector<std::vector<WirePoint>> paths = {
      Points({{10, 10}, {50, 12}, {20, 40}}),
      Points({{10, 50}, {50, 10}, {50, 50}, {10, 10}}),  // self-intersecting
      Points({{30, 30}, {30, 30}, {40, 30}, {40, 30}}),  // coincident points
      Points({{20, 20}, {21, 21}, {22, 20}}),  // very short segments
      Points({{10, 10}, {50, 10}, {50, 50}, {10, 50}, {10, 10}}),  // closed
      Points({{32, 32}}),
      Points({{10, 30}, {54, 30}, {10, 31}}),  // hairpin
  };
  for (int alu : {6, 2, 8, 9, 10, 11, 14}) {
    for (int w : {1, 2, 5, 8}) {
      for (int cap = 0; cap < 4; ++cap) {
        for (int join = 0; join < 3; ++join) {
          for (size_t i = 0; i < paths.size(); ++i) {
            // The other six functions still run through all 12 cap and join pairs, but with width
            // 5 and the first three paths only: 216 drawings beside the 336 for xor.
            if (alu != 6 && (w != 5 || i > 2)) continue;  // the other functions take one sample each
            Framebuffer fb(64, 64);
            Configure(&fb, {w, cap, join, alu});
            // Drawing from a copy keeps paths[i] as written for the reference drawing and the
            // later styles.
            auto p = paths[i];
            miDrawWideLines(fb.drawable(), fb.gc(), 0, static_cast<int>(p.size()), p.data());
            std::string what = "alu " + std::to_string(alu) + " w " + std::to_string(w) + " cap " +
                               std::to_string(cap) + " join " + std::to_string(join) + " path " + std::to_string(i);
            // At most one hit, not exactly one, because a single point with a butt cap draws
            // nothing.
            EXPECT_LE(fb.MostHits(), 1) << what << fb.Picture();
            EXPECT_EQ(Draw({w, cap, join, 3}, paths[i]), fb.Touched()) << what;
          }
        }
      }
    }
  }
}

TEST(WideLines, TranslateFlagDrawsTheSamePixels) {
  for (int cap : {1, 2, 3}) {
    auto p = Points({{10, 10}, {40, 20}, {15, 40}});
    Framebuffer fb(64, 64, 100, 50);
    Configure(&fb, {7, cap, 1, 6});
    fb.SetTranslate(true);
    miDrawWideLines(fb.drawable(), fb.gc(), 0, 3, p.data());
    EXPECT_EQ(Draw({7, cap, 1, 6}, p), fb.Touched()) << cap;
    EXPECT_EQ(0, fb.outside);
  }
}

TEST(WideLines, RelativeModeMatchesAbsolute) {
  auto absolute = Points({{10, 10}, {40, 20}, {15, 40}});
  // In mode 1 each point after the first is an offset from the one before: (10,10) plus (30,10) is
  // (40,20), and plus (-25,20) is (15,40).
  auto relative = Points({{10, 10}, {30, 10}, {-25, 20}});
  EXPECT_EQ(Draw({5, 2, 0, 3}, absolute), Draw({5, 2, 0, 3}, relative, 64, 1));
}

// Widths and coordinates at the ends of their ranges: no crash, nothing undefined, and the small drawable
// that the line crosses is covered once per pixel.
TEST(WideLines, HugeWidthsNearTheCoordinateLimits) {
  // The mode 1 path also leaves the 16-bit range while its offsets are summed: x runs 0, 32767,
  // 65534, 98301, 65533.
  struct Case {
    std::vector<WirePoint> points;
    int width, cap, mode;
  } cases[] = {
      {Points({{-32768, -32768}, {32767, 32767}}), 65535, 3, 0},
      {Points({{-32768, 10}, {32767, 12}, {-32768, 14}}), 65535, 2, 0},
      {Points({{32767, 32767}, {32767, 32767}}), 65535, 2, 0},
      {Points({{0, 0}, {32767, 32767}, {32767, 32767}, {32767, 32767}, {-32768, -32768}}), 40000, 1, 1},
      {Points({{30, 30}, {32767, 1}}), 65535, 2, 0},
  };
  for (const Case& c : cases) {
    Framebuffer fb(32, 32);
    Configure(&fb, {c.width, c.cap, 0, 6});
    auto p = c.points;
    miDrawWideLines(fb.drawable(), fb.gc(), c.mode, static_cast<int>(p.size()), p.data());
    EXPECT_LE(fb.MostHits(), 1) << c.width;
  }
  // The diagonal of width 65535 through the whole coordinate space covers the small drawable entirely.
  Framebuffer fb(32, 32);
  Configure(&fb, {65535, 3, 0, 6});
  // The path turns back almost onto itself, so both segments cover the drawable, and a hit count
  // of exactly 1 shows that the overlap is drawn once.
  auto diagonal = Points({{-32768, -32768}, {32767, 32767}, {-32768, -32767}});
  miDrawWideLines(fb.drawable(), fb.gc(), 0, 3, diagonal.data());
  EXPECT_EQ(PixelBox(0, 0, 32, 32), fb.Touched());
  EXPECT_EQ(1, fb.MostHits());
}

// Round caps and joins are stepped only over the rows that can be seen, and not at all when wholly off
// the drawable: near its edges and corners they draw what a drawable holding them shows, moved or not.
TEST(WideLines, RoundPiecesAroundASmallDrawableDrawWhatCanBeSeen) {
  // Moves every path wholly inside the 900 by 900 reference. Coordinates from -200 to 200 become
  // 200 to 600, and the largest half width, 150.5, still leaves them between 49.5 and 750.5.
  const int shift = 400;
  const std::vector<std::vector<std::pair<int, int>>> paths = {
      {{-90, -60}, {20, -100}, {150, 20}, {30, 170}, {-120, 40}},
      {{10, -150}, {10, 200}},
      {{-200, 24}, {-60, 24}, {32, -31}, {95, 80}},
      {{32, -100}, {32, -100}},  // discs whose lower rows show
      {{80, 30}, {80, 30}}};
  int compared = 0;
  for (int width : {9, 120, 301})
    for (int join : {0, 1})
      for (int alu : {3, 6})
        for (const auto& path : paths) {
          Style s{width, 2, join, alu};
          Framebuffer small(64, 48, 7, 5), whole(900, 900);
          // Width 120 runs with the translate flag set and the other widths without it, so both
          // ways meet every path.
          small.SetTranslate(width == 120);
          Configure(&small, s);
          Configure(&whole, s);
          std::vector<WirePoint> p, far;
          for (auto& q : path) {
            p.push_back({static_cast<int16_t>(q.first), static_cast<int16_t>(q.second)});
            far.push_back({static_cast<int16_t>(q.first + shift), static_cast<int16_t>(q.second + shift)});
          }
          miDrawWideLines(small.drawable(), small.gc(), 0, static_cast<int>(p.size()), p.data());
          miDrawWideLines(whole.drawable(), whole.gc(), 0, static_cast<int>(far.size()), far.data());
          int differ = 0;
          for (int y = 0; y < 48; ++y)
            for (int x = 0; x < 64; ++x) {
              // Differences are summed so that a bad case reports once rather than for each of its
              // 3072 pixels.
              differ += small.Pixel(x, y) != whole.Pixel(x + shift, y + shift);
              compared += small.Hits(x, y) > 0;
            }
          EXPECT_EQ(differ, 0) << "width " << width << " join " << join << " alu " << alu;
        }
  // Guards against an empty comparison: some pieces miss the small drawable, and two blank areas
  // would match.
  EXPECT_GT(compared, 10000);
}

// Round caps and joins of the largest width over a small drawable hand on its rows, not their own.
TEST(WideLines, RoundPiecesOfHugeWidthCostWhatTheDrawableShows) {
  std::vector<WirePoint> zigzag;
  for (int i = 0; i < 600; ++i)
    zigzag.push_back({static_cast<int16_t>(i % 2 ? 30000 : -30000), static_cast<int16_t>(-20000 + i * 60)});
  for (int join : {0, 1}) {
    Framebuffer fb(64, 48);
    Configure(&fb, {65535, 2, join, 3});
    miDrawWideLines(fb.drawable(), fb.gc(), 0, static_cast<int>(zigzag.size()), zigzag.data());
    int64_t spans = 0;
    for (const auto& c : fb.calls)
      if (c.op == "FillSpans") spans += c.count;
    // The bound allows four times the 48 visible rows for each of the 600 points, 115200 spans.
    // With round joins, stepping over all 65535 rows of every disc would give about 39 million.
    EXPECT_LT(spans, 600 * 4 * 48) << "join " << join;
    EXPECT_EQ(PixelBox(0, 0, 64, 48), fb.Touched());
  }
}

TEST(WideLines, PiecesInAnotherPixelSwitchTheForegroundAroundThem) {
  Framebuffer fb(32, 32);
  Configure(&fb, {4, 1, 0, 3});
  SegmentFace l, r;
  // Pixel 9 differs from the GC's own foreground, which must read 1 again afterwards. The two
  // ValidateGC calls belong to the switch to 9 and the switch back. The faces l and r are filled
  // for joining and aren't examined here.
  DrawWideSegment(fb.drawable(), fb.gc(), 9, nullptr, 4, 4, 20, 4, false, false, &l, &r);
  EXPECT_EQ(9u, fb.Pixel(10, 4));
  EXPECT_EQ(1u, fb.gc()->fgPixel);
  EXPECT_EQ(2, fb.Calls("ValidateGC"));
}

}  // namespace

#include "dashes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "framebuffer.h"
#include "heap.h"

namespace {

using PixelSet = std::set<std::pair<int, int>>;

constexpr int kLineOnOffDash = 1, kLineDoubleDash = 2;
constexpr int kCapButt = 1, kCapRound = 2, kCapProjecting = 3;

std::vector<WirePoint> Points(std::initializer_list<std::pair<int, int>> list) {
  std::vector<WirePoint> p;
  for (auto& q : list) p.push_back({static_cast<int16_t>(q.first), static_cast<int16_t>(q.second)});
  return p;
}

struct DashStyle {
  int width, lineStyle, cap, join, alu;
  std::vector<uint8_t> dashes;
  int offset;
};

void Configure(Framebuffer* fb, DashStyle* s) {
  GCRecord* gc = fb->gc();
  gc->lineWidth = static_cast<uint16_t>(s->width);
  gc->lineStyle = s->lineStyle;
  gc->capStyle = s->cap;
  gc->joinStyle = s->join;
  gc->alu = static_cast<uint8_t>(s->alu);
  gc->dash = s->dashes.data();
  gc->numInDashList = static_cast<uint32_t>(s->dashes.size());
  gc->dashOffset = static_cast<int16_t>(s->offset);
  gc->fgPixel = 1;
  gc->bgPixel = 2;
}

PixelSet DrawDashes(DashStyle s, std::vector<WirePoint> p, int size = 64) {
  Framebuffer fb(size, size);
  Configure(&fb, &s);
  miDrawWideDashes(fb.drawable(), fb.gc(), 0, static_cast<int>(p.size()), p.data());
  return fb.Touched();
}

TEST(DashSegments, RecordsAtEveryDashChange) {
  uint8_t dashes[2] = {4, 4};
  auto line = Points({{0, 0}, {19, 0}});
  int count = 0;
  DashSegmentRecord* r = miDashSegments(2, line.data(), 2, dashes, 0, &count);
  ASSERT_NE(nullptr, r);
  ASSERT_EQ(5, count);
  int xs[] = {0, 4, 8, 12, 16, 19};
  for (int i = 0; i <= count; ++i) {
    EXPECT_EQ(xs[i], r[i].x) << i;
    EXPECT_EQ(0, r[i].y);
  }
  for (int i = 0; i < count; ++i) EXPECT_EQ(i & 1 ? -1 : 0, r[i].phase) << i;
  EXPECT_EQ(1, r[0].segmentStart);
  EXPECT_EQ(0, r[1].segmentStart);
  Xdealloc(r);

  // An offset of the first dash's length starts off; a change at the line's very end is not kept.
  r = miDashSegments(2, line.data(), 2, dashes, 4, &count);
  ASSERT_NE(nullptr, r);
  EXPECT_EQ(-1, r[0].phase);
  Xdealloc(r);
  auto exact = Points({{0, 0}, {8, 0}});
  r = miDashSegments(2, exact.data(), 2, dashes, 0, &count);
  ASSERT_NE(nullptr, r);
  EXPECT_EQ(2, count) << "records at 0 and 4; the change at 8 is dropped";
  EXPECT_EQ(8, r[count].x);
  Xdealloc(r);

  // Odd lists flip the phase across passes; an unusable list gives no records at all.
  uint8_t odd[3] = {2, 3, 2};
  r = miDashSegments(2, line.data(), 3, odd, 7, &count);
  ASSERT_NE(nullptr, r);
  EXPECT_EQ(-1, r[0].phase) << "offset 7 begins the second pass, whose first dash is off";
  Xdealloc(r);
  uint8_t zero[2] = {4, 0};
  EXPECT_EQ(nullptr, miDashSegments(2, line.data(), 2, zero, 0, &count));
}

// A dash that ends on a corner pixel: the next segment's own record there already carries the new dash, so
// the corner pixel is drawn in it.
TEST(DashSegments, ADashEndingOnACornerBeginsAtTheNextSegmentsRecord) {
  uint8_t dashes[2] = {4, 4};
  auto corner = Points({{0, 0}, {4, 0}, {4, 6}});
  int count = 0;
  DashSegmentRecord* r = miDashSegments(3, corner.data(), 2, dashes, 0, &count);
  ASSERT_NE(nullptr, r);
  ASSERT_EQ(3, count);
  struct Want {
    int x, y, phase, segmentStart;
  } want[] = {{0, 0, 0, 1}, {4, 0, -1, 1}, {4, 4, 0, 0}, {4, 6, 0, 0}};
  for (int i = 0; i <= count; ++i) {
    EXPECT_EQ(want[i].x, r[i].x) << i;
    EXPECT_EQ(want[i].y, r[i].y) << i;
    EXPECT_EQ(want[i].phase, r[i].phase) << i;
    EXPECT_EQ(want[i].segmentStart, r[i].segmentStart) << i;
  }
  Xdealloc(r);
}

void CollectRun(void* context, int x1, int y1, int x2, int y2) {
  static_cast<std::vector<std::pair<WirePoint, WirePoint>>*>(context)->push_back(
      {{static_cast<int16_t>(x1), static_cast<int16_t>(y1)}, {static_cast<int16_t>(x2), static_cast<int16_t>(y2)}});
}

// The pixels of every run of a piece: a run must lie along a row, a column or a 45-degree diagonal.
void AddRuns(const DashSegmentRecord& from, const DashSegmentRecord& to, std::vector<std::pair<int, int>>* pixels) {
  std::vector<std::pair<WirePoint, WirePoint>> runs;
  DashPieceRuns(from, to, CollectRun, &runs);
  for (auto& run : runs) {
    int dx = run.second.x - run.first.x, dy = run.second.y - run.first.y;
    ASSERT_TRUE(dx == 0 || dy == 0 || std::abs(dx) == std::abs(dy)) << dx << "," << dy;
    int n = std::max(std::abs(dx), std::abs(dy));
    for (int i = 0; i <= n; ++i)
      pixels->push_back({run.first.x + (dx > 0) * i - (dx < 0) * i, run.first.y + (dy > 0) * i - (dy < 0) * i});
  }
}

// Cut into dashes, a segment in any direction keeps the steps it takes as one piece: the runs of its pieces
// give each of its pixels once, in order, and the same pixels as the whole segment's runs.
TEST(DashSegments, PiecesOfASlantedSegmentKeepTheWholeSegmentsSteps) {
  const std::vector<std::vector<uint8_t>> lists = {{1}, {2, 3}, {5, 1, 2}};
  uint8_t whole[1] = {255};
  for (int ex = -13; ex <= 13; ++ex)
    for (int ey = -13; ey <= 13; ++ey) {
      if (std::abs(ex) != 13 && std::abs(ey) != 13 && (ex + ey) % 3 != 0) continue;
      if (ex == 0 && ey == 0) continue;
      auto line = Points({{20, 20}, {20 + ex, 20 + ey}});
      int count = 0;
      DashSegmentRecord* one = miDashSegments(2, line.data(), 1, whole, 0, &count);
      ASSERT_NE(nullptr, one);
      ASSERT_EQ(1, count);
      std::vector<std::pair<int, int>> want;
      AddRuns(one[0], one[1], &want);
      Xdealloc(one);
      ASSERT_EQ(static_cast<size_t>(std::max(std::abs(ex), std::abs(ey))), want.size()) << ex << "," << ey;
      for (const auto& list : lists) {
        DashSegmentRecord* r = miDashSegments(2, line.data(), static_cast<int>(list.size()), list.data(), 0, &count);
        ASSERT_NE(nullptr, r);
        std::vector<std::pair<int, int>> got;
        for (int i = 1; i <= count; ++i) AddRuns(r[i - 1], r[i], &got);
        Xdealloc(r);
        EXPECT_EQ(want, got) << "to " << ex << "," << ey << " with " << list.size() << " dashes";
      }
    }
}

TEST(DashSegments, StepDashOffset) {
  uint8_t dashes[3] = {3, 5, 2};
  struct Case {
    int distance, index, offset;
    int wantIndex, wantOffset;
  } cases[] = {
      {3, 0, 0, 1, 0},  {30, 0, 0, 0, 0}, {2, 0, 0, 0, 2}, {1, 1, 4, 2, 0},
      {11, 0, 0, 0, 1}, {7, 2, 1, 1, 3},
  };
  for (const Case& c : cases) {
    int index = c.index, offset = c.offset;
    miStepDashOffset(c.distance, &index, dashes, 3, &offset);
    EXPECT_EQ(c.wantIndex, index) << c.distance;
    EXPECT_EQ(c.wantOffset, offset) << c.distance;
  }
}

TEST(WideDashes, OnOffAndDoubleDashAlongAHorizontalLine) {
  PixelSet want;
  for (int x0 = 0; x0 < 40; x0 += 8)
    for (auto& p : PixelBox(x0, 8, x0 + 4, 12)) want.insert(p);
  EXPECT_EQ(want, DrawDashes({4, 1, 1, 0, 3, {4, 4}, 0}, Points({{0, 10}, {40, 10}})));
  // The offset shifts the pattern; it carries on round a corner into the next segment.
  PixelSet shifted;
  for (auto& p : PixelBox(0, 8, 2, 12)) shifted.insert(p);
  for (auto& p : PixelBox(6, 8, 10, 12)) shifted.insert(p);
  EXPECT_EQ(shifted, DrawDashes({4, 1, 1, 0, 3, {4, 4}, 2}, Points({{0, 10}, {12, 10}})));

  DashStyle s = {2, 2, 1, 0, 3, {4, 4}, 0};
  Framebuffer fb(40, 40);
  Configure(&fb, &s);
  auto corner = Points({{0, 10}, {6, 10}, {6, 30}});
  miDrawWideDashes(fb.drawable(), fb.gc(), 0, 3, corner.data());
  EXPECT_EQ(1u, fb.Pixel(3, 10));
  EXPECT_EQ(2u, fb.Pixel(5, 10));
  // 6 pixels along the first segment: the off dash has 2 left, then 4 on.
  EXPECT_EQ(2u, fb.Pixel(6, 11));
  EXPECT_EQ(1u, fb.Pixel(6, 13));
  EXPECT_EQ(1u, fb.Pixel(6, 15));
  EXPECT_EQ(2u, fb.Pixel(6, 17));
  EXPECT_EQ(1u, fb.gc()->fgPixel);
}

// A closed on-off line that ends in an off dash but starts on: the start gets its projecting cap, and only
// the cap, not the whole first segment with its off dashes. (Projecting caps lengthen every dash by half
// the width at both ends, so the gaps are made wider than the width.)
TEST(WideDashes, ProjectingCapOfAClosedLineCoversOnlyTheProjection) {
  auto square = Points({{10, 10}, {10, 30}, {30, 30}, {30, 10}, {10, 10}});  // 80 long: ends off
  PixelSet got = DrawDashes({4, 1, 3, 0, 3, {2, 6}, 0}, square);
  EXPECT_FALSE(got.count({10, 15})) << "an off dash of the first segment";
  EXPECT_FALSE(got.count({9, 22}));
  EXPECT_TRUE(got.count({10, 8})) << "the projection above the start";
  EXPECT_TRUE(got.count({11, 9}));
  EXPECT_TRUE(got.count({10, 12}));
  // Going the other way round, the first segment runs up and then left: the projections are below and right.
  auto back = Points({{10, 30}, {10, 10}, {30, 10}, {30, 30}, {10, 30}});
  PixelSet up = DrawDashes({4, 1, 3, 0, 3, {2, 6}, 0}, back);
  EXPECT_TRUE(up.count({10, 31}));
  EXPECT_FALSE(up.count({10, 25}));
  auto left = Points({{30, 10}, {10, 10}, {10, 30}, {30, 30}, {30, 10}});
  PixelSet l = DrawDashes({4, 1, 3, 0, 3, {2, 6}, 0}, left);
  EXPECT_TRUE(l.count({31, 10}));
  EXPECT_FALSE(l.count({25, 10}));
}

TEST(WideDashes, RoundCapsStayNearTheirDashes) {
  // A diagonal on-off line with round caps: every pixel lies within half the width of an on dash.
  int x1 = 5, y1 = 8, x2 = 55, y2 = 40, w = 6;
  PixelSet got = DrawDashes({w, 1, 2, 0, 3, {7, 5}, 0}, Points({{x1, y1}, {x2, y2}}));
  double len = std::hypot(x2 - x1, y2 - y1);
  for (auto& p : got) {
    double ux = (x2 - x1) / len, uy = (y2 - y1) / len;
    double t = (p.first - x1) * ux + (p.second - y1) * uy;
    double best = 1e9;
    for (double a = 0; a < len; a += 12) {
      double b = std::min(a + 7, len), tc = std::max(a, std::min(b, t));
      best = std::min(best, std::hypot(p.first - (x1 + tc * ux), p.second - (y1 + tc * uy)));
    }
    EXPECT_LE(best, w / 2.0 + 1e-9) << p.first << "," << p.second;
  }
  EXPECT_TRUE(got.count({x1, y1}));
  EXPECT_GT(got.size(), 150u);
}

TEST(WideDashes, OverlapSensitiveFunctionsDrawEachPixelOnce) {
  std::vector<std::vector<WirePoint>> paths = {
      Points({{10, 10}, {50, 12}, {20, 40}}),
      Points({{10, 50}, {50, 10}, {50, 50}, {10, 10}}),
      Points({{10, 10}, {50, 10}, {50, 50}, {10, 50}, {10, 10}}),
      Points({{30, 30}, {30, 30}}),
      Points({{20, 20}, {21, 22}, {23, 20}, {23, 20}}),
  };
  std::vector<std::vector<uint8_t>> lists = {{4, 4}, {1, 1}, {9, 2, 1, 3}};
  for (int style : {1, 2}) {
    for (int cap = 0; cap < 4; ++cap) {
      for (int join = 0; join < 3; ++join) {
        for (size_t li = 0; li < lists.size(); ++li) {
          for (size_t i = 0; i < paths.size(); ++i) {
            for (int w : {0, 3, 6}) {
              DashStyle s = {w, style, cap, join, 6, lists[li], 3};
              Framebuffer fb(64, 64);
              Configure(&fb, &s);
              auto p = paths[i];
              miDrawWideDashes(fb.drawable(), fb.gc(), 0, static_cast<int>(p.size()), p.data());
              std::string what = "style " + std::to_string(style) + " cap " + std::to_string(cap) + " join " +
                                 std::to_string(join) + " list " + std::to_string(li) + " path " +
                                 std::to_string(i) + " w " + std::to_string(w);
              EXPECT_LE(fb.MostHits(), 1) << what << fb.Picture();
              s.alu = 3;
              EXPECT_EQ(DrawDashes(s, paths[i]), fb.Touched()) << what;
              EXPECT_EQ(w, fb.gc()->lineWidth);
            }
          }
        }
      }
    }
  }
}

// Dashes where nothing can be seen are passed over, not drawn: long dashed lines crossing a small drawable
// draw there exactly what the same lines draw into a drawable holding all of them, for every cap style,
// both dash styles and lists of odd and even length.
TEST(WideDashes, LinesReachingFarOutsideTheDrawableDrawWhatCanBeSeen) {
  const int shiftX = 700, shiftY = 500;
  const std::vector<std::pair<int, int>> path = {{-650, -480}, {700, 470}, {-300, 30}, {40, -460}};
  const std::vector<std::vector<uint8_t>> lists = {{3, 2}, {7, 1, 2}, {1, 1}, {40, 9}};
  int compared = 0;
  for (int cap : {kCapButt, kCapRound, kCapProjecting})
    for (int style : {kLineOnOffDash, kLineDoubleDash})
      for (const auto& list : lists)
        for (int width : {1, 7}) {
          DashStyle s{width, style, cap, 0, 3, list, 5};
          Framebuffer small(64, 48), whole(1500, 1050);
          Configure(&small, &s);
          Configure(&whole, &s);
          std::vector<WirePoint> p, shifted;
          for (auto& q : path) {
            p.push_back({static_cast<int16_t>(q.first), static_cast<int16_t>(q.second)});
            shifted.push_back({static_cast<int16_t>(q.first + shiftX), static_cast<int16_t>(q.second + shiftY)});
          }
          miDrawWideDashes(small.drawable(), small.gc(), 0, static_cast<int>(p.size()), p.data());
          miDrawWideDashes(whole.drawable(), whole.gc(), 0, static_cast<int>(shifted.size()), shifted.data());
          int differ = 0;
          for (int y = 0; y < 48; ++y)
            for (int x = 0; x < 64; ++x) {
              differ += small.Pixel(x, y) != whole.Pixel(x + shiftX, y + shiftY);
              compared += small.Hits(x, y) > 0;
            }
          EXPECT_EQ(0, differ) << "cap " << cap << " style " << style << " width " << width << " list of "
                               << list.size();
        }
  EXPECT_GT(compared, 1000) << "the lines cross the small drawable";
}

// A wide dashed line across the whole coordinate space over a small drawable costs what its visible part
// costs: each dash near the drawable hands on the drawable's 48 rows at most, not the rows of its width
// (drawn in full, the two widest would hand on more than a billion spans).
TEST(WideDashes, WideDashedLineAcrossTheCoordinateSpaceHandsOnlyVisibleRows) {
  for (int width : {1000, 32767, 65535}) {
    DashStyle s{width, kLineOnOffDash, width > 1000 ? kCapButt : kCapRound, 0, 3, {1, 1}, 0};
    Framebuffer fb(64, 48);
    Configure(&fb, &s);
    auto line = Points({{-32767, -20000}, {32767, 20000}});
    miDrawWideDashes(fb.drawable(), fb.gc(), 0, 2, line.data());
    int64_t spans = 0;
    for (const auto& c : fb.calls)
      if (c.op == "FillSpans") spans += c.count;
    EXPECT_LT(spans, 5000000) << "width " << width;
    EXPECT_GT(fb.Touched().size(), 0u) << "width " << width;
  }
}

TEST(WideDashes, DoubleDashWithATileIsSolidAndBadListsDrawNothing) {
  DashStyle s = {0, 2, 1, 0, 3, {4, 4}, 0};
  Framebuffer fb(40, 40);
  Configure(&fb, &s);
  fb.gc()->fillStyle = 1;
  auto line = Points({{0, 10}, {30, 10}});
  miDrawWideDashes(fb.drawable(), fb.gc(), 0, 2, line.data());
  EXPECT_EQ(PixelBox(0, 10, 30, 11), fb.Touched());
  EXPECT_EQ(0, fb.gc()->lineWidth);

  EXPECT_TRUE(DrawDashes({4, 1, 1, 0, 3, {4, 0}, 0}, line).empty());
}

// PolyLine through the wide-line code, so that outlines and segments can be compared by their pixels.
struct OutlineFixture {
  Framebuffer fb{64, 64};
  OutlineFixture(int width, int join, int cap) {
    fb.ops()->PolyLine = miDrawWideLines;
    fb.gc()->lineWidth = static_cast<uint16_t>(width);
    fb.gc()->joinStyle = join;
    fb.gc()->capStyle = cap;
  }
};

TEST(Outlines, MiteredRectanglesAreFourFills) {
  OutlineFixture f(4, 0, 1);
  WireRectangle r = {20, 20, 10, 10};
  miRectanglesAsLines(f.fb.drawable(), f.fb.gc(), 1, &r);
  ASSERT_EQ(1, f.fb.Calls("PolyFillRectangle"));
  EXPECT_EQ(4, f.fb.calls[0].count);
  PixelSet want = PixelBox(18, 18, 32, 22);
  for (auto& p : PixelBox(18, 22, 22, 28)) want.insert(p);
  for (auto& p : PixelBox(28, 22, 32, 28)) want.insert(p);
  for (auto& p : PixelBox(18, 28, 32, 32)) want.insert(p);
  EXPECT_EQ(want, f.fb.Touched());
  EXPECT_EQ(1, f.fb.MostHits());

  // The same frame drawn as a closed polyline.
  OutlineFixture g(4, 0, 1);
  auto frame = Points({{20, 20}, {30, 20}, {30, 30}, {20, 30}, {20, 20}});
  miDrawWideLines(g.fb.drawable(), g.fb.gc(), 0, 5, frame.data());
  EXPECT_EQ(want, g.fb.Touched());
}

TEST(Outlines, DegenerateAndClampedRectangles) {
  OutlineFixture f(4, 0, 3);
  WireRectangle dot = {10, 10, 0, 0};
  miRectanglesAsLines(f.fb.drawable(), f.fb.gc(), 1, &dot);
  EXPECT_EQ(PixelBox(8, 8, 12, 12), f.fb.Touched()) << "a dot through a two-point polyline";

  OutlineFixture flat(4, 0, 1);
  WireRectangle line = {10, 10, 10, 0};
  miRectanglesAsLines(flat.fb.drawable(), flat.fb.gc(), 1, &line);
  EXPECT_EQ(PixelBox(10, 8, 20, 12), flat.fb.Touched());

  // At the coordinate limit nothing wraps round to the other side.
  OutlineFixture edge(4, 0, 1);
  WireRectangle far = {32767, 32767, 65535, 65535};
  WireRectangle near = {-32768, -32768, 65535, 65535};
  miRectanglesAsLines(edge.fb.drawable(), edge.fb.gc(), 1, &far);
  EXPECT_TRUE(edge.fb.Touched().empty());
  miRectanglesAsLines(edge.fb.drawable(), edge.fb.gc(), 1, &near);
  EXPECT_TRUE(edge.fb.Touched().empty()) << "the frame runs far outside the small drawable";

  OutlineFixture bevel(4, 2, 1);
  WireRectangle r = {20, 20, 10, 10};
  miRectanglesAsLines(bevel.fb.drawable(), bevel.fb.gc(), 1, &r);
  for (const auto& call : bevel.fb.calls) EXPECT_NE(4, call.count) << "drawn as a closed polyline";
  EXPECT_FALSE(bevel.fb.Touched().count({18, 18})) << "bevelled corners";
  EXPECT_TRUE(bevel.fb.Touched().count({25, 19}));
}

TEST(Outlines, SegmentsAreTwoPointLines) {
  OutlineFixture f(5, 0, 2);
  WireSegment s[2] = {{10, 10, 40, 20}, {30, 30, 30, 30}};
  miSegmentsAsLines(f.fb.drawable(), f.fb.gc(), 2, s);
  OutlineFixture g(5, 0, 2);
  auto a = Points({{10, 10}, {40, 20}});
  auto b = Points({{30, 30}, {30, 30}});
  miDrawWideLines(g.fb.drawable(), g.fb.gc(), 0, 2, a.data());
  miDrawWideLines(g.fb.drawable(), g.fb.gc(), 0, 2, b.data());
  EXPECT_EQ(g.fb.Touched(), f.fb.Touched());
  EXPECT_TRUE(f.fb.Touched().count({30, 32})) << "the coincident segment's round dot";
}

}  // namespace

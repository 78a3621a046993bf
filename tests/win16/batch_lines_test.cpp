// Points, polylines, segments and rectangle outlines drawn with a one-pixel pen into a memory bitmap.
#include <gtest/gtest.h>

#include <set>
#include <utility>

#include "batch_drawing.h"
#include "gdi_canvas.h"

namespace {

constexpr uint32_t kBackground = 0x00FFFFFF;
constexpr uint32_t kInk = 0x00003399;

using PixelSet = std::set<std::pair<int, int>>;

// Any colour other than the background counts as ink. Comparing sets ignores paint order and
// repeated painting, so colours and call counts need checks of their own.
PixelSet InkedPixels(const Canvas& canvas) {
  PixelSet inked;
  for (int y = 0; y < canvas.height(); ++y)
    for (int x = 0; x < canvas.width(); ++x)
      if (canvas.At(x, y) != kBackground) inked.insert({x, y});
  return inked;
}

PixelSet Row(int x1, int x2, int y) {  // x1..x2 inclusive on row y
  PixelSet run;
  for (int x = x1; x <= x2; ++x) run.insert({x, y});
  return run;
}

PixelSet Column(int x, int y1, int y2) {
  PixelSet column;
  for (int y = y1; y <= y2; ++y) column.insert({x, y});
  return column;
}

PixelSet Union(std::initializer_list<PixelSet> sets) {
  PixelSet all;
  for (const PixelSet& s : sets) all.insert(s.begin(), s.end());
  return all;
}

class BatchLines : public ::testing::Test {
 protected:
  // The width holds the 650-column polyline, and the last pixel is (699, 23).
  BatchLines() : canvas(700, 24, kBackground) { canvas.UsePen(kInk); }
  Canvas canvas;
};

TEST_F(BatchLines, PointsTakeTheGivenColour) {
  // (699, 23) is the far corner, (-1, 3) lies off the bitmap and must leave no trace, and the
  // repeated (5, 7) is a single entry in the set.
  const WirePoint points[] = {{0, 0}, {5, 7}, {699, 23}, {-1, 3}, {5, 7}};
  QWGDIPolyPoint(canvas.dc(), points, 5, ToColorRef(0x00FF0000));
  EXPECT_EQ(InkedPixels(canvas), (PixelSet{{0, 0}, {5, 7}, {699, 23}}));
  EXPECT_EQ(canvas.At(5, 7), 0x00FF0000u);
}

TEST_F(BatchLines, PolylineLeavesTheLastPixelOut) {
  const WirePoint points[] = {{2, 2}, {10, 2}, {10, 8}, {4, 8}};
  QWGDIPolyLine(canvas.dc(), points, 4);
  // Each leg omits its end, which the next leg then paints as its start: (10, 2) comes from the
  // column and (10, 8) from the bottom row. That row runs leftwards from 10, so only the final
  // point (4, 8) stays blank.
  EXPECT_EQ(InkedPixels(canvas), Union({Row(2, 9, 2), Column(10, 2, 7), Row(5, 10, 8)}));
}

TEST_F(BatchLines, LongPolylineIsOneLineThroughAllPoints) {
  // More points than fit the stack buffer.
  std::vector<WirePoint> points;
  for (int x = 0; x < 650; ++x) points.push_back({int16_t(x), 5});
  QWGDIPolyLine(canvas.dc(), points.data(), int(points.size()));
  EXPECT_EQ(InkedPixels(canvas), Row(0, 648, 5));

  // The pixels would look the same if the list were drawn in several joined pieces, so the
  // recorder checks that a single call carries all 650 points.
  CallRecorder recorder;
  QWGDIPolyLine(recorder.dc(), points.data(), int(points.size()));
  std::vector<RecordedCall> calls = recorder.Calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].points.size(), 650u);
  EXPECT_EQ(calls[0].points.back().x, 649);
}

TEST_F(BatchLines, SegmentsPaintTheirEndPixelOnlyWithDrawLast) {
  const WireSegment segments[] = {{2, 2, 8, 2}, {20, 3, 20, 9}, {30, 10, 34, 14}};
  const PixelSet diagonal{{30, 10}, {31, 11}, {32, 12}, {33, 13}};
  const PixelSet withoutEnds = Union({Row(2, 7, 2), Column(20, 3, 8), diagonal});

  QWGDIPolySegment(canvas.dc(), segments, 3, FALSE);
  EXPECT_EQ(InkedPixels(canvas), withoutEnds);

  // Without the wipe, ink left from the first run would hide pixels that the second run failed to
  // paint.
  canvas.Fill(kBackground);
  QWGDIPolySegment(canvas.dc(), segments, 3, TRUE);
  EXPECT_EQ(InkedPixels(canvas), Union({withoutEnds, {{8, 2}, {20, 9}, {34, 14}}}));
}

TEST_F(BatchLines, SegmentCallsWithDrawLast) {
  const WireSegment segments[] = {{1, 2, 3, 4}, {-7, 0, -7, 9}};
  CallRecorder recorder;
  QWGDIPolySegment(recorder.dc(), segments, 2, TRUE);
  std::vector<RecordedCall> calls = recorder.Calls();
  // Two calls per segment are expected: the segment itself, then a line from its end to one pixel
  // further right. As a line omits its last pixel, (3, 4) to (4, 4) paints just (3, 4).
  ASSERT_EQ(calls.size(), 4u);
  auto endpoints = [](const RecordedCall& c) {
    return std::vector<LONG>{c.points[0].x, c.points[0].y, c.points[1].x, c.points[1].y};
  };
  EXPECT_EQ(endpoints(calls[0]), (std::vector<LONG>{1, 2, 3, 4}));
  EXPECT_EQ(endpoints(calls[1]), (std::vector<LONG>{3, 4, 4, 4}));
  EXPECT_EQ(endpoints(calls[2]), (std::vector<LONG>{-7, 0, -7, 9}));
  EXPECT_EQ(endpoints(calls[3]), (std::vector<LONG>{-7, 9, -6, 9}));
}

TEST_F(BatchLines, RectangleOutlinesAreClosed) {
  // X draws the outline of width w as w + 1 pixels; the closing point paints the first corner.
  const WireRectangle rects[] = {{3, 4, 5, 3}, {20, 1, 0, 0}, {30, 2, 1, 1}};
  QWGDIPolyRectangle(canvas.dc(), rects, 3);
  // For {3, 4, 5, 3} the right edge is at 3 + 5 = 8 and the bottom edge at 4 + 3 = 7, both
  // inclusive.
  PixelSet outline = Union({Row(3, 8, 4), Row(3, 8, 7), Column(3, 4, 7), Column(8, 4, 7)});
  PixelSet square = Union({Row(30, 31, 2), Row(30, 31, 3)});
  PixelSet inked = InkedPixels(canvas);
  inked.erase({20, 1});  // a degenerate outline may or may not light its one pixel
  EXPECT_EQ(inked, Union({outline, square}));
}

TEST_F(BatchLines, MissingListsAndNonPositiveCountsDrawNothing) {
  const WirePoint points[] = {{1, 1}, {5, 1}};
  const WireSegment segments[] = {{1, 1, 5, 1}};
  const WireRectangle rects[] = {{1, 1, 4, 4}};
  // Each call has one bad argument, a null list or a count of zero or less, and the rest are
  // usable, so a stray pixel points to a missing check on that argument.
  QWGDIPolyPoint(canvas.dc(), nullptr, 2, ToColorRef(kInk));
  QWGDIPolyPoint(canvas.dc(), points, 0, ToColorRef(kInk));
  QWGDIPolyLine(canvas.dc(), nullptr, 2);
  QWGDIPolyLine(canvas.dc(), points, -2);
  QWGDIPolySegment(canvas.dc(), nullptr, 1, TRUE);
  QWGDIPolySegment(canvas.dc(), segments, -1, TRUE);
  QWGDIPolyRectangle(canvas.dc(), nullptr, 1);
  QWGDIPolyRectangle(canvas.dc(), rects, 0);
  EXPECT_TRUE(InkedPixels(canvas).empty());
}

}  // namespace

// Rectangle and span fills: pixels under several raster operations, and the PatBlts that reach GDI.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "batch_drawing.h"
#include "gdi_canvas.h"

namespace {

// Both colours have a zero top byte, and the operations below keep it zero, so whole 32-bit pixels
// can be compared.
constexpr uint32_t kBackground = 0x00123456;
constexpr uint32_t kBrush = 0x00A05010;

// What each raster operation makes of a destination pixel with the brush kBrush.
struct RopCase {
  const char* name;
  DWORD rop;
  uint32_t (*apply)(uint32_t destination);
};

// The order matters: SortedAndUnsortedGiveTheSamePixels takes entries 0 and 1 by position as
// PATCOPY and PATINVERT. On kBackground, PATINVERT gives 0xB26446 and DSTINVERT gives 0xEDCBA9;
// without the mask, the complement would also set the top byte.
const RopCase kRopCases[] = {
    {"PATCOPY", PATCOPY, [](uint32_t) { return kBrush; }},
    {"PATINVERT", PATINVERT, [](uint32_t d) { return (d ^ kBrush) & 0xFFFFFF; }},
    {"DSTINVERT", DSTINVERT, [](uint32_t d) { return ~d & 0xFFFFFF; }},
    {"BLACKNESS", BLACKNESS, [](uint32_t) { return 0u; }},
    {"WHITENESS", WHITENESS, [](uint32_t) { return 0xFFFFFFu; }},
};

// Computes the expected picture without GDI, on pixels stored row by row.
void ApplyToRect(std::vector<uint32_t>& model, int width, int height, int x, int y, int w, int h,
                 uint32_t (*apply)(uint32_t)) {
  // The bounds clip to the picture: x = -4 with width 8 touches columns 0 to 3 only. An empty
  // rectangle runs no iterations.
  for (int py = std::max(y, 0); py < std::min(y + h, height); ++py)
    for (int px = std::max(x, 0); px < std::min(x + w, width); ++px)
      model[py * width + px] = apply(model[py * width + px]);
}

TEST(BatchPolyFillRectangle, EachRasterOperationFillsEveryRectangleOnce) {
  // Overlapping rectangles show that nothing is merged: inverting operations cancel where two overlap.
  const WireRectangle rects[] = {{2, 3, 10, 6}, {8, 5, 9, 9}, {-4, 20, 8, 3}, {30, 30, 0, 5}, {25, 1, 1, 1}};
  for (const RopCase& c : kRopCases) {
    SCOPED_TRACE(c.name);
    // A fresh canvas and model for each operation keep one result from feeding the next.
    Canvas canvas(40, 32, kBackground);
    canvas.UseBrush(kBrush);
    QWGDIPolyFillRectangle(canvas.dc(), rects, 5, c.rop);
    std::vector<uint32_t> model(40 * 32, kBackground);
    // The first two rectangles share columns 8 to 11 of rows 5 to 8, and there PATINVERT and
    // DSTINVERT must bring the background back. The others cover clipping at the left edge, zero
    // width and a single pixel.
    for (const WireRectangle& r : rects) ApplyToRect(model, 40, 32, r.x, r.y, r.width, r.height, c.apply);
    EXPECT_EQ(canvas.Pixels(), model);
  }
}

TEST(BatchPolyFillRectangle, OnePatBltPerRectangle) {
  // The repeated rectangle must be drawn twice, and the third must reach GDI with its -5 and 100
  // unclipped.
  const WireRectangle rects[] = {{1, 2, 3, 4}, {1, 2, 3, 4}, {-5, 7, 100, 1}};
  CallRecorder recorder;
  QWGDIPolyFillRectangle(recorder.dc(), rects, 3, PATINVERT);
  std::vector<RecordedCall> calls = recorder.Calls();
  ASSERT_EQ(calls.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(calls[i].kind, RecordedCall::kBlit);
    EXPECT_EQ(calls[i].x, rects[i].x);
    EXPECT_EQ(calls[i].y, rects[i].y);
    EXPECT_EQ(calls[i].width, rects[i].width);
    EXPECT_EQ(calls[i].height, rects[i].height);
    EXPECT_EQ(calls[i].rop, DWORD(PATINVERT));
    // PatBlt takes no source, and the recorder shows -1 here for such calls.
    EXPECT_EQ(calls[i].sourceX, -1);
  }
}

TEST(BatchFillSpans, SortedRunsMergeIntoOnePatBltEach) {
  // The first three spans share x and width on consecutive lines, so they become one fill of
  // height 3. The last is on the next line with the same width, but its x of 6 starts a new fill.
  const WirePoint starts[] = {{5, 10}, {5, 11}, {5, 12}, {6, 13}};
  const uint32_t widths[] = {7, 7, 7, 7};
  CallRecorder recorder;
  QWGDIFillSpans(recorder.dc(), starts, 4, widths, PATCOPY, TRUE);
  std::vector<RecordedCall> calls = recorder.Calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ((std::vector<int>{calls[0].x, calls[0].y, calls[0].width, calls[0].height}),
            (std::vector<int>{5, 10, 7, 3}));
  EXPECT_EQ((std::vector<int>{calls[1].x, calls[1].y, calls[1].width, calls[1].height}),
            (std::vector<int>{6, 13, 7, 1}));
}

TEST(BatchFillSpans, RunsBreakOnWidthOrLineGap) {
  const WirePoint starts[] = {{0, 0}, {0, 1}, {0, 3}, {0, 4}, {0, 5}};
  const uint32_t widths[] = {4, 4, 4, 4, 5};
  CallRecorder recorder;
  QWGDIFillSpans(recorder.dc(), starts, 5, widths, PATCOPY, TRUE);
  std::vector<RecordedCall> calls = recorder.Calls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].height, 2);
  EXPECT_EQ(calls[1].y, 3);
  EXPECT_EQ(calls[1].height, 2);
  EXPECT_EQ(calls[2].y, 5);
  EXPECT_EQ(calls[2].width, 5);
}

TEST(BatchFillSpans, UnsortedDrawsOnePatBltPerSpan) {
  // These spans would merge if the last argument were TRUE; with FALSE each keeps its own call.
  const WirePoint starts[] = {{5, 10}, {5, 11}, {5, 12}};
  const uint32_t widths[] = {7, 7, 7};
  CallRecorder recorder;
  QWGDIFillSpans(recorder.dc(), starts, 3, widths, PATCOPY, FALSE);
  std::vector<RecordedCall> calls = recorder.Calls();
  ASSERT_EQ(calls.size(), 3u);
  for (const RecordedCall& call : calls) EXPECT_EQ(call.height, 1);
}

TEST(BatchFillSpans, SortedAndUnsortedGiveTheSamePixels) {
  // The fixed seed gives the same spans on every run, so the round number in a failure is enough
  // to reproduce it.
  std::mt19937 random(7);
  for (int round = 0; round < 20; ++round) {
    // Spans in y order, with runs of equal x and width and some breaks.
    std::vector<WirePoint> starts;
    std::vector<uint32_t> widths;
    int y = int(random() % 5);
    // The 40 limit is tested only between runs, so a last run of up to 6 can take the list to 45.
    // Lines stay below 60 on a canvas 64 high.
    while (y < 60 && starts.size() < 40) {
      // x lies in -5 to 44 and the width in 0 to 19, so spans can cross either edge of the
      // 50-pixel canvas or be empty.
      int16_t x = int16_t(random() % 50) - 5;
      uint32_t w = random() % 20;
      int run = 1 + int(random() % 6);
      for (int i = 0; i < run && y < 60; ++i, ++y) {
        starts.push_back({x, int16_t(y)});
        widths.push_back(w);
      }
      // Skips 0 to 2 lines. With no gap, only a change of x or width separates this run from the
      // next.
      y += int(random() % 3);
    }
    // PATINVERT exposes a line drawn twice, since the second pass restores the background; PATCOPY
    // would hide it.
    for (DWORD rop : {DWORD(PATCOPY), DWORD(PATINVERT)}) {
      Canvas sorted(50, 64, kBackground), unsorted(50, 64, kBackground);
      sorted.UseBrush(kBrush);
      unsorted.UseBrush(kBrush);
      QWGDIFillSpans(sorted.dc(), starts.data(), int(starts.size()), widths.data(), rop, TRUE);
      QWGDIFillSpans(unsorted.dc(), starts.data(), int(starts.size()), widths.data(), rop, FALSE);
      std::vector<uint32_t> model(50 * 64, kBackground);
      for (size_t i = 0; i < starts.size(); ++i)
        ApplyToRect(model, 50, 64, starts[i].x, starts[i].y, int(widths[i]), 1,
                    rop == PATCOPY ? kRopCases[0].apply : kRopCases[1].apply);
      EXPECT_EQ(sorted.Pixels(), model) << "round " << round;
      EXPECT_EQ(unsorted.Pixels(), model) << "round " << round;
    }
  }
}

TEST(BatchFillSpans, HugeWidthFillsToTheRightOnly) {
  // A width beyond the signed range must not turn into a fill leftward of the start.
  Canvas canvas(20, 4, kBackground);
  canvas.UseBrush(kBrush);
  const WirePoint starts[] = {{5, 1}};
  // Read as a signed int this width is -1, and PatBlt fills leftward for a negative width.
  const uint32_t widths[] = {0xFFFFFFFFu};
  QWGDIFillSpans(canvas.dc(), starts, 1, widths, PATCOPY, FALSE);
  // Columns 5 to 19 must take the brush and 0 to 4 stay untouched; the two checks after it confirm
  // that the fill is one line high.
  for (int x = 0; x < 20; ++x) EXPECT_EQ(canvas.At(x, 1), x < 5 ? kBackground : kBrush) << x;
  EXPECT_EQ(canvas.At(10, 0), kBackground);
  EXPECT_EQ(canvas.At(10, 2), kBackground);
}

TEST(BatchFills, MissingListsAndNonPositiveCountsDrawNothing) {
  Canvas canvas(8, 8, kBackground);
  canvas.UseBrush(kBrush);
  // This covers the whole canvas, so a call that wrongly drew it would change every pixel.
  const WireRectangle rects[] = {{0, 0, 8, 8}};
  const WirePoint starts[] = {{0, 0}};
  const uint32_t widths[] = {8};
  QWGDIPolyFillRectangle(canvas.dc(), nullptr, 1, PATCOPY);
  QWGDIPolyFillRectangle(canvas.dc(), rects, 0, PATCOPY);
  QWGDIPolyFillRectangle(canvas.dc(), rects, -1, PATCOPY);
  QWGDIFillSpans(canvas.dc(), nullptr, 1, widths, PATCOPY, TRUE);
  // Each call has just one thing wrong, so each condition is tested by itself; here the starts are
  // valid and only the widths are absent.
  QWGDIFillSpans(canvas.dc(), starts, 1, nullptr, PATCOPY, FALSE);
  QWGDIFillSpans(canvas.dc(), starts, -3, widths, PATCOPY, TRUE);
  EXPECT_EQ(canvas.Pixels(), std::vector<uint32_t>(64, kBackground));
}

}  // namespace

// Area fills in batches: rectangles and spans, each one PatBlt with the selected brush.
#include "batch_drawing.h"

namespace {

// Widths arrive unsigned; PatBlt takes a signed width and adds it to x. Anything wider than this covers
// every coordinate a span can start at, so clamping changes no pixel and keeps the sum in range.
constexpr uint32_t kWidestSpan = 0x7FFF0000u;

int SpanWidth(BatchSpanWidth width) {
  return static_cast<int>(width < kWidestSpan ? width : kWidestSpan);
}

// Spans in y order: a run takes in each following span with the same x and width on the next line.
int RunLength(const WirePoint* starts, const BatchSpanWidth* widths, int first, int count) {
  int next = first + 1;
  while (next < count && starts[next].x == starts[first].x && widths[next] == widths[first] &&
         starts[next].y == starts[next - 1].y + 1) {
    ++next;
  }
  return next - first;
}

}  // namespace

extern "C" {

void BATCHAPI QWGDIPolyFillRectangle(HDC dc, const WireRectangle* rectangles, int count, DWORD rop3) {
  if (rectangles == nullptr) return;
  for (int i = 0; i < count; ++i) {
    const WireRectangle& r = rectangles[i];
    PatBlt(dc, r.x, r.y, r.width, r.height, rop3);
  }
}

void BATCHAPI QWGDIFillSpans(HDC dc, const WirePoint* starts, int count, const BatchSpanWidth* widths, DWORD rop3,
                             BOOL sorted) {
  if (starts == nullptr || widths == nullptr) return;
  for (int i = 0; i < count;) {
    int lines = sorted ? RunLength(starts, widths, i, count) : 1;
    PatBlt(dc, starts[i].x, starts[i].y, SpanWidth(widths[i]), lines, rop3);
    i += lines;
  }
}

}  // extern "C"

// PushPixels. The bitmap comes in bands that fit a buffer below 32 KB (a 16-bit heap block); each row is
// scanned for runs of set bits, and the runs go to FillSpans 128 at a time.
#include "push_pixels.h"

#include "draw_support.h"
#include "filled_arcs.h"
#include "heap.h"
#include "log.h"
#include "screen.h"

namespace {

constexpr int kSpansPerBatch = 128;
// The largest small block of every heap (the 16-bit pool refuses 32756, which 19-word rows would fill).
constexpr int64_t kBandBytes = 32752;
constexpr int kFormatXYBitmap = 0;

struct SpanBatch128 {
  WirePoint starts[kSpansPerBatch];
  uint32_t widths[kSpansPerBatch];
  int n;
};

void FlushSpans(DrawableHeader* destination, GCRecord* gc, SpanBatch128* batch) {
  if (batch->n) gc->ops->FillSpans(destination, gc, batch->n, batch->starts, batch->widths, 1);
  batch->n = 0;
}

void AddRun(DrawableHeader* destination, GCRecord* gc, SpanBatch128* batch, int64_t x, int64_t y, int64_t width) {
  if (batch->n == kSpansPerBatch) FlushSpans(destination, gc, batch);
  AddClippedSpan(batch->starts, batch->widths, &batch->n, x, y, width);
}

bool BitSet(const uint8_t* row, int64_t i) { return (row[i >> 3] >> (7 - (i & 7))) & 1; }

// Columns [from, to) of one row: those that land on the destination.
void PushRow(DrawableHeader* destination, GCRecord* gc, SpanBatch128* batch, const uint8_t* row, int64_t from,
             int64_t to, int64_t xOrigin, int64_t y) {
  int64_t runStart = -1;
  for (int64_t i = from; i < to; ++i) {
    bool set = BitSet(row, i);
    if (set && runStart < 0) runStart = i;
    if (!set && runStart >= 0) {
      AddRun(destination, gc, batch, runStart + xOrigin, y, i - runStart);
      runStart = -1;
    }
  }
  if (runStart >= 0) AddRun(destination, gc, batch, runStart + xOrigin, y, to - runStart);
}

}  // namespace

void miPushPixels(GCRecord* gc, PixmapRecord* bitmap, DrawableHeader* destination, int width, int height, int x,
                  int y) {
  if (width <= 0 || height <= 0 || !bitmap) return;
  ScreenRecord* screen = bitmap->drawable.screen;
  if (!screen || !screen->GetImage) return;
  int64_t words = (static_cast<int64_t>(width) + 15) / 16;
  int64_t band = words <= 8189 ? kBandBytes / (4 * words) : 1;
  if (band > height) band = height;
  int64_t bytes = 4 * words * band;
  uint8_t* buffer = bytes <= 0x7FFFFFFF ? static_cast<uint8_t*>(Xalloc(static_cast<uint32_t>(bytes))) : nullptr;
  if (!buffer) {
    WriteLog("miPushPixels: cannot alloc buffer of %ld\n", static_cast<long>(bytes));
    return;
  }
  int64_t stride = 2 * words;
  int64_t xOrigin = x, yOrigin = y;
  if (gc->translate) {
    xOrigin += destination->x;
    yOrigin += destination->y;
  }
  // Only the rows and columns that land on the destination are read and scanned.
  VisibleRows visible = VisibleRowsOf(destination, gc);
  int64_t left = gc->translate ? destination->x : 0, right = left + destination->width;
  int64_t firstRow = visible.top - yOrigin > 0 ? visible.top - yOrigin : 0;
  int64_t endRow = visible.bottom - yOrigin < height ? visible.bottom - yOrigin : height;
  int64_t from = left - xOrigin > 0 ? left - xOrigin : 0, to = right - xOrigin < width ? right - xOrigin : width;
  SpanBatch128 batch;
  batch.n = 0;
  for (int64_t top = firstRow; top < endRow && from < to; top += band) {
    // The last band stops at the last row that can show.
    int64_t rows = endRow - top < band ? endRow - top : band;
    screen->GetImage(&bitmap->drawable, 0, static_cast<int>(top), width, static_cast<int>(rows), kFormatXYBitmap,
                     0xFFFFFFFF, buffer);
    for (int64_t r = 0; r < rows; ++r)
      PushRow(destination, gc, &batch, buffer + r * stride, from, to, xOrigin, yOrigin + top + r);
  }
  FlushSpans(destination, gc, &batch);
  Xdealloc(buffer);
}

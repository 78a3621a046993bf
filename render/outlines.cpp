// PolySegment and PolyRectangle through the GC's PolyLine, or, for solid mitred wide outlines, as the few
// filled rectangles that make up each frame.
#include "dashes.h"
#include "heap.h"

namespace {

// The range of a signed 16-bit wire coordinate; sums are formed in 64 bits and held to it before
// narrowing.
constexpr int kCoordMin = -32768, kCoordMax = 32767;

// Saturates instead of wrapping, so a far corner past 32767 stays at the right or bottom limit
// rather than turning negative.
WirePoint Point(int64_t x, int64_t y) {
  auto clamp = [](int64_t v) { return static_cast<int16_t>(v < kCoordMin ? kCoordMin : v > kCoordMax ? kCoordMax : v); };
  return {clamp(x), clamp(y)};
}

// Stores the rectangle clipped to what the wire form can carry; answers false when nothing is left of it.
bool StoreRectangle(WireRectangle* out, int64_t x, int64_t y, int64_t width, int64_t height) {
  // The far edges are taken before x and y are clamped, so a cut on the left shortens the width: x
  // -32770, width 10 becomes x -32768, width 8.
  int64_t x2 = x + width, y2 = y + height;
  if (x < kCoordMin) x = kCoordMin;
  if (y < kCoordMin) y = kCoordMin;
  if (x > kCoordMax) x = kCoordMax;
  if (y > kCoordMax) y = kCoordMax;
  if (x2 - x > 0xFFFF) x2 = x + 0xFFFF;
  if (y2 - y > 0xFFFF) y2 = y + 0xFFFF;
  // A rectangle wholly left of or above the range now ends before it starts; it becomes empty and
  // is refused.
  if (x2 < x) x2 = x;
  if (y2 < y) y2 = y;
  *out = {static_cast<int16_t>(x), static_cast<int16_t>(y), static_cast<uint16_t>(x2 - x),
          static_cast<uint16_t>(y2 - y)};
  return x2 > x && y2 > y;
}

}  // namespace

void miSegmentsAsLines(DrawableHeader* d, GCRecord* gc, int count, WireSegment* segments) {
  for (int i = 0; i < count; ++i) {
    WirePoint ends[2] = {{segments[i].x1, segments[i].y1}, {segments[i].x2, segments[i].y2}};
    gc->ops->PolyLine(d, gc, 0, 2, ends);
  }
}

void miRectanglesAsLines(DrawableHeader* d, GCRecord* gc, int count, WireRectangle* rectangles) {
  if (count <= 0) return;
  int w = gc->lineWidth;
  if (gc->lineStyle == 0 && gc->joinStyle == 0 && w != 0) {
    int64_t bytes = static_cast<int64_t>(count) * 4 * sizeof(WireRectangle);
    auto* fills = bytes <= 0x7FFFFFFF ? static_cast<WireRectangle*>(Xalloc(static_cast<uint32_t>(bytes))) : nullptr;
    if (!fills) return;
    // o1 + o3 == w even for odd widths: w 5 gives 2 and 3.
    int o1 = w >> 1, o3 = w - o1;
    int n = 0;
    for (int i = 0; i < count; ++i) {
      int64_t x = rectangles[i].x, y = rectangles[i].y;
      int64_t width = rectangles[i].width, height = rectangles[i].height;
      if (width == 0 && height == 0) {
        WirePoint dot[2] = {Point(x, y), Point(x, y)};
        gc->ops->PolyLine(d, gc, 0, 2, dot);
      } else if (height < w || width < w) {
        // The hole would vanish, so one block covers the frame. A zero height or width leaves a
        // plain line, not lengthened at its ends.
        int64_t fx = height != 0 ? x - o1 : x, fw = height != 0 ? width + w : width;
        int64_t fy = width != 0 ? y - o1 : y, fh = width != 0 ? height + w : height;
        n += StoreRectangle(&fills[n], fx, fy, fw, fh);
      } else {
        // The strips abut without overlapping, so no pixel of a frame is drawn twice. With w 5, y
        // 20, height 20: top rows 18-22, sides 23-37, bottom 38-42. A refused strip's slot is
        // reused.
        n += StoreRectangle(&fills[n], x - o1, y - o1, width + w, w);
        n += StoreRectangle(&fills[n], x - o1, y + o3, w, height - w);
        n += StoreRectangle(&fills[n], x + width - o1, y + o3, w, height - w);
        n += StoreRectangle(&fills[n], x - o1, y + height - o1, width + w, w);
      }
    }
    if (n) gc->ops->PolyFillRectangle(d, gc, n, fills);
    Xdealloc(fills);
    return;
  }
  for (int i = 0; i < count; ++i) {
    int64_t x = rectangles[i].x, y = rectangles[i].y;
    int64_t right = x + rectangles[i].width, bottom = y + rectangles[i].height;
    // Repeating the first corner closes the path.
    WirePoint frame[5] = {Point(x, y), Point(right, y), Point(right, bottom), Point(x, bottom), Point(x, y)};
    gc->ops->PolyLine(d, gc, 0, 5, frame);
  }
}

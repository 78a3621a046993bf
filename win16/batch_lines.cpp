// Thin outlines in batches: points, polylines, segments and rectangle outlines through the selected pen.
#include "batch_drawing.h"

namespace {

// Polylines up to this many points are widened on the stack; longer ones in a block of the process heap.
constexpr int kStackPoints = 512;

void WidenPoints(const WirePoint* from, int count, POINT* to) {
  for (int i = 0; i < count; ++i) {
    to[i].x = from[i].x;
    to[i].y = from[i].y;
  }
}

void TwoPointLine(HDC dc, int x1, int y1, int x2, int y2) {
  POINT line[2] = {{x1, y1}, {x2, y2}};
  Polyline(dc, line, 2);
}

}  // namespace

extern "C" {

void BATCHAPI QWGDIPolyPoint(HDC dc, const WirePoint* points, int count, COLORREF colour) {
  if (points == nullptr) return;
  for (int i = 0; i < count; ++i) SetPixel(dc, points[i].x, points[i].y, colour);
}

void BATCHAPI QWGDIPolyLine(HDC dc, const WirePoint* points, int count) {
  if (points == nullptr || count <= 0) return;
  POINT onStack[kStackPoints];
  POINT* widened = onStack;
  if (count > kStackPoints) {
    // One Polyline for the whole list, so that wide pens join every corner alike.
    widened = static_cast<POINT*>(HeapAlloc(GetProcessHeap(), 0, sizeof(POINT) * static_cast<SIZE_T>(count)));
    if (widened == nullptr) return;
  }
  WidenPoints(points, count, widened);
  Polyline(dc, widened, count);
  if (widened != onStack) HeapFree(GetProcessHeap(), 0, widened);
}

void BATCHAPI QWGDIPolySegment(HDC dc, const WireSegment* segments, int count, BOOL drawLast) {
  if (segments == nullptr) return;
  for (int i = 0; i < count; ++i) {
    const WireSegment& s = segments[i];
    TwoPointLine(dc, s.x1, s.y1, s.x2, s.y2);
    // Polyline leaves the end pixel out; a one-pixel line from it paints it.
    if (drawLast) TwoPointLine(dc, s.x2, s.y2, s.x2 + 1, s.y2);
  }
}

void BATCHAPI QWGDIPolyRectangle(HDC dc, const WireRectangle* rectangles, int count) {
  if (rectangles == nullptr) return;
  for (int i = 0; i < count; ++i) {
    const WireRectangle& r = rectangles[i];
    int right = r.x + r.width, bottom = r.y + r.height;
    POINT outline[5] = {{r.x, r.y}, {right, r.y}, {right, bottom}, {r.x, bottom}, {r.x, r.y}};
    Polyline(dc, outline, 5);
  }
}

}  // extern "C"

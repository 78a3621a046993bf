// Outlines through GDI: points, thin polylines, segments, rectangle outlines and arcs, their two-pass forms
// for plane-masked functions, the dashed variants and the Custom-mode wide lines and rectangles.
#include <cmath>
#include <cstdlib>

#include "batch_drawing.h"
#include "dashes.h"
#include "dc_record.h"
#include "drawing_ops.h"
#include "gc_ops.h"
#include "gdi_objects.h"
#include "heap.h"
#include "polygon_fill.h"
#include "wide_arcs.h"
#include "wide_lines.h"
#include "zero_width_arcs.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr int kFullCircle = 23040, kQuarter = 5760, kOctant = 2880, kHalfCircle = 11520;
constexpr int kCapNotLast = 0, kCapRound = 2, kCapProjecting = 3;
constexpr int kLineOnOffDash = 1, kLineDoubleDash = 2;

int Rop2(int function) { return static_cast<int>(RopTables.rop2[function & 15]); }

void MakeAbsolute(int mode, int count, WirePoint* points) {
  if (mode != kCoordModePrevious) return;
  for (int i = 1; i < count; ++i) {
    points[i].x = static_cast<int16_t>(points[i].x + points[i - 1].x);
    points[i].y = static_cast<int16_t>(points[i].y + points[i - 1].y);
  }
}

// Viewport at the drawable, background colour and mode of the GC's lines, and its pen.
DcRecord* LineSetup(DrawableHeader* drawable, GCRecord* gc) {
  GdiGcState* s = GcState(gc);
  DcRecord* dc = s->dc;
  if (!dc) return nullptr;
  sysSetViewportOrg(dc, DrawableOriginX(drawable), DrawableOriginY(drawable));
  sysSetBkColor(dc, s->bgColour);
  sysSetBkMode(dc, s->lineBkMode);
  sysSelectPen(dc, s->pen);
  return dc;
}

// Runs draw once, then for a plane-masked function again with the second pass's function and pen.
template <typename Draw>
void TwoPasses(GCRecord* gc, DcRecord* dc, Draw draw) {
  GdiGcState* s = GcState(gc);
  draw(s->pen);
  if (!TwoPass(s)) return;
  sysSetROP2(dc, Rop2(s->alu2));
  sysSelectPen(dc, s->pen2);
  draw(s->pen2);
  sysSetROP2(dc, Rop2(s->alu));
}

// SetPixel knows no raster operation, so points of any other function are drawn as one-pixel lines.
void DrawPoints(DcRecord* dc, const WirePoint* points, int count, COLORREF colour) {
  if (dc->rop2 == R2_COPYPEN) {
    QWGDIPolyPoint(dc->hdc, points, count, colour);
    return;
  }
  for (int i = 0; i < count; ++i) {
    WireSegment dot{points[i].x, points[i].y, points[i].x, points[i].y};
    QWGDIPolySegment(dc->hdc, &dot, 1, TRUE);
  }
}

COLORREF PenColour(const SysPen* pen) { return pen ? pen->colour : 0; }

void PolyLineOnce(DcRecord* dc, GCRecord* gc, int count, const WirePoint* points) {
  QWGDIPolyLine(dc->hdc, points, count);
  if (gc->capStyle == kCapNotLast || count < 2) return;
  const WirePoint& last = points[count - 1];
  if (count == 2 || last.x != points[0].x || last.y != points[0].y) {
    POINT end[2] = {{last.x, last.y}, {last.x + 1, last.y}};
    Polyline(dc->hdc, end, 2);
  }
}

void ArcOnce(DcRecord* dc, const WireArc& arc) {
  int extent = arc.angle2;
  if (extent == 0 || (arc.width == 0 && arc.height == 0)) return;
  if (arc.width <= 1 || arc.height <= 1) {
    POINT p[3] = {{arc.x, arc.y}, {arc.x + arc.width, arc.y + arc.height}, {arc.x + arc.width + 1, arc.y + arc.height}};
    Polyline(dc->hdc, p, 3);
    return;
  }
  if (std::abs(extent) >= kFullCircle) {
    Ellipse(dc->hdc, arc.x, arc.y, arc.x + arc.width + 1, arc.y + arc.height + 1);
    return;
  }
  ArcEndPoints e = sysArcEndPoints(arc);
  Arc(dc->hdc, e.left, e.top, e.right + 1, e.bottom + 1, e.startX, e.startY, e.endX, e.endY);
}

void ArcsOnce(DcRecord* dc, int count, const WireArc* arcs) {
  sysSelectBrush(dc, nullptr, nullptr, nullptr);
  for (int i = 0; i < count; ++i) ArcOnce(dc, arcs[i]);
}

// A point on the square of half-side 5000 around the centre for an angle in 0..23039 (1/64 degree).
int ScaledTangent(int angle, int sign) {
  double v = 5000.0 * std::tan(angle * kPi / kHalfCircle);
  double magnitude = std::floor(v);
  if (v - magnitude >= 0.5) magnitude += 1;
  return sign * static_cast<int>(magnitude);
}

POINT SquarePoint(int a) {
  switch (a / kOctant) {
    case 0: return {5000, ScaledTangent(a, 1)};
    case 1: return {ScaledTangent(kQuarter - a, 1), 5000};
    case 2: return {ScaledTangent(a - kQuarter, -1), 5000};
    case 3: return {-5000, ScaledTangent(kHalfCircle - a, 1)};
    case 4: return {-5000, ScaledTangent(a - kHalfCircle, -1)};
    case 5: return {ScaledTangent(17280 - a, -1), -5000};
    case 6: return {ScaledTangent(a - 17280, 1), -5000};
    default: return {5000, ScaledTangent(kFullCircle - a, -1)};
  }
}

bool AxisPoint(int a, POINT* p) {
  if (a % kQuarter != 0) return false;
  static const POINT axis[4] = {{5000, 0}, {0, 5000}, {-5000, 0}, {0, -5000}};
  *p = axis[a / kQuarter];
  return true;
}

POINT AnglePoint(int a) {
  POINT p;
  return AxisPoint(a, &p) ? p : SquarePoint(a);
}

int Half(int v) { return v >= 0 ? (v + 1) / 2 : -((-v + 1) / 2); }

void FlushRectangles(DrawableHeader* drawable, GCRecord* gc, WireRectangle* list, int* n) {
  if (*n > 0) sysPolyFillRectangle(drawable, gc, *n, list);
  *n = 0;
}

// A run of diagonal segments: the Windows wide pen when it is longer than the threshold, else the exact
// wide-line algorithm.
void DrawDiagonalRun(DrawableHeader* drawable, GCRecord* gc, WirePoint* points, int segments) {
  if (segments <= 0) return;
  if (segments > GdiState.graphics.wideLineThreshold) {
    sysPolyLine(drawable, gc, kCoordModeOrigin, segments + 1, points);
  } else {
    miDrawWideLines(drawable, gc, kCoordModeOrigin, segments + 1, points);
  }
}

// The dashed-line algorithm knows no zero width: such lines are drawn one pixel wide.
void WideDashesOfAtLeastOne(DrawableHeader* drawable, GCRecord* gc, int mode, int count, WirePoint* points) {
  auto width = gc->lineWidth;
  if (width == 0) gc->lineWidth = 1;
  miDrawWideDashes(drawable, gc, mode, count, points);
  gc->lineWidth = width;
}

// Whether the polyline's last pixel lies in an even dash: the dash records leave this open when a dash ends
// exactly on it. Each pixel stepped after the first is one further along the dash list.
bool LastPixelInEvenDash(int count, const WirePoint* points, const uint8_t* dashes, int n, int dashOffset) {
  int64_t period = 0;
  for (int i = 0; i < n; ++i) period += dashes[i];
  if (n & 1) period *= 2;
  if (period <= 0) return false;
  int64_t position = static_cast<uint16_t>(dashOffset) % period;
  for (int i = 1; i < count; ++i) {
    int dx = std::abs(points[i].x - points[i - 1].x), dy = std::abs(points[i].y - points[i - 1].y);
    position = (position + (dx > dy ? dx : dy)) % period;
  }
  bool even = true;
  for (int i = 0; position >= dashes[i]; i = (i + 1) % n) {
    position -= dashes[i];
    even = !even;
  }
  return even;
}

// The pieces leave out their end pixels, so the polyline's own end pixel is added. Unlike a solid line's, a
// closed dashed line's end pixel is drawn again over its first, in the dash that reaches it, as Xvfb does.
void DashEndPixel(DcRecord* dc, GCRecord* gc, int count, const WirePoint* points) {
  if (gc->capStyle == kCapNotLast || count < 2) return;
  const WirePoint& last = points[count - 1];
  POINT end[2] = {{last.x, last.y}, {last.x + 1, last.y}};
  Polyline(dc->hdc, end, 2);
}

// One straight run of a piece, first to last pixel: GDI steps rows, columns and 45-degree lines exactly.
void DrawDashRun(void* context, int x1, int y1, int x2, int y2) {
  HDC hdc = static_cast<HDC>(context);
  POINT run[2] = {{x1, y1}, {x2 + (x2 > x1) - (x2 < x1), y2 + (y2 > y1) - (y2 < y1)}};
  if (x1 == x2 && y1 == y2) run[1].x = x1 + 1;
  Polyline(hdc, run, 2);
}

// Record i - 1 begins the piece that record i ends, in record i - 1's phase. A slanted piece is drawn by the
// steps of its whole segment, not by GDI's steps from the piece's own start.
void DrawDashRecords(DcRecord* dc, GCRecord* gc, const DashSegmentRecord* records, int pieces, SysPen* background) {
  GdiGcState* s = GcState(gc);
  bool doubleDash = gc->lineStyle == kLineDoubleDash;
  for (int i = 1; i <= pieces; ++i) {
    bool on = records[i - 1].phase == 0;
    if (!on && !doubleDash) continue;
    sysSelectPen(dc, on ? s->pen : background);
    DashPieceRuns(records[i - 1], records[i], DrawDashRun, dc->hdc);
  }
}

}  // namespace

ArcEndPoints sysArcEndPoints(const WireArc& arc) {
  int hw = (arc.width + 1) / 2, hh = (arc.height + 1) / 2;
  int start = arc.angle1, extent = arc.angle2;
  if (extent < 0) {
    start += extent;
    extent = -extent;
  }
  auto normal = [](int a) { return ((a % kFullCircle) + kFullCircle) % kFullCircle; };
  int sa = normal(start), ea = normal(start + extent);
  POINT s = AnglePoint(sa), e;
  if (!AxisPoint(ea, &e)) {
    if (extent % kQuarter == 0) {
      e = s;
      for (int turns = (extent / kQuarter) % 4; turns > 0; --turns) e = {-e.y, e.x};
    } else if (ea == kHalfCircle - sa) {
      e = {-s.x, s.y};
    } else {
      e = SquarePoint(ea);
    }
  }
  ArcEndPoints r;
  r.left = arc.x;
  r.top = arc.y;
  r.right = arc.x + arc.width;
  r.bottom = arc.y + arc.height;
  r.startX = arc.x + hw + s.x;
  r.startY = arc.y + hh - s.y;
  r.endX = arc.x + hw + e.x;
  r.endY = arc.y + hh - e.y;
  return r;
}

void sysPolyPoint(DrawableHeader* drawable, GCRecord* gc, int mode, int count, WirePoint* points) {
  GdiGcState* s = GcState(gc);
  if (gc->planemask == 0 || count <= 0 || !s->dc) return;
  MakeAbsolute(mode, count, points);
  DcRecord* dc = s->dc;
  sysSetViewportOrg(dc, DrawableOriginX(drawable), DrawableOriginY(drawable));
  sysSelectPen(dc, s->pen);
  DrawPoints(dc, points, count, PenColour(s->pen));
}

void sysPolyPointTwoPass(DrawableHeader* drawable, GCRecord* gc, int mode, int count, WirePoint* points) {
  GdiGcState* s = GcState(gc);
  if (gc->planemask == 0 || count <= 0 || !s->dc) return;
  MakeAbsolute(mode, count, points);
  DcRecord* dc = s->dc;
  sysSetViewportOrg(dc, DrawableOriginX(drawable), DrawableOriginY(drawable));
  sysSelectPen(dc, s->pen);
  TwoPasses(gc, dc, [&](SysPen* pen) { DrawPoints(dc, points, count, PenColour(pen)); });
}

void sysPolyLine(DrawableHeader* drawable, GCRecord* gc, int mode, int count, WirePoint* points) {
  if (count <= 0) return;
  DcRecord* dc = LineSetup(drawable, gc);
  if (!dc) return;
  MakeAbsolute(mode, count, points);
  PolyLineOnce(dc, gc, count, points);
}

void sysPolyLineTwoPass(DrawableHeader* drawable, GCRecord* gc, int mode, int count, WirePoint* points) {
  if (count <= 0) return;
  DcRecord* dc = LineSetup(drawable, gc);
  if (!dc) return;
  MakeAbsolute(mode, count, points);
  TwoPasses(gc, dc, [&](SysPen*) { PolyLineOnce(dc, gc, count, points); });
}

void sysPolySegment(DrawableHeader* drawable, GCRecord* gc, int count, WireSegment* segments) {
  DcRecord* dc = LineSetup(drawable, gc);
  if (dc) QWGDIPolySegment(dc->hdc, segments, count, gc->capStyle != kCapNotLast);
}

void sysPolySegmentTwoPass(DrawableHeader* drawable, GCRecord* gc, int count, WireSegment* segments) {
  DcRecord* dc = LineSetup(drawable, gc);
  if (!dc) return;
  TwoPasses(gc, dc, [&](SysPen*) { QWGDIPolySegment(dc->hdc, segments, count, gc->capStyle != kCapNotLast); });
}

void sysPolyRectangle(DrawableHeader* drawable, GCRecord* gc, int count, WireRectangle* rectangles) {
  DcRecord* dc = LineSetup(drawable, gc);
  if (dc) QWGDIPolyRectangle(dc->hdc, rectangles, count);
}

void sysPolyRectangleTwoPass(DrawableHeader* drawable, GCRecord* gc, int count, WireRectangle* rectangles) {
  DcRecord* dc = LineSetup(drawable, gc);
  if (!dc) return;
  TwoPasses(gc, dc, [&](SysPen*) { QWGDIPolyRectangle(dc->hdc, rectangles, count); });
}

void sysPolyArc(DrawableHeader* drawable, GCRecord* gc, int count, WireArc* arcs) {
  DcRecord* dc = LineSetup(drawable, gc);
  if (dc) ArcsOnce(dc, count, arcs);
}

void sysPolyArcTwoPass(DrawableHeader* drawable, GCRecord* gc, int count, WireArc* arcs) {
  DcRecord* dc = LineSetup(drawable, gc);
  if (!dc) return;
  TwoPasses(gc, dc, [&](SysPen*) { ArcsOnce(dc, count, arcs); });
}

// Full circles with Ellipse; every other arc by the arc algorithms, which the rendering library does not
// have yet (miDrawArcs, miDrawThinArcs): until they land those arcs take GDI Arc as in the Windows mode.
namespace {

// Custom mode: full circles through GDI's Ellipse (each call does its own line setup), every other arc by
// the exact algorithms, one at a time.
void PolyArcCustom(DrawableHeader* drawable, GCRecord* gc, int count, WireArc* arcs,
                   void (*fullCircles)(DrawableHeader*, GCRecord*, int, WireArc*)) {
  for (int i = 0; i < count; ++i) {
    WireArc& arc = arcs[i];
    if (arc.angle2 == 0 || (arc.width == 0 && arc.height == 0)) continue;
    if (std::abs(static_cast<int>(arc.angle2)) >= kFullCircle)
      fullCircles(drawable, gc, 1, &arc);
    else if (gc->lineWidth != 0)
      miDrawArcs(drawable, gc, 1, &arc);
    else
      miDrawThinArcs(drawable, gc, 1, &arc);
  }
}

}  // namespace

void sysPolyArcCustom(DrawableHeader* drawable, GCRecord* gc, int count, WireArc* arcs) {
  PolyArcCustom(drawable, gc, count, arcs, sysPolyArc);
}

void sysPolyArcCustomTwoPass(DrawableHeader* drawable, GCRecord* gc, int count, WireArc* arcs) {
  PolyArcCustom(drawable, gc, count, arcs, sysPolyArcTwoPass);
}

void sysDashLinesStepped(DrawableHeader* drawable, GCRecord* gc, int mode, int count, WirePoint* points) {
  if (count <= 0) return;
  DcRecord* dc = LineSetup(drawable, gc);
  if (!dc) return;
  MakeAbsolute(mode, count, points);
  int pieces = 0;
  DashSegmentRecord* records =
      miDashSegments(count, points, static_cast<int>(gc->numInDashList), gc->dash, gc->dashOffset, &pieces);
  if (!records) return;
  GdiGcState* s = GcState(gc);
  bool doubleDash = gc->lineStyle == kLineDoubleDash;
  SysPen* background = doubleDash ? sysGetPen(PS_SOLID, 0, s->bgColour) : nullptr;
  DrawDashRecords(dc, gc, records, pieces, background);
  bool lastOn = LastPixelInEvenDash(count, points, gc->dash, static_cast<int>(gc->numInDashList), gc->dashOffset);
  if (lastOn || background) {
    sysSelectPen(dc, lastOn ? s->pen : background);
    DashEndPixel(dc, gc, count, points);
  }
  sysSelectPen(dc, s->pen);
  sysReleasePen(background);
  Xdealloc(records);
}

void sysDashLinesSoftware(DrawableHeader* drawable, GCRecord* gc, int mode, int count, WirePoint* points) {
  WideDashesOfAtLeastOne(drawable, gc, mode, count, points);
}

void sysDashLinesNative(DrawableHeader* drawable, GCRecord* gc, int mode, int count, WirePoint* points) {
  if (gc->lineStyle == kLineOnOffDash || GdiState.graphics.drawingOperation[0] == kModeCustom) {
    sysPolyLine(drawable, gc, mode, count, points);
  } else {
    sysDashLinesStepped(drawable, gc, mode, count, points);
  }
}

void sysDashLinesNativeTwoPass(DrawableHeader* drawable, GCRecord* gc, int mode, int count, WirePoint* points) {
  if (gc->lineStyle == kLineOnOffDash) {
    sysPolyLineTwoPass(drawable, gc, mode, count, points);
  } else {
    WideDashesOfAtLeastOne(drawable, gc, mode, count, points);
  }
}

namespace {

// On-off dashes take the Windows dashed pen; double dashes follow the dash list through the exact algorithms.
void DashArcs(DrawableHeader* drawable, GCRecord* gc, int count, WireArc* arcs,
              void (*onOff)(DrawableHeader*, GCRecord*, int, WireArc*)) {
  if (gc->lineStyle == kLineOnOffDash)
    onOff(drawable, gc, count, arcs);
  else if (gc->lineWidth != 0)
    miDrawArcs(drawable, gc, count, arcs);
  else
    miDrawThinArcs(drawable, gc, count, arcs);
}

}  // namespace

void sysDashArcsNative(DrawableHeader* drawable, GCRecord* gc, int count, WireArc* arcs) {
  DashArcs(drawable, gc, count, arcs, sysPolyArc);
}

void sysDashArcsNativeTwoPass(DrawableHeader* drawable, GCRecord* gc, int count, WireArc* arcs) {
  DashArcs(drawable, gc, count, arcs, sysPolyArcTwoPass);
}

void sysWideLinesCustom(DrawableHeader* drawable, GCRecord* gc, int mode, int count, WirePoint* points) {
  if (count <= 0) return;
  if (mode == kCoordModePrevious) {
    sysPolyLine(drawable, gc, mode, count, points);
    return;
  }
  // Rectangles are exact for butt and projecting caps only: a round cap drawn square is a wrong picture
  // (Xaw's round buttons came out square), so round-capped lines take the exact road whole.
  if (gc->capStyle == kCapRound) {
    miDrawWideLines(drawable, gc, mode, count, points);
    return;
  }
  const int width = gc->lineWidth, half = Half(width);
  const bool extendEnds = gc->capStyle == kCapProjecting;
  constexpr int kMaxRectangles = 50, kMaxRun = 49;
  WireRectangle rectangles[kMaxRectangles];
  int pending = 0;
  int runStart = -1, runLength = 0;
  auto drawRun = [&]() {
    DrawDiagonalRun(drawable, gc, points + runStart, runLength);
    runStart = -1;
    runLength = 0;
  };
  for (int i = 0; i + 1 < count; ++i) {
    int x1 = points[i].x, y1 = points[i].y, x2 = points[i + 1].x, y2 = points[i + 1].y;
    bool horizontal = y1 == y2 && x1 != x2, vertical = x1 == x2 && y1 != y2;
    if (horizontal || vertical) {
      if (runLength > 0) drawRun();
      if (extendEnds) {
        int d = half;
        if (i == 0) (horizontal ? x1 : y1) += (horizontal ? (x1 < x2 ? -d : d) : (y1 < y2 ? -d : d));
        if (i + 2 == count) (horizontal ? x2 : y2) += (horizontal ? (x2 > x1 ? d : -d) : (y2 > y1 ? d : -d));
      }
      if (pending == kMaxRectangles) FlushRectangles(drawable, gc, rectangles, &pending);
      if (horizontal) {
        int left = x1 < x2 ? x1 : x2, right = x1 < x2 ? x2 : x1;
        rectangles[pending++] = {static_cast<int16_t>(left), static_cast<int16_t>(y1 - width / 2),
                                 static_cast<uint16_t>(right - left), static_cast<uint16_t>(width)};
      } else {
        int top = y1 < y2 ? y1 : y2, bottom = y1 < y2 ? y2 : y1;
        rectangles[pending++] = {static_cast<int16_t>(x1 - width / 2), static_cast<int16_t>(top),
                                 static_cast<uint16_t>(width), static_cast<uint16_t>(bottom - top)};
      }
    } else {
      FlushRectangles(drawable, gc, rectangles, &pending);
      if (runStart < 0) runStart = i;
      if (++runLength == kMaxRun) drawRun();
    }
  }
  FlushRectangles(drawable, gc, rectangles, &pending);
  if (runLength > 0) drawRun();
}

void sysWideRectanglesCustom(DrawableHeader* drawable, GCRecord* gc, int count, WireRectangle* rectangles) {
  const int w = gc->lineWidth, h2 = Half(w);
  for (int i = 0; i < count; ++i) {
    const WireRectangle& r = rectangles[i];
    int x = r.x - h2, y = r.y - h2;
    WireRectangle pieces[4];
    int n = 0;
    auto piece = [&](int px, int py, int pw, int ph) {
      pieces[n++] = {static_cast<int16_t>(px), static_cast<int16_t>(py), static_cast<uint16_t>(pw), static_cast<uint16_t>(ph)};
    };
    if (r.width < w || r.height < w) {
      piece(x, y, r.width + w, r.height + w);
    } else {
      piece(x, y, r.width + w, w);
      piece(x, y + w, w, r.height - w);
      piece(x, y + r.height, r.width + w, w);
      piece(x + r.width, y + w, w, r.height - w);
    }
    gc->ops->PolyFillRectangle(drawable, gc, n, pieces);
  }
}

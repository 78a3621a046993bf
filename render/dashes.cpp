// Dashed lines. A wide dashed segment is cut into four-sided pieces between cut lines across it; the pieces
// of one segment share their cut lines exactly, so neighbouring dashes neither overlap nor leave a gap.
#include "dashes.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <utility>

#include "heap.h"
#include "polygon_fill.h"

namespace {

constexpr int kLineOnOffDash = 1, kLineDoubleDash = 2;
constexpr int kCapRound = 2, kCapProjecting = 3;
constexpr int kFillTiled = 1, kFillOpaqueStippled = 3;
constexpr int kDashRecordsPerGrowth = 292;

bool DashListUsable(const uint8_t* dashes, int n) {
  if (!dashes || n <= 0) return false;
  for (int i = 0; i < n; ++i)
    if (dashes[i] == 0) return false;
  return true;
}

int64_t DashListLength(const uint8_t* dashes, int n) {
  int64_t sum = 0;
  for (int i = 0; i < n; ++i) sum += dashes[i];
  return sum;
}

bool IsEven(int index) { return (index & 1) == 0; }

// A thin line's walk: the major coordinate steps every pixel, the minor one as the error term says.
struct ThinLineWalk {
  int x, y, sx, sy;
  bool yMajor;
  int32_t error, axial, diagonal;
};

// One pixel on; answers whether the minor coordinate stepped too. It steps once the error term reaches 0,
// whichever way the line goes, as Xvfb steps its thin lines.
bool StepThinLine(ThinLineWalk* w) {
  bool minorSteps = w->error >= 0;
  if (w->yMajor) {
    w->y += w->sy;
    if (minorSteps) w->x += w->sx;
  } else {
    w->x += w->sx;
    if (minorSteps) w->y += w->sy;
  }
  w->error += minorSteps ? w->diagonal : w->axial;
  return minorSteps;
}

int Sign(int v) { return (v > 0) - (v < 0); }

// The geometry of one segment shared by its pieces: lengths along it and the half-width offset across it.
struct DashGeometry {
  int x1, y1, dx, dy;
  double length;
  double px, py;  // half the width across the segment, on its upper-left side
  double sideK;  // line constant of the side through (px, py)
  double lengthSquared;
  double halfWidth;
};

// The cut line across the segment at distance t from its start: x * dx + y * dy == t * length.
double CutConstant(const DashGeometry& g, double t) {
  if (t == 0) return 0.0;
  if (t == g.length) return g.lengthSquared;  // exact, as the segment's own end line
  return t * g.length;
}

// The stretch of a segment, as distances along it, whose dashes (with their width and caps) can reach the
// drawable; empty (enter > exit) when none can.
struct VisibleStretch {
  double enter, exit;
};

void ClipToSlab(double start, double step, double low, double high, VisibleStretch* v) {
  if (step == 0) {
    if (start < low || start > high) v->exit = -1;
    return;
  }
  double a = (low - start) / step, b = (high - start) / step;
  if (a > b) std::swap(a, b);
  v->enter = std::max(v->enter, a);
  v->exit = std::min(v->exit, b);
}

VisibleStretch VisibleStretchOf(const DashGeometry& g, const DrawableHeader* d) {
  double margin = g.halfWidth + 2;
  VisibleStretch v = {0, g.length};
  ClipToSlab(g.x1, g.dx / g.length, -margin, d->width + margin, &v);
  ClipToSlab(g.y1, g.dy / g.length, -margin, d->height + margin, &v);
  v.enter -= margin;
  v.exit += margin;
  return v;
}

void DrawDashPiece(DrawableHeader* d, GCRecord* gc, uint32_t pixel, SpanCollectorPair* collectors,
                   const DashGeometry& g, double near, double far) {
  double ux = g.dx / g.length, uy = g.dy / g.length;
  DoublePoint v[4] = {{near * ux + g.px, near * uy + g.py},
                      {far * ux + g.px, far * uy + g.py},
                      {far * ux - g.px, far * uy - g.py},
                      {near * ux - g.px, near * uy - g.py}};
  FaceSlope s[4] = {{g.dx, g.dy, g.sideK},
                    {-g.dy, g.dx, CutConstant(g, far)},
                    {g.dx, g.dy, -g.sideK},
                    {-g.dy, g.dx, CutConstant(g, near)}};
  SpanEdge left[4], right[4];
  int nl = 0, nr = 0, height = 0;
  int y = BuildFacePolygon(v, s, 4, g.x1, g.y1, left, right, &nl, &nr, &height);
  if (nl && nr) FillEdgePolygon(d, gc, pixel, collectors, y, height, left, right, nl, nr);
}

// A round cap at distance t along the segment, clipped to the outside of the dash: a near-end cap faces back
// towards the segment's start, a far-end cap towards its end.
void DrawDashCap(DrawableHeader* d, GCRecord* gc, uint32_t pixel, SpanCollectorPair* collectors,
                 const DashGeometry& g, double t, bool nearEnd) {
  double ox = t * g.dx / g.length, oy = t * g.dy / g.length;
  double r = g.halfWidth / g.length;
  SegmentFace face;
  face.x = g.x1;
  face.y = g.y1;
  face.dx = nearEnd ? g.dx : -g.dx;
  face.dy = nearEnd ? g.dy : -g.dy;
  face.xa = ox + r * face.dy;
  face.ya = oy - r * face.dx;
  face.k = ox * face.dx + oy * face.dy;
  DrawRoundPiece(d, gc, pixel, collectors, nearEnd ? &face : nullptr, nearEnd ? nullptr : &face, g.x1 + ox,
                 g.y1 + oy, false);
}

}  // namespace

void miStepDashOffset(int distance, int* index, const uint8_t* dashes, int n, int* offset) {
  if (!DashListUsable(dashes, n) || distance < 0) return;
  int i = *index;
  int64_t d = distance;
  int64_t rest = dashes[i] - *offset;
  if (d < rest) {
    *offset += distance;
    return;
  }
  d -= rest;
  i = (i + 1) % n;
  int64_t sum = DashListLength(dashes, n);
  if (d >= sum) d %= sum;
  while (d >= dashes[i]) {
    d -= dashes[i];
    i = (i + 1) % n;
  }
  *index = i;
  *offset = static_cast<int>(d);
}

DashSegmentRecord* miDashSegments(int pointCount, const WirePoint* points, int n, const uint8_t* dashes,
                                  int dashOffset, int* count) {
  *count = 0;
  if (!DashListUsable(dashes, n) || pointCount < 1 || !points) return nullptr;
  int index = 0;
  int32_t phase = 0;
  // Phases repeat after one pass through an even list, after two through an odd one.
  int64_t period = DashListLength(dashes, n) * (n & 1 ? 2 : 1);
  int64_t offset = static_cast<uint16_t>(dashOffset) % period;
  while (offset >= dashes[index]) {
    offset -= dashes[index];
    index = (index + 1) % n;
    phase = ~phase;
  }
  int position = static_cast<int>(offset);

  DashSegmentRecord* list = nullptr;
  int used = 0, capacity = 0;
  auto add = [&](int x, int y, int32_t axial, int32_t diagonal, int32_t error, int32_t ph, int32_t start) {
    if (used == capacity) {
      int64_t bytes = (static_cast<int64_t>(capacity) + kDashRecordsPerGrowth) * sizeof(DashSegmentRecord);
      auto* grown = bytes <= 0x7FFFFFFF ? static_cast<DashSegmentRecord*>(Xrealloc(list, static_cast<uint32_t>(bytes)))
                                        : nullptr;
      if (!grown) return false;
      list = grown;
      capacity += kDashRecordsPerGrowth;
    }
    list[used++] = {static_cast<int16_t>(x), static_cast<int16_t>(y), axial, diagonal, error, ph, start};
    return true;
  };

  int lastSegment = 0;  // index of the last point that differs from its predecessor
  for (int i = 1; i < pointCount; ++i)
    if (points[i].x != points[i - 1].x || points[i].y != points[i - 1].y) lastSegment = i;

  for (int i = 1; i < pointCount; ++i) {
    int x = points[i - 1].x, y = points[i - 1].y;
    int dx = points[i].x - x, dy = points[i].y - y;
    if (dx == 0 && dy == 0) continue;
    int adx = std::abs(dx), ady = std::abs(dy);
    bool yMajor = ady >= adx;
    int major = yMajor ? ady : adx, minor = yMajor ? adx : ady;
    int32_t axial = 2 * minor, diagonal = 2 * minor - 2 * major;
    int32_t error = 2 * minor - major;
    if (!add(x, y, axial, diagonal, error, phase, 1)) {
      Xdealloc(list);
      return nullptr;
    }
    ThinLineWalk walk = {x, y, dx > 0 ? 1 : -1, dy > 0 ? 1 : -1, yMajor, error, axial, diagonal};
    for (int step = 1; step <= major; ++step) {
      StepThinLine(&walk);
      if (++position < dashes[index]) continue;
      phase = ~phase;
      index = (index + 1) % n;
      position = 0;
      // The pattern runs on through a corner: a dash that begins on a segment's last pixel begins with the
      // next segment's own record, which starts at that pixel.
      if (step == major && i != lastSegment) continue;
      if (!add(walk.x, walk.y, axial, diagonal, walk.error, phase, 0)) {
        Xdealloc(list);
        return nullptr;
      }
    }
  }
  if (position == 0 && used > 0) {
    --used;
    phase = ~phase;
  }
  int records = used;
  WirePoint end = points[pointCount - 1];
  if (!add(end.x, end.y, 0, 0, 0, phase, 0)) {
    Xdealloc(list);
    return nullptr;
  }
  *count = records;
  return list;
}

void DashPieceRuns(const DashSegmentRecord& from, const DashSegmentRecord& to, DashRunSink run, void* context) {
  int dx = to.x - from.x, dy = to.y - from.y;
  int adx = std::abs(dx), ady = std::abs(dy);
  int sx = Sign(dx), sy = Sign(dy);
  if (adx == 0 && ady == 0) return;
  // Along an axis or at 45 degrees there is only one way to step.
  if (adx == 0 || ady == 0 || adx == ady) {
    run(context, from.x, from.y, to.x - sx, to.y - sy);
    return;
  }
  bool yMajor = ady > adx;
  ThinLineWalk walk = {from.x, from.y, sx, sy, yMajor, from.error, from.axialIncrement, from.diagonalIncrement};
  int runX = walk.x, runY = walk.y;
  for (int step = 1, steps = yMajor ? ady : adx; step < steps; ++step) {
    int lastX = walk.x, lastY = walk.y;
    if (!StepThinLine(&walk)) continue;
    run(context, runX, runY, lastX, lastY);
    runX = walk.x;
    runY = walk.y;
  }
  run(context, runX, runY, walk.x, walk.y);
}

void ZeroWidthDashes(DrawableHeader* d, GCRecord* gc, int mode, int count, WirePoint* points) {
  gc->lineWidth = 1;
  miDrawWideDashes(d, gc, mode, count, points);
  gc->lineWidth = 0;
}

void DrawWideDashSegment(DrawableHeader* d, GCRecord* gc, SpanCollectorPair* collectors, int* dashIndex,
                         int* dashOffset, int x1, int y1, int x2, int y2, bool projectLeft, bool projectRight,
                         SegmentFace* leftFace, SegmentFace* rightFace) {
  DashGeometry g;
  g.x1 = x1;
  g.y1 = y1;
  g.dx = x2 - x1;
  g.dy = y2 - y1;
  int w = gc->lineWidth;
  double l = w / 2.0;
  g.halfWidth = l;
  if (g.dx == 0) {
    g.length = std::abs(g.dy);
    g.px = g.dy > 0 ? l : -l;
    g.py = 0;
  } else if (g.dy == 0) {
    g.length = std::abs(g.dx);
    g.px = 0;
    g.py = g.dx > 0 ? -l : l;
  } else {
    g.length = std::hypot(static_cast<double>(g.dx), static_cast<double>(g.dy));
    g.px = l * g.dy / g.length;
    g.py = -l * g.dx / g.length;
  }
  g.sideK = l * g.length;
  g.lengthSquared = static_cast<double>(static_cast<int64_t>(g.dx) * g.dx + static_cast<int64_t>(g.dy) * g.dy);

  // The faces of the solid segment, for joins and caps at the segment's ends.
  double faceK = g.dy == 0 ? -(static_cast<double>(w) * std::abs(g.dx)) / 2.0 : g.sideK;
  *leftFace = {g.px, g.py, g.dx, g.dy, x1, y1, faceK};
  *rightFace = {-g.px, -g.py, -g.dx, -g.dy, x2, y2, faceK};

  const uint8_t* dashes = gc->dash;
  int n = gc->numInDashList;
  bool onOff = gc->lineStyle == kLineOnOffDash;
  bool projecting = gc->capStyle == kCapProjecting;
  bool round = gc->capStyle == kCapRound;
  uint32_t foreground = gc->fgPixel;
  uint32_t background =
      gc->fillStyle == kFillTiled || gc->fillStyle == kFillOpaqueStippled ? foreground : gc->bgPixel;
  int index = *dashIndex;
  double remaining = dashes[index] - *dashOffset;
  double cut = 0;
  bool first = true;
  const VisibleStretch visible = VisibleStretchOf(g, d);
  const double period = static_cast<double>(DashListLength(dashes, n));
  while (cut + remaining < g.length) {
    double next = cut + remaining;
    bool hidden = next < visible.enter || cut > visible.exit;
    if (hidden) {
      // Whole cycles of the dash list where nothing can be seen are passed at once: the dash state after
      // them is the one before.
      double until = next < visible.enter ? std::min(visible.enter, g.length) : g.length;
      double cycles = std::floor((until - next) / period);
      if (cycles >= 1) {
        cut += cycles * period;
        first = false;
        continue;
      }
    }
    if (!hidden && (!onOff || IsEven(index))) {
      uint32_t pixel = IsEven(index) ? foreground : background;
      double near = cut, far = next;
      if (first ? projectLeft : onOff && projecting) near -= l;
      if (onOff && projecting) far += l;
      DrawDashPiece(d, gc, pixel, collectors, g, near, far);
      if (onOff && round) {
        if (!first) DrawDashCap(d, gc, pixel, collectors, g, cut, true);
        DrawDashCap(d, gc, pixel, collectors, g, next, false);
      }
    }
    cut = next;
    index = (index + 1) % n;
    remaining = dashes[index];
    first = false;
  }
  if ((!onOff || IsEven(index)) && cut <= visible.exit && g.length >= visible.enter) {
    uint32_t pixel = IsEven(index) ? foreground : background;
    double near = cut, far = g.length;
    if (first ? projectLeft : onOff && projecting) near -= l;
    if (projectRight) far += l;
    DrawDashPiece(d, gc, pixel, collectors, g, near, far);
    if (onOff && round && !first) DrawDashCap(d, gc, pixel, collectors, g, cut, true);
  }
  double rest = cut + remaining - g.length;  // in [0, 255]
  int left = rest > 0 && rest < 256 ? static_cast<int>(rest) : 0;
  if (left == 0) {
    index = (index + 1) % n;
    left = dashes[index];
  }
  *dashOffset = dashes[index] - left;
  *dashIndex = index;
}

void miDrawWideDashes(DrawableHeader* d, GCRecord* gc, int mode, int count, WirePoint* points) {
  if (count <= 0 || !points) return;
  if (gc->lineWidth == 0) {
    ZeroWidthDashes(d, gc, mode, count, points);
    return;
  }
  bool doubleDash = gc->lineStyle == kLineDoubleDash;
  if (doubleDash && (gc->fillStyle == kFillTiled || gc->fillStyle == kFillOpaqueStippled)) {
    miDrawWideLines(d, gc, mode, count, points);
    return;
  }
  if (!DashListUsable(gc->dash, gc->numInDashList)) return;
  SpanCollectorPair pair;
  SpanCollectorPair* collectors = PrepareSpanCollectors(gc, &pair, count);
  uint32_t foreground = gc->fgPixel, background = gc->bgPixel;
  int cap = gc->capStyle;
  int w = gc->lineWidth;

  const int64_t sx = points[0].x, sy = points[0].y;
  const LinePathEnds ends = SummarizeLinePath(points, count, mode);
  const int lastDrawn = ends.lastDrawn;
  const bool closed = ends.closed;

  int index = 0, offset = 0;
  miStepDashOffset(static_cast<uint16_t>(gc->dashOffset), &index, gc->dash, gc->numInDashList, &offset);
  bool projectLeft = cap == kCapProjecting && !closed;
  bool somethingDrawn = false, startsInForeground = false, previousEndedOn = false, endsOn = false;
  SegmentFace leftFace, rightFace, firstFace, previousFace;
  int64_t ax = sx, ay = sy;
  int x2 = ClampLineCoordinate(sx), y2 = ClampLineCoordinate(sy);
  for (int i = 1; i < count; ++i) {
    int x1 = x2, y1 = y2;
    ax = mode == kCoordModePrevious ? ax + points[i].x : points[i].x;
    ay = mode == kCoordModePrevious ? ay + points[i].y : points[i].y;
    x2 = ClampLineCoordinate(ax);
    y2 = ClampLineCoordinate(ay);
    if (x1 == x2 && y1 == y2) continue;
    int startIndex = index;
    if (!somethingDrawn) startsInForeground = IsEven(startIndex);
    bool projectRight = i == lastDrawn && cap == kCapProjecting && (!closed || !startsInForeground);
    DrawWideDashSegment(d, gc, collectors, &index, &offset, x1, y1, x2, y2, projectLeft, projectRight, &leftFace,
                        &rightFace);
    // Offset 0 means the segment's last pixel belonged to the dash before the new index.
    endsOn = offset != 0 ? IsEven(index) : !IsEven(index);
    if (doubleDash || IsEven(startIndex)) {
      uint32_t pixel = IsEven(startIndex) ? foreground : background;
      if (!somethingDrawn) {
        if (!closed && cap == kCapRound) DrawRoundPiece(d, gc, pixel, collectors, &leftFace, nullptr, 0, 0, true);
      } else if (!doubleDash && !previousEndedOn) {
        if (cap == kCapRound) DrawRoundPiece(d, gc, pixel, collectors, &leftFace, nullptr, 0, 0, true);
      } else {
        DrawLineJoin(d, gc, pixel, collectors, &leftFace, &previousFace);
      }
    }
    if (!somethingDrawn) firstFace = leftFace;
    previousFace = rightFace;
    previousEndedOn = endsOn;
    somethingDrawn = true;
    projectLeft = false;
  }
  if (somethingDrawn) {
    if (doubleDash || endsOn) {
      uint32_t pixel = endsOn ? foreground : background;
      if (closed && (doubleDash || startsInForeground))
        DrawLineJoin(d, gc, pixel, collectors, &firstFace, &previousFace);
      else if (cap == kCapRound)
        DrawRoundPiece(d, gc, pixel, collectors, nullptr, &previousFace, 0, 0, true);
    } else if (closed && startsInForeground) {
      if (cap == kCapProjecting)
        DrawProjectingCap(d, gc, foreground, collectors, &firstFace, true, 0, 0, true);
      else if (cap == kCapRound)
        DrawRoundPiece(d, gc, foreground, collectors, &firstFace, nullptr, 0, 0, true);
    }
  } else if (doubleDash || IsEven(index)) {
    uint32_t pixel = IsEven(index) ? foreground : background;
    if (cap == kCapRound)
      DrawRoundPiece(d, gc, pixel, collectors, nullptr, nullptr, x2, y2, false);
    else if (cap == kCapProjecting)
      FillWideRectangle(d, gc, pixel, collectors, x2 - w / 2, y2 - w / 2, w, w);
  }
  if (collectors) DrawSpanCollectors(d, gc, collectors);
}

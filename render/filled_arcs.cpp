// Filled arcs. The ellipse is stepped row by row from its top and bottom towards the middle; a slice clips
// each row against two edges (the radii of a pie slice or the chord), stepped along with the rows. Circles
// and arcs up to 800 pixels use integer error terms, larger ellipses the same steps in doubles.
#include "filled_arcs.h"

#include <cmath>

#include "draw_support.h"
#include "heap.h"
#include "os_platform.h"
#include "segmented_array.h"

namespace {

constexpr int kIntegerArcLimit = 800;
constexpr double kRadiansPerAngleUnit = 0.000272707695624114;  // pi / 11520
constexpr int64_t kInertEdgeX = 65536;

// Converts a double that should be a modest integer; NaN and values outside +-2^52 never reach the
// conversion (they cannot come from arcs of 16-bit size, but a wrong conversion would be undefined).
int64_t ToInt64(double v) {
  constexpr double kLimit = 4503599627370496.0;
  if (!(v == v)) return 0;
  if (v > kLimit) return static_cast<int64_t>(kLimit);
  if (v < -kLimit) return -static_cast<int64_t>(kLimit);
  return static_cast<int64_t>(v);
}

template <typename T>
struct EllipseStepper {
  int64_t xorg, yorg;
  T y;
  int dx, dy;
  T x, xk, xm, yk, ym, e;
};

struct SliceEdge {
  int64_t x, stepx, deltax, e, dy, dx;
};

struct ArcSlice {
  SliceEdge edge1, edge2;
  bool edge1Top, edge2Top;
  int minTopY, maxTopY, minBottomY, maxBottomY;
  bool flipTop, flipBottom;
};

template <typename T>
void EllipseSetup(const WireArc& arc, EllipseStepper<T>* s) {
  int width = arc.width, height = arc.height;
  s->xorg = arc.x + width / 2 + (width & 1);
  s->yorg = arc.y + height / 2;
  s->y = static_cast<T>(height / 2);
  s->dx = 1 - (width & 1);
  s->dy = height & 1;
  s->x = 0;
  bool oddWidth = s->dx == 0;
  if (width == height) {
    s->ym = 8;
    s->xm = 8;
    s->yk = s->y * 8;
    if (oddWidth) {
      s->xk = 0;
      s->e = -1;
    } else {
      s->y += 1;
      s->yk += 4;
      s->xk = -4;
      s->e = -(s->y * 8);
    }
    return;
  }
  s->ym = static_cast<T>(width) * width * 8;
  s->xm = static_cast<T>(height) * height * 8;
  s->yk = s->y * s->ym;
  if (!s->dy) s->yk -= s->ym / 2;
  if (oddWidth) {
    s->xk = 0;
    s->e = -(s->xm / 8);
  } else {
    s->y += 1;
    s->yk += s->ym;
    s->xk = -(s->xm / 2);
    s->e = s->xk - s->yk;
  }
}

// One row towards the middle; answers the row's span width.
template <typename T>
int64_t StepEllipseRow(EllipseStepper<T>* s) {
  s->e += s->yk;
  while (s->e >= 0) {
    s->x += 1;
    s->xk -= s->xm;
    s->e += s->xk;
  }
  s->y -= 1;
  s->yk -= s->ym;
  int64_t width = 2 * ToInt64(static_cast<double>(s->x)) + s->dx;
  if (s->e == s->xk && width > 1) --width;
  return width;
}

// The stepper's error after `rows` rows with x at `x`, from the state EllipseSetup leaves (x = 0): the
// rows add yk, yk - ym, ...; the columns add xk - xm, xk - 2 xm, .... Computed in wrapping 64-bit
// arithmetic, which is exact whenever the true value fits, as it does for x next to the stepped one.
template <typename T>
int64_t ErrorAt(const EllipseStepper<T>& start, int64_t rows, int64_t x) {
  auto u = [](T v) { return static_cast<uint64_t>(ToInt64(static_cast<double>(v))); };
  uint64_t r = static_cast<uint64_t>(rows), c = static_cast<uint64_t>(x);
  uint64_t rowPairs = (r % 2 == 0) ? (r / 2) * (r - 1) : r * ((r - 1) / 2);
  uint64_t columnPairs = (c % 2 == 0) ? (c / 2) * (c + 1) : c * ((c + 1) / 2);
  uint64_t e = u(start.e) + r * u(start.yk) - u(start.ym) * rowPairs + c * u(start.xk) - u(start.xm) * columnPairs;
  return static_cast<int64_t>(e);
}

// The state stepping `rows` rows from the start would reach, without the steps: each row moves x to the
// first column where the error turns negative, and the error only grows from row to row, so that column
// is the first one where the summed error is negative. The quadratic's root comes within a column or two
// of it; the exact error settles it. Every value the stepper holds is an integer below 2^53, so the
// double stepper gets exactly the same state.
template <typename T>
void JumpEllipseRows(const EllipseStepper<T>& start, int64_t rows, EllipseStepper<T>* s) {
  *s = start;
  if (rows <= 0) return;
  double r = static_cast<double>(rows), a = static_cast<double>(start.xm) / 2;
  double b = static_cast<double>(start.xk) - a;
  double c = static_cast<double>(start.e) + r * static_cast<double>(start.yk) -
             static_cast<double>(start.ym) * r * (r - 1) / 2;
  double root = c < 0 ? -1 : (b + std::sqrt(b * b + 4 * a * c)) / (2 * a);
  int64_t x = ToInt64(std::floor(root)) + 1;
  if (x < 0) x = 0;
  while (x > 0 && ErrorAt(start, rows, x - 1) < 0) --x;
  while (ErrorAt(start, rows, x) >= 0) ++x;
  s->x = static_cast<T>(x);
  s->xk = static_cast<T>(ToInt64(static_cast<double>(start.xk)) - x * ToInt64(static_cast<double>(start.xm)));
  s->e = static_cast<T>(ErrorAt(start, rows, x));
  s->y = static_cast<T>(ToInt64(static_cast<double>(start.y)) - rows);
  s->yk = static_cast<T>(ToInt64(static_cast<double>(start.yk)) - rows * ToInt64(static_cast<double>(start.ym)));
}

template <typename T>
bool HasLowerRow(const EllipseStepper<T>& s, int64_t width) {
  return ToInt64(static_cast<double>(s.y)) + s.dy != 0 && (width > 1 || s.e != s.xk);
}

// The spans of one arc, drawn when the arc is done. The 16-bit configuration holds at most one chunk of them
// (its heap has no block for the rows of a huge arc) and draws each full chunk at once.
struct SpanArrays {
  WirePoint* starts;
  uint32_t* widths;
  int n;
  int capacity;
  DrawableHeader* drawable;
  GCRecord* gc;
};

bool AllocateSpans(int64_t entries, DrawableHeader* drawable, GCRecord* gc, SpanArrays* spans) {
  constexpr int64_t kSpansPerChunk = kSegmentedChunkBytes / sizeof(WirePoint);
  *spans = {nullptr, nullptr, 0, 0, drawable, gc};
  if (entries <= 0) return false;
  if (IsSixteenBitBuild() && entries > kSpansPerChunk) entries = kSpansPerChunk;
  uint64_t bytes = static_cast<uint64_t>(entries) * sizeof(WirePoint);
  if (bytes > 0x7FFFFFFF) return false;
  spans->starts = static_cast<WirePoint*>(Xalloc(static_cast<uint32_t>(bytes)));
  spans->widths = static_cast<uint32_t*>(Xalloc(static_cast<uint32_t>(entries * sizeof(uint32_t))));
  spans->capacity = static_cast<int>(entries);
  if (spans->starts && spans->widths) return true;
  Xdealloc(spans->starts);
  Xdealloc(spans->widths);
  return false;
}

void DrawSpans(SpanArrays* spans) {
  if (spans->n > 0) spans->gc->ops->FillSpans(spans->drawable, spans->gc, spans->n, spans->starts, spans->widths, 0);
  spans->n = 0;
}

void AddSpan(SpanArrays* spans, int64_t x, int64_t y, int64_t width) {
  if (spans->n == spans->capacity) DrawSpans(spans);
  AddClippedSpan(spans->starts, spans->widths, &spans->n, x, y, width);
}

void DrawAndFreeSpans(SpanArrays* spans) {
  DrawSpans(spans);
  Xdealloc(spans->starts);
  Xdealloc(spans->widths);
}

template <typename T>
void FillEllipse(DrawableHeader* drawable, GCRecord* gc, const WireArc& arc) {
  EllipseStepper<T> s;
  EllipseSetup(arc, &s);
  SpanArrays spans;
  if (!AllocateSpans(arc.height, drawable, gc, &spans)) return;
  if (gc->translate) {
    s.xorg += drawable->x;
    s.yorg += drawable->y;
  }
  // Only the rows that can be seen are stepped; the stepper jumps over the others.
  const EllipseStepper<T> start = s;
  int64_t ranges[2][2];
  int n = VisibleSteps(ToInt64(static_cast<double>(s.y)), s.yorg, s.dy, VisibleRowsOf(drawable, gc), ranges);
  for (int i = 0; i < n; ++i) {
    JumpEllipseRows(start, ranges[i][0] - 1, &s);
    for (int64_t step = ranges[i][0]; step <= ranges[i][1]; ++step) {
      int64_t width = StepEllipseRow(&s);
      int64_t x = ToInt64(static_cast<double>(s.x)), y = ToInt64(static_cast<double>(s.y));
      AddSpan(&spans, s.xorg - x, s.yorg - y, width);
      if (HasLowerRow(s, width))
        AddSpan(&spans, s.xorg - x, s.yorg + y + s.dy, width);
    }
  }
  DrawAndFreeSpans(&spans);
}

void FillEllipseInt(DrawableHeader* d, GCRecord* gc, const WireArc& arc) { FillEllipse<int64_t>(d, gc, arc); }
void FillEllipseDouble(DrawableHeader* d, GCRecord* gc, const WireArc& arc) { FillEllipse<double>(d, gc, arc); }

void MakeInertEdge(SliceEdge* edge, int64_t x) {
  edge->x = x;
  edge->stepx = 0;
  edge->deltax = 0;
  edge->e = 0;
  edge->dy = 1;
  edge->dx = -1;
}

// The slope of the radius at angle (y counted upward), scaled to 32768 on its larger side.
void ArcAngleToSlope(int angle, int width, int height, int64_t* dx, int64_t* dy) {
  switch (angle) {
    case 0: *dx = -1; *dy = 0; return;
    case kQuadrant: *dx = 0; *dy = 1; return;
    case kHalfCircle: *dx = 1; *dy = 0; return;
    case kQuadrant3: *dx = 0; *dy = -1; return;
    default: break;
  }
  double radians = angle * kRadiansPerAngleUnit;
  double ddx = std::cos(radians) * width, ddy = std::sin(radians) * height;
  double m = std::fabs(ddx) > std::fabs(ddy) ? std::fabs(ddx) : std::fabs(ddy);
  if (!(m > 0)) {
    *dx = -1;
    *dy = 0;
    return;
  }
  int64_t sx = ToInt64(std::floor(std::fabs(ddx) * 32768 / m + 0.5));
  int64_t sy = ToInt64(std::floor(std::fabs(ddy) * 32768 / m + 0.5));
  *dx = ddx < 0 ? -sx : sx;
  *dy = ddy < 0 ? -sy : sy;
}

// Places an edge of slope (edge->dx, edge->dy) with line constant k at the first row of its half.
void ArcEdgeSetup(const WireArc& arc, SliceEdge* edge, int64_t k, bool top, bool left) {
  int64_t width = arc.width, height = arc.height;
  int64_t yy = height / 2 + ((width & 1) ? 0 : 1);
  if (!top) {
    yy = -yy;
    if (height & 1) --yy;
  }
  int64_t dx = edge->dx, dy = edge->dy;
  int64_t xady = k + yy * dx;
  int64_t x = xady <= 0 ? -((-xady) / dy + 1) : (xady - 1) / dy;
  int64_t e = xady - x * dy;
  if ((top && dx < 0) || (!top && dx > 0)) e = dy - e + 1;
  if (left) ++x;
  edge->x = x + arc.x + width / 2;
  edge->e = e;
  if (dx > 0) {
    edge->deltax = 1;
    edge->stepx = dx / dy;
    edge->dx = dx % dy;
  } else {
    edge->deltax = -1;
    edge->stepx = -((-dx) / dy);
    edge->dx = (-dx) % dy;
  }
  if (!top) {
    edge->deltax = -edge->deltax;
    edge->stepx = -edge->stepx;
  }
}

void StepSliceEdge(SliceEdge* edge) {
  edge->x -= edge->stepx;
  edge->e -= edge->dx;
  if (edge->e <= 0) {
    edge->x -= edge->deltax;
    edge->e += edge->dy;
  }
}

// The edge as `rows` steps from start leave it: each step takes dx from the error and adds dy back (moving
// x by deltax) when the error would fall to 0 or below, so the error stays the smallest that is at least 1.
void JumpSliceEdge(const SliceEdge& start, int64_t rows, SliceEdge* edge) {
  *edge = start;
  if (rows <= 0) return;
  int64_t e = start.e - rows * start.dx;
  int64_t wraps = e >= 1 ? 0 : (1 - e + start.dy - 1) / start.dy;
  edge->e = e + wraps * start.dy;
  edge->x = start.x - rows * start.stepx - wraps * start.deltax;
}

void PieEdgeSetup(const WireArc& arc, int angle, SliceEdge* edge, bool top, bool left) {
  int64_t dx, dy;
  ArcAngleToSlope(angle, arc.width, arc.height, &dx, &dy);
  if (dy == 0) {
    MakeInertEdge(edge, left ? -kInertEdgeX : kInertEdgeX);
    return;
  }
  if (dx == 0) {
    int64_t x = arc.x + arc.width / 2;
    if (left && (arc.width & 1)) ++x;
    else if (!left && !(arc.width & 1)) --x;
    MakeInertEdge(edge, x);
    return;
  }
  if (dy < 0) {
    dx = -dx;
    dy = -dy;
  }
  int64_t k = ((arc.height & 1) ? dx : 0) + ((arc.width & 1) ? dy : 0);
  edge->dx = dx * 2;
  edge->dy = dy * 2;
  ArcEdgeSetup(arc, edge, k, top, left);
}

int NormaliseAngle(int a) {
  if (a < 0) return 23039 - (23039 - a) % kFullCircle;
  return a % kFullCircle;
}

void PieSliceSetup(const WireArc& arc, int start, int end, ArcSlice* slice) {
  slice->edge1Top = start < kHalfCircle;
  slice->edge2Top = end <= kHalfCircle;
  if (end == 0 || start == kHalfCircle) {
    bool top = end ? slice->edge2Top : slice->edge1Top;
    slice->minTopY = top ? slice->minBottomY : arc.height;
    slice->minBottomY = 0;
  } else if (start == 0 || end == kHalfCircle) {
    bool top = start ? slice->edge1Top : slice->edge2Top;
    slice->minTopY = slice->minBottomY;
    slice->minBottomY = top ? arc.height : 0;
  } else if (slice->edge1Top == slice->edge2Top) {
    if (end < start) {
      if (slice->edge1Top) slice->flipTop = true;
      else slice->flipBottom = true;
    } else if (slice->edge1Top) {
      slice->minTopY = 1;
      slice->minBottomY = arc.height;
    } else {
      slice->minBottomY = 0;
      slice->minTopY = arc.height;
    }
  }
  PieEdgeSetup(arc, start, &slice->edge1, slice->edge1Top, !slice->edge1Top);
  PieEdgeSetup(arc, end, &slice->edge2, slice->edge2Top, slice->edge2Top);
}

// The ellipse point at angle relative to the centre, y counted upward; answers whether it is exact.
bool ChordPoint(int angle, double w2, double h2, double* x, double* y) {
  switch (angle) {
    case 0: *x = w2; *y = 0; return true;
    case kHalfCircle: *x = -w2; *y = 0; return true;
    case kQuadrant: *x = 0; *y = h2; return true;
    case kQuadrant3: *x = 0; *y = -h2; return true;
    default: break;
  }
  double radians = angle * kRadiansPerAngleUnit;
  *x = std::cos(radians) * w2;
  *y = std::sin(radians) * h2;
  return false;
}

// Answers false when the chord has no length (nothing to fill).
bool ChordSetup(const WireArc& arc, int start, int end, ArcSlice* slice) {
  double w2 = arc.width / 2.0, h2 = arc.height / 2.0, x1, y1, x2, y2;
  bool exact = ChordPoint(start, w2, h2, &x1, &y1);
  exact = ChordPoint(end, w2, h2, &x2, &y2) && exact;
  double dx = x2 - x1, dy = y2 - y1;
  if (arc.height & 1) {
    y1 -= 0.5;
    y2 -= 0.5;
  }
  if (arc.width & 1) {
    x1 += 0.5;
    x2 += 0.5;
  }
  bool left = dx < 0, down = dy < 0;
  dx = std::fabs(dx);
  dy = std::fabs(dy);
  int64_t sdx, sdy;
  if (exact) {
    sdx = ToInt64(dx * 2);
    sdy = ToInt64(dy * 2);
  } else {
    double scale = dx > dy ? dx : dy;
    if (!(scale > 0)) return false;
    sdx = ToInt64(std::floor(dx * 32768 / scale + 0.5));
    sdy = ToInt64(std::floor(dy * 32768 / scale + 0.5));
  }
  if (sdx == 0 && sdy == 0) return false;
  int height = arc.height;
  if (sdy == 0) {
    if (left) {
      int64_t l = ToInt64(std::floor(y1 + 1.0));
      if (l >= 0) {
        slice->minTopY = static_cast<int>(l);
        slice->minBottomY = height;
      } else {
        slice->maxBottomY = static_cast<int>(-l - (height & 1));
      }
    } else {
      int64_t r = ToInt64(std::floor(y1));
      if (r >= 0) {
        slice->maxTopY = static_cast<int>(r);
      } else {
        slice->minTopY = height;
        slice->minBottomY = static_cast<int>(-r - (height & 1));
      }
    }
    MakeInertEdge(&slice->edge1, kInertEdgeX);
    slice->edge1Top = true;
    slice->edge2 = slice->edge1;
    slice->edge2Top = false;
    return true;
  }
  if (sdx == 0) {
    int64_t x = arc.x + arc.width / 2 + ToInt64(std::ceil(x1)) - (down ? 1 : 0);
    MakeInertEdge(&slice->edge1, x);
    slice->edge1Top = down;
    slice->edge2 = slice->edge1;
    slice->edge2Top = !down;
    return true;
  }
  if (left) sdx = -sdx;
  if (down) sdx = -sdx;
  int64_t k = ToInt64(std::ceil(((x1 + x2) * sdy - (y1 + y2) * sdx) / 2.0));
  slice->edge1.dx = slice->edge2.dx = sdx;
  slice->edge1.dy = slice->edge2.dy = sdy;
  slice->edge1Top = down;
  slice->edge2Top = !down;
  ArcEdgeSetup(arc, &slice->edge1, k, slice->edge1Top, !slice->edge1Top);
  ArcEdgeSetup(arc, &slice->edge2, k, slice->edge2Top, slice->edge2Top);
  return true;
}

bool ArcSliceSetup(const WireArc& arc, int arcMode, ArcSlice* slice) {
  int start = arc.angle1, end = arc.angle1 + arc.angle2;
  if (arc.angle2 < 0) {
    start = arc.angle1 + arc.angle2;
    end = arc.angle1;
  }
  start = NormaliseAngle(start);
  end = NormaliseAngle(end);
  slice->minTopY = 0;
  slice->maxTopY = arc.height / 2;
  slice->minBottomY = 1 - (arc.height & 1);
  slice->maxBottomY = arc.height / 2 - 1;
  slice->flipTop = slice->flipBottom = false;
  if (arcMode == kArcModePieSlice) {
    PieSliceSetup(arc, start, end, slice);
    return true;
  }
  return ChordSetup(arc, start, end, slice);
}

// One row of a half. A flipped half keeps the row's two ends outside the edges; where those meet they are
// one span, so that no pixel is drawn twice.
void AddSliceRow(SpanArrays* spans, int64_t row, int64_t rowLeft, int64_t rowRight, int64_t xl, int64_t xr,
                 bool flip) {
  if (!flip || xr + 1 >= xl) {
    if (flip) {
      xl = rowLeft;
      xr = rowRight;
    }
    if (xr >= xl) AddSpan(spans, xl, row, xr - xl + 1);
    return;
  }
  if (xr >= rowLeft) AddSpan(spans, rowLeft, row, xr - rowLeft + 1);
  if (rowRight >= xl) AddSpan(spans, xl, row, rowRight - xl + 1);
}

// One step of a slice: the ellipse row and both edges, and the row's spans in each half that has it.
template <typename T>
void AddSliceRows(EllipseStepper<T>* sp, ArcSlice* sl, SpanArrays* spans) {
  EllipseStepper<T>& s = *sp;
  ArcSlice& slice = *sl;
  int64_t width = StepEllipseRow(&s);
  StepSliceEdge(&slice.edge1);
  StepSliceEdge(&slice.edge2);
  int64_t x = ToInt64(static_cast<double>(s.x)), y = ToInt64(static_cast<double>(s.y));
  int64_t rowLeft = s.xorg - x, rowRight = rowLeft + width - 1;
  if (y >= slice.minTopY && y <= slice.maxTopY) {
    int64_t xl = rowLeft, xr = rowRight;
    if (slice.edge1Top && slice.edge1.x < xr) xr = slice.edge1.x;
    if (slice.edge2Top && slice.edge2.x > xl) xl = slice.edge2.x;
    AddSliceRow(spans, s.yorg - y, rowLeft, rowRight, xl, xr, slice.flipTop);
  }
  if (y >= slice.minBottomY && y <= slice.maxBottomY) {
    int64_t xl = rowLeft, xr = rowRight;
    if (!slice.edge1Top && slice.edge1.x > xl) xl = slice.edge1.x;
    if (!slice.edge2Top && slice.edge2.x < xr) xr = slice.edge2.x;
    AddSliceRow(spans, s.yorg + y + s.dy, rowLeft, rowRight, xl, xr, slice.flipBottom);
  }
}

template <typename T>
void FillArcSlice(DrawableHeader* drawable, GCRecord* gc, const WireArc& arc) {
  EllipseStepper<T> s;
  EllipseSetup(arc, &s);
  ArcSlice slice;
  if (!ArcSliceSetup(arc, gc->arcMode, &slice)) return;
  int64_t entries = arc.height + ((slice.flipTop || slice.flipBottom) ? arc.height / 2 + 1 : 0);
  SpanArrays spans;
  if (!AllocateSpans(entries, drawable, gc, &spans)) return;
  if (gc->translate) {
    s.xorg += drawable->x;
    s.yorg += drawable->y;
    slice.edge1.x += drawable->x;
    slice.edge2.x += drawable->x;
  }
  const EllipseStepper<T> start = s;
  const SliceEdge start1 = slice.edge1, start2 = slice.edge2;
  int64_t ranges[2][2];
  int n = VisibleSteps(ToInt64(static_cast<double>(s.y)), s.yorg, s.dy, VisibleRowsOf(drawable, gc), ranges);
  for (int i = 0; i < n; ++i) {
    JumpEllipseRows(start, ranges[i][0] - 1, &s);
    JumpSliceEdge(start1, ranges[i][0] - 1, &slice.edge1);
    JumpSliceEdge(start2, ranges[i][0] - 1, &slice.edge2);
    for (int64_t step = ranges[i][0]; step <= ranges[i][1]; ++step) AddSliceRows(&s, &slice, &spans);
  }
  DrawAndFreeSpans(&spans);
}

void FillArcSliceInt(DrawableHeader* d, GCRecord* gc, const WireArc& arc) { FillArcSlice<int64_t>(d, gc, arc); }
void FillArcSliceDouble(DrawableHeader* d, GCRecord* gc, const WireArc& arc) { FillArcSlice<double>(d, gc, arc); }

bool SkipsArc(const WireArc& arc) {
  return arc.angle2 == 0 || arc.width == 0 || arc.height == 0 || (arc.width == 1 && (arc.height & 1));
}

bool UsesIntegerSteps(const WireArc& arc) {
  return arc.width == arc.height || (arc.width <= kIntegerArcLimit && arc.height <= kIntegerArcLimit);
}

}  // namespace

void AddClippedSpan(WirePoint* starts, uint32_t* widths, int* n, int64_t x, int64_t y, int64_t width) {
  if (width <= 0 || y < INT16_MIN || y > INT16_MAX) return;
  int64_t x2 = x + width;
  if (x < INT16_MIN) x = INT16_MIN;
  if (x2 > INT16_MAX + 1) x2 = INT16_MAX + 1;
  if (x2 <= x) return;
  starts[*n].x = static_cast<int16_t>(x);
  starts[*n].y = static_cast<int16_t>(y);
  widths[*n] = static_cast<uint32_t>(x2 - x);
  ++*n;
}

void miFillArcs(DrawableHeader* drawable, GCRecord* gc, int count, WireArc* arcs) {
  for (int i = 0; i < count; ++i) {
    const WireArc& arc = arcs[i];
    if (SkipsArc(arc)) continue;
    KeepAnsweringWindows();
    bool whole = arc.angle2 >= kFullCircle || arc.angle2 <= -kFullCircle;
    bool integer = UsesIntegerSteps(arc);
    if (whole) {
      if (integer) FillEllipseInt(drawable, gc, arc);
      else FillEllipseDouble(drawable, gc, arc);
    } else {
      if (integer) FillArcSliceInt(drawable, gc, arc);
      else FillArcSliceDouble(drawable, gc, arc);
    }
  }
}

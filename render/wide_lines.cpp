// Wide lines. All geometry is in doubles relative to an integer point, edges are stepped with exact integer
// error terms, and spans include both end pixels. Neighbouring pieces share their cut lines with the same
// slope and constant, so a pixel on a shared line falls to exactly one of them.
#include "wide_lines.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <initializer_list>

#include "draw_support.h"
#include "heap.h"

namespace {

constexpr int kLineSolid = 0, kLineDoubleDash = 2;
constexpr int kCapButt = 1, kCapRound = 2, kCapProjecting = 3;
constexpr int kJoinMiter = 0, kJoinRound = 1;
constexpr int kFillSolid = 0;
constexpr int kSpanMin = -32768, kSpanMax = 32767;
// Lies below the last row a span can have, so a clip edge starting here has no row to act on.
constexpr int kInactiveScanline = 65536;
// 1 / sin^2(5.5 degrees): miters sharper than 11 degrees become bevels.
constexpr double kMiterLimit = 108.856472512142;

// Doubles reaching an integer are finite and bounded by the geometry; the guard keeps a conversion defined
// whatever they hold.
int64_t TruncateToInt64(double v) {
  constexpr double kBound = 4503599627370496.0;  // 2^52
  if (!(v == v)) return 0;
  if (v > kBound) return static_cast<int64_t>(kBound);
  if (v < -kBound) return -static_cast<int64_t>(kBound);
  return static_cast<int64_t>(v);
}

// The limit of 2^30 leaves room to add a drawable's offset in plain int.
int NarrowToInt(int64_t v) {
  constexpr int64_t kBound = int64_t{1} << 30;
  return static_cast<int>(v > kBound ? kBound : v < -kBound ? -kBound : v);
}

// Truncation already rounds negative values up, so just positive fractions need the extra one:
// -1.5 gives -1 and 1.5 gives 2.
int64_t Ceiling64(double v) {
  int64_t t = TruncateToInt64(v);
  return (static_cast<double>(t) == v || v < 0) ? t : t + 1;
}

int Ceiling(double v) { return NarrowToInt(Ceiling64(v)); }
int Floor(double v) { return NarrowToInt(TruncateToInt64(std::floor(v))); }

// The spans of one piece, kept on the heap and clipped to what a span can carry.
struct PieceSpans {
  WirePoint* starts;
  uint32_t* widths;
  int count;
  int capacity;
};

// On false both pointers are null and there is nothing to finish. On true the piece must reach
// FinishPiece, which hands over or frees the arrays.
bool OpenPiece(PieceSpans* p, int64_t rows) {
  p->count = 0;
  p->capacity = 0;
  p->starts = nullptr;
  p->widths = nullptr;
  if (rows <= 0 || rows > 0x100000) return false;
  p->starts = static_cast<WirePoint*>(Xalloc(static_cast<uint32_t>(rows * sizeof(WirePoint))));
  p->widths = static_cast<uint32_t*>(Xalloc(static_cast<uint32_t>(rows * sizeof(uint32_t))));
  if (!p->starts || !p->widths) {
    Xdealloc(p->starts);
    Xdealloc(p->widths);
    p->starts = nullptr;
    p->widths = nullptr;
    return false;
  }
  p->capacity = static_cast<int>(rows);
  return true;
}

// Both ends are inclusive. A span from -32770 to -32760 is cut to start at -32768 and gets width
// 9. Rows out of range, empty spans and rows beyond the capacity are dropped.
void AddSpan(PieceSpans* p, int64_t left, int64_t right, int64_t y) {
  if (y < kSpanMin || y > kSpanMax || p->count >= p->capacity) return;
  if (left < kSpanMin) left = kSpanMin;
  if (right > kSpanMax) right = kSpanMax;
  if (right < left) return;
  p->starts[p->count] = {static_cast<int16_t>(left), static_cast<int16_t>(y)};
  p->widths[p->count++] = static_cast<uint32_t>(right - left + 1);
}

// Pieces in another pixel than the foreground are drawn with the foreground switched around them.
bool SwitchForeground(DrawableHeader* d, GCRecord* gc, uint32_t pixel, uint32_t* saved) {
  if (gc->fgPixel == pixel) return false;
  *saved = gc->fgPixel;
  SetDrawingForeground(d, gc, pixel);
  return true;
}

void RestoreForeground(DrawableHeader* d, GCRecord* gc, bool switched, uint32_t saved) {
  if (switched) SetDrawingForeground(d, gc, saved);
}

// Hands the piece's spans to the collectors (which take them) or draws them; the piece is freed either way.
void FinishPiece(DrawableHeader* d, GCRecord* gc, uint32_t pixel, SpanCollectorPair* collectors, PieceSpans* p) {
  if (collectors) {
    SpanBatch batch = {p->count, p->starts, p->widths};
    if (pixel == gc->fgPixel)
      AddSpansToCollector(&collectors->foreground,
                          gc->lineStyle == kLineDoubleDash ? &collectors->background : nullptr, &batch);
    else
      AddSpansToCollector(&collectors->background, &collectors->foreground, &batch);
  } else {
    if (p->count > 0) {
      uint32_t saved = 0;
      bool switched = SwitchForeground(d, gc, pixel, &saved);
      // The last argument promises spans in ascending y, so whoever fills a piece must add its
      // rows from top to bottom.
      gc->ops->FillSpans(d, gc, p->count, p->starts, p->widths, 1);
      RestoreForeground(d, gc, switched, saved);
    }
    Xdealloc(p->starts);
    Xdealloc(p->widths);
  }
  p->starts = nullptr;
  p->widths = nullptr;
  p->count = 0;
}

// Keeps e between -dy + 1 and 0, given that dx is at least 0 and below dy. Positive e means the
// fraction has passed a whole pixel, and x takes one extra step in the direction of signdx.
void StepEdge(SpanEdge* e) {
  e->x += e->stepx;
  e->e += e->dx;
  if (e->e > 0) {
    e->x += e->signdx;
    e->e -= e->dy;
  }
}

// n steps at once (each step carries at most once, since the increment is below the denominator).
void AdvanceEdge(SpanEdge* e, int64_t n) {
  if (n <= 0 || e->dy <= 0) return;
  int64_t error = e->e + n * e->dx;
  int64_t carries = error > 0 ? (error + e->dy - 1) / e->dy : 0;
  e->x = NarrowToInt(e->x + n * e->stepx + carries * e->signdx);
  e->e = static_cast<int>(error - carries * e->dy);
}

// Gives twice the area; its sign tells which way the vertices run.
double SignedArea(const DoublePoint* v, int n) {
  double area = 0;
  for (int i = 0; i < n; ++i) {
    const DoublePoint& a = v[i];
    const DoublePoint& b = v[(i + 1) % n];
    area += a.x * b.y - b.x * a.y;
  }
  return area;
}

// Builds one chain of edges from the top vertex to the bottom one, walking `step` (+1 or -1).
int BuildChain(const DoublePoint* v, const FaceSlope* s, int n, int top, int bottom, int step, int xi, int yi,
               int left, int lastScanline, SpanEdge* edges, int* firstY) {
  int count = 0, lastY = 0;
  for (int i = top; i != bottom;) {
    int next = (i + step + n) % n;
    const FaceSlope& slope = s[step > 0 ? i : next];
    if (slope.dy != 0) {
      int y = BuildSpanEdge(v[i].x, v[i].y, slope.k, slope.dx, slope.dy, xi, yi, left, &edges[count]);
      if (count)
        edges[count - 1].height = y - lastY;
      else
        *firstY = y;
      lastY = y;
      ++count;
    }
    i = next;
  }
  if (count) edges[count - 1].height = lastScanline - lastY;
  return count;
}

void FillPolygon(DrawableHeader* d, GCRecord* gc, uint32_t pixel, SpanCollectorPair* collectors,
                 const DoublePoint* v, const FaceSlope* s, int n, int xi, int yi) {
  // Room for four edges per chain is enough because callers pass at most four vertices.
  SpanEdge left[4], right[4];
  int nl = 0, nr = 0, height = 0;
  int y = BuildFacePolygon(v, s, n, xi, yi, left, right, &nl, &nr, &height);
  if (nl && nr) FillEdgePolygon(d, gc, pixel, collectors, y, height, left, right, nl, nr);
}

// --- round pieces ---

SpanEdge DummyEdge() {
  SpanEdge e;
  e.x = -32767;
  e.stepx = 0;
  e.signdx = 0;
  e.e = -1;
  e.dy = 0;
  e.dx = 0;
  e.height = 0;
  return e;
}

// The cut line runs across the segment through the join point, and the disc keeps the side away
// from the segment. A face with dx 10 and dy 0 gives a vertical line with leftOut false, so the
// line bounds the disc on the right.
int RoundJoinEdge(const SegmentFace* face, SpanEdge* edge, bool* leftOut) {
  int dx = -face->dy, dy = face->dx;
  double xa = face->xa, ya = face->ya;
  // Starts the edge at the higher of the corner and the join point; the line passes through both.
  if (ya > 0) xa = ya = 0;
  bool left = true;
  if (dy < 0 || (dy == 0 && dx > 0)) {
    dx = -dx;
    dy = -dy;
    left = !left;
  }
  // A face without direction, from a zero-length segment, gets a vertical cut line.
  if (dx == 0 && dy == 0) dy = 1;
  int y;
  if (dy == 0) {
    y = Ceiling(face->ya) + face->y;
    *edge = DummyEdge();
  } else {
    y = BuildSpanEdge(xa, ya, 0.0, dx, dy, face->x, face->y, !left, edge);
    edge->height = 32767;
  }
  *leftOut = !left;
  return y;
}

// Works like RoundJoinEdge, but starts at the face corner and can take the line constant from the
// face when the centre is not an integer point.
int RoundCapEdge(const SegmentFace* face, bool isInteger, SpanEdge* edge, bool* leftOut) {
  int dx = -face->dy, dy = face->dx;
  double xa = face->xa, ya = face->ya;
  double k = isInteger ? 0.0 : face->k;
  bool left = true;
  if (dy < 0 || (dy == 0 && dx > 0)) {
    // The same line with its direction reversed: its constant changes sign with it.
    dx = -dx;
    dy = -dy;
    xa = -xa;
    ya = -ya;
    k = -k;
    left = !left;
  }
  if (dx == 0 && dy == 0) dy = 1;
  int y;
  if (dy == 0) {
    y = Ceiling(face->ya) + face->y;
    *edge = DummyEdge();
  } else {
    y = BuildSpanEdge(xa, ya, k, dx, dy, face->x, face->y, !left, edge);
    edge->height = 32767;
  }
  *leftOut = !left;
  return y;
}

// Works on copies. The sign of the cross product tells which way the path bends, and the corner
// that would lie on the inside is negated so both edges start on the outside.
void RoundJoinEdges(const SegmentFace* l, const SegmentFace* r, SpanEdge* e1, SpanEdge* e2, int* y1, int* y2,
                    bool* left1, bool* left2) {
  SegmentFace lf = *l, rf = *r;
  double denominator = static_cast<double>(lf.dy) * rf.dx - static_cast<double>(rf.dy) * lf.dx;
  SegmentFace* flipped = denominator >= 0 ? &lf : &rf;
  flipped->xa = -flipped->xa;
  flipped->ya = -flipped->ya;
  *y1 = RoundJoinEdge(&lf, e1, left1);
  *y2 = RoundJoinEdge(&rf, e2, left2);
}

// A whole dot at an integer centre: rows of the top half come in ascending y, their mirrored bottom rows in
// descending y, so the bottom ones are held back and appended in ascending order.
// The dot's stepper after `rows` rows from its top: each row adds 8 yy - 4 to the error, each column
// 8 xx + 4 taken away, and x moves to the first column where the error turns negative. The sum after the
// rows settles that column directly (the root of the quadratic, checked on the exact error).
struct DotStepper {
  int64_t yy, e, ex, xx;
};

// Closed form of the stepping: rows add 8 * rows * yy - 4 * rows^2 in total, and xx columns take
// away 4 * xx^2 + 8 * xx. Being exact integers, it gives the same error as stepping would.
int64_t DotError(const DotStepper& start, int64_t rows, int64_t xx) {
  return start.e + 8 * rows * start.yy - 4 * rows * rows - 4 * xx * xx - 8 * xx;
}

DotStepper JumpDotRows(const DotStepper& start, int64_t rows) {
  if (rows <= 0) return start;
  // The square root is just a first guess. The two loops after it settle on the smallest xx with a
  // negative error, so floating-point rounding cannot move a pixel.
  double c = static_cast<double>(start.e + 8 * rows * start.yy - 4 * rows * rows);
  int64_t xx = c < 0 ? 0 : static_cast<int64_t>(std::floor(std::sqrt(1 + c / 4) - 1)) + 1;
  if (xx < 0) xx = 0;
  while (xx > 0 && DotError(start, rows, xx - 1) < 0) --xx;
  while (DotError(start, rows, xx) >= 0) ++xx;
  return {start.yy - rows, DotError(start, rows, xx), xx > 0 ? -((xx << 3) + 4) : start.ex, xx};
}

// A round dot of the line width at (x, y): its rows from the top, the lower half mirrored. Only the rows
// that can be seen are stepped.
void RoundDotSpans(DrawableHeader* d, GCRecord* gc, int x, int y, PieceSpans* out) {
  int w = gc->lineWidth;
  if (w <= 1) {
    AddSpan(out, x, x, y);
    return;
  }
  struct MirroredRow {
    int64_t dy, dx, width;
  };
  auto* bottom = static_cast<MirroredRow*>(Xalloc(static_cast<uint32_t>(sizeof(MirroredRow) * (w + 1))));
  if (!bottom) return;
  int nb = 0;
  int64_t yy0 = (w >> 1) + 1;
  const DotStepper start = {yy0, (w & 1) ? -((yy0 << 2) + 3) : -(yy0 << 3), -4, 0};
  int64_t ranges[2][2];
  VisibleRows visible = VisibleRowsOf(d, gc);
  auto seen = [&](int64_t row) { return row >= visible.top && row < visible.bottom; };
  int n = VisibleSteps(yy0, y, 0, visible, ranges);
  for (int i = 0; i < n; ++i) {
    // The jump stops one row short, since the loop body steps before it emits.
    DotStepper s = JumpDotRows(start, ranges[i][0] - 1);
    for (int64_t step = ranges[i][0]; step <= ranges[i][1]; ++step) {
      s.e += (s.yy << 3) - 4;
      while (s.e >= 0) {
        ++s.xx;
        s.ex = -((s.xx << 3) + 4);
        s.e += s.ex;
      }
      --s.yy;
      int64_t width = (s.xx << 1) + 1;
      // The circle passes exactly through the outermost pixel, so the right-hand one is dropped.
      if (s.e == s.ex && width > 1) --width;
      if (seen(y - s.yy)) AddSpan(out, x - s.xx, x - s.xx + width - 1, y - s.yy);
      // The centre row has no mirror image, and neither has the lone top pixel of an even width,
      // which would make the dot one row too tall.
      if (s.yy != 0 && (width > 1 || s.e != s.ex) && nb <= w && seen(y + s.yy)) bottom[nb++] = {s.yy, s.xx, width};
    }
  }
  for (int i = nb - 1; i >= 0; --i) {
    int64_t left = static_cast<int64_t>(x) - bottom[i].dx;
    AddSpan(out, left, left + bottom[i].width - 1, static_cast<int64_t>(y) + bottom[i].dy);
  }
  Xdealloc(bottom);
}

// edge.dy carries the state: positive is a sloped line, zero a horizontal one not yet turned into
// a row limit, negative an inactive edge.
struct ClipEdge {
  SpanEdge edge;
  int y;  // current scanline
  bool left;
};

// Steps a sloped clip edge to the row and narrows the span by it there.
void ClipByEdge(ClipEdge* c, int row, int* left, int* right) {
  if (c->edge.dy <= 0 || c->y > row) return;
  if (c->y < row) {
    AdvanceEdge(&c->edge, static_cast<int64_t>(row) - c->y);
    c->y = row;
  }
  if (c->left) {
    if (c->edge.x > *left) *left = c->edge.x;
  } else if (c->edge.x < *right) {
    *right = c->edge.x;
  }
  StepEdge(&c->edge);
  ++c->y;
}

// Scans a disc about a fractional centre from the top down, widening to the centre and narrowing
// after it, and cuts each row with both edges. The centre is split into integer xbase and c plus a
// remainder x0 from 0 up to 1 and y0 above -1 up to 0. The edges passed in are changed.
void ClippedRoundSpans(DrawableHeader* d, GCRecord* gc, double cx, double cy, ClipEdge* c1, ClipEdge* c2,
                       PieceSpans* out) {
  double radius = gc->lineWidth / 2.0;
  int xbase = Floor(cx);
  double x0 = cx - xbase;
  int c = Ceiling(cy);
  double y0 = cy - c;
  if (GCTranslates(gc)) {
    xbase += d->x;
    c += d->y;
    for (ClipEdge* e : {c1, c2}) {
      e->edge.x += d->x;
      // An inactive edge keeps its far-off row, whatever the drawable's offset.
      if (e->edge.dy >= 0) e->y += d->y;
    }
  }
  double xlk = x0 + x0 + 1, xrk = x0 + x0 - 1, yk = y0 + y0 - 1;
  int y = Floor(radius - y0 + 1);
  int row = c - y;
  int firstRow = row;
  int64_t bottomLimit = kInactiveScanline;
  bool min1 = false, min2 = false;
  // Sorts out how each line limits the rows. If the kept side lies below the line, isMin is set
  // and nothing is drawn before the edge's first row; with two such edges the higher start counts.
  // A horizontal line with the kept side above it sets the last row instead.
  for (ClipEdge* e : {c1, c2}) {
    if (e->edge.dy < 0) continue;
    bool isMin;
    if (e->edge.dy == 0) {
      isMin = e->left;
      if (!e->left) bottomLimit = e->y;
      e->edge.dy = -1;  // a horizontal line never clips by x
    } else {
      isMin = (e->edge.signdx < 0) == e->left;
    }
    (e == c1 ? min1 : min2) = isMin;
  }
  if (min1) {
    firstRow = c1->y;
    if (min2 && c2->y < c1->y) firstRow = c2->y;
  } else if (min2) {
    firstRow = c2->y;
  }
  // el and er are radius squared minus the squared row and column distances of the next column to
  // the left and right. With x0 0.3, xl starts at 0 and el tests column -1, which is 1.3 away. A
  // pixel exactly on the circle counts on the left but not on the right.
  double el = radius * radius - (y + y0) * (y + y0) - x0 * x0;
  double er = el + xrk;
  int xl = 1, xr = 0;
  if (x0 < 0.5) {
    xl = 0;
    el -= xlk;
  }
  // Rows above the drawable are stepped (the double error terms are not jumped, so that every pixel stays
  // as stepping puts it) but hand on nothing; the first row below it ends the piece.
  VisibleRows visible = VisibleRowsOf(d, gc);
  auto emit = [&](int r) {
    if (r < firstRow || r < visible.top || r >= visible.bottom) return;
    int left = xl + xbase, right = xr + xbase;
    ClipByEdge(c1, r, &left, &right);
    ClipByEdge(c2, r, &left, &right);
    if (right >= left) AddSpan(out, left, right, r);
  };
  // With y0 below -0.5 the row above c is nearer to the centre, so the widening half ends there.
  int bottom = y0 < -0.5 ? 1 : 0;
  if (c - bottom > bottomLimit) bottom = NarrowToInt(c - bottomLimit);
  while (y > bottom && row < visible.bottom) {
    // The drop in squared row distance from y to y - 1, which is what one step down adds to both
    // error terms.
    double k = 2.0 * y + yk;
    er += k;
    while (er > 0.0) {
      ++xr;
      er += xrk - 2.0 * xr;
    }
    el += k;
    while (el >= 0.0) {
      --xl;
      el += 2.0 * xl - xlk;
    }
    --y;
    emit(++row);
  }
  // Below the centre the spans shrink, so both terms change sign and now refer to the outermost
  // columns still inside, which the loops take off.
  er = xrk - 2.0 * xr - er;
  el = 2.0 * xl - xlk - el;
  bottom = Floor(-y0 - radius + 1);
  if (c - bottom > bottomLimit) bottom = NarrowToInt(c - bottomLimit);
  while (y > bottom && row < visible.bottom) {
    double k = 2.0 * y + yk;
    er -= k;
    while (er >= 0.0 && xr >= 0) {
      --xr;
      er += xrk - 2.0 * xr;
    }
    el -= k;
    while (el > 0.0 && xl <= 0) {
      ++xl;
      el += 2.0 * xl - xlk;
    }
    --y;
    emit(++row);
  }
}

// Cutting matters when just one of caps and joins is round. With butt caps, a last segment 2 long
// and 20 wide would let a whole join disc of radius 10 stick out 8 pixels past the flat end. Where
// both are round, whole dots do.
bool RoundPieceIsClipped(const GCRecord* gc) {
  bool roundCapsSharpJoins = gc->capStyle == kCapRound && gc->joinStyle != kJoinRound;
  bool roundJoinsButtCaps = gc->joinStyle == kJoinRound && gc->capStyle == kCapButt;
  return (gc->lineStyle != kLineSolid || gc->lineWidth > 2) && (roundCapsSharpJoins || roundJoinsButtCaps);
}

}  // namespace

// Needs at least one point. lastDrawn stays 0 when no segment has any length.
LinePathEnds SummarizeLinePath(const WirePoint* points, int count, int mode) {
  int64_t sx = points[0].x, sy = points[0].y, px = sx, py = sy;
  LinePathEnds ends{0, false};
  for (int i = 1; i < count; ++i) {
    int64_t nx = mode == kCoordModePrevious ? px + points[i].x : points[i].x;
    int64_t ny = mode == kCoordModePrevious ? py + points[i].y : points[i].y;
    // Compares clamped positions, as miDrawWideLines does when it skips segments. Two distinct
    // points beyond the limit can clamp to one, and both places must agree on the last segment
    // drawn or the end cap goes missing.
    if (ClampLineCoordinate(nx) != ClampLineCoordinate(px) || ClampLineCoordinate(ny) != ClampLineCoordinate(py))
      ends.lastDrawn = i;
    px = nx;
    py = ny;
  }
  ends.closed = count > 1 && px == sx && py == sy;
  return ends;
}

int ClampLineCoordinate(int64_t v) {
  return static_cast<int>(v > kLineCoordinateLimit ? kLineCoordinateLimit
                          : v < -kLineCoordinateLimit ? -kLineCoordinateLimit
                                                      : v);
}

// The line is x * dy - y * dx = k relative to (xi, yi). The result is the first scanline at or
// below y0, with x the last pixel strictly left of the line, or the next one for a left edge. With
// k 0, y0 0, dx 5 and dy 3, a right edge starts at x -1 and goes on to 1, 3 and 4, while the line
// itself passes 0, 1.67, 3.33 and 5.
int BuildSpanEdge(double, double y0, double k, int dx, int dy, int xi, int yi, int left, SpanEdge* edge) {
  // dy becomes positive for the stepping; k has to change sign too or it would describe another
  // line.
  if (dy < 0) {
    dx = -dx;
    dy = -dy;
    k = -k;
  }
  int y = Ceiling(y0);
  // Rounding k up loses nothing, because it is compared with integers alone. From here on the edge
  // is exact.
  int64_t xady = Ceiling64(k) + static_cast<int64_t>(y) * dx;
  // Equals the floor of (xady - 1) / dy, written in two cases because integer division rounds
  // towards zero. A pixel exactly on the line thus falls to the piece on its right.
  int64_t x = xady <= 0 ? -((-xady) / dy) - 1 : (xady - 1) / dy;
  int64_t e = xady - x * dy;
  if (dx >= 0) {
    edge->signdx = 1;
    edge->stepx = dx / dy;
    edge->dx = dx % dy;
  } else {
    edge->signdx = -1;
    edge->stepx = -((-dx) / dy);
    edge->dx = (-dx) % dy;
    // Moving left, the error is counted from the other side of the pixel; e ends between -dy + 1
    // and 0 either way.
    e = dy - e + 1;
  }
  edge->dy = dy;
  edge->x = NarrowToInt(x + left + xi);
  edge->e = static_cast<int>(e - dy);
  edge->height = 0;
  return y + yi;
}

// Returns the first scanline and fills both chains from top to bottom. Fewer than three vertices
// or a zero area leave the counts at 0, and the caller must then draw nothing.
int BuildFacePolygon(const DoublePoint* v, const FaceSlope* s, int n, int xi, int yi, SpanEdge* left,
                     SpanEdge* right, int* leftCount, int* rightCount, int* height) {
  *leftCount = *rightCount = 0;
  *height = 0;
  if (n < 3) return 0;
  int top = 0, bottom = 0;
  double ymin = v[0].y, ymax = v[0].y;
  for (int i = 1; i < n; ++i) {
    if (v[i].y < ymin) {
      ymin = v[i].y;
      top = i;
    }
    if (v[i].y >= ymax) {
      ymax = v[i].y;
      bottom = i;
    }
  }
  // With y pointing down, a positive area means the vertices run clockwise on the screen: forward from the
  // top vertex is the right-hand chain.
  double area = SignedArea(v, n);
  if (area == 0) return 0;
  int forward = area > 0 ? 1 : -1;
  int lastScanline = Ceiling(ymax) + yi;
  int topY = 0, leftTop = 0;
  *rightCount = BuildChain(v, s, n, top, bottom, forward, xi, yi, 0, lastScanline, right, &topY);
  *leftCount = BuildChain(v, s, n, top, bottom, -forward, xi, yi, 1, lastScanline, left, &leftTop);
  *height = lastScanline - topY;
  return topY;
}

// Both chains must start at scanline y and be ordered downwards, with x relative to the drawable.
// It walks stretches where neither side changes its edge, and works on copies of the edges.
void FillEdgePolygon(DrawableHeader* d, GCRecord* gc, uint32_t pixel, SpanCollectorPair* collectors, int y,
                     int height, SpanEdge* left, SpanEdge* right, int leftCount, int rightCount) {
  if (height <= 0) return;
  int xorg = 0;
  int64_t row = y;
  if (GCTranslates(gc)) {
    xorg = d->x;
    row += d->y;
  }
  int64_t end = row + height;
  VisibleRows visible = VisibleRowsOf(d, gc);
  // Rows are clipped before the arrays are allocated, so a huge polygon costs memory for its
  // visible rows alone.
  int64_t first = std::max<int64_t>({row, kSpanMin, visible.top});
  int64_t last = std::min<int64_t>({end - 1, kSpanMax, visible.bottom - 1});
  if (last < first) return;
  PieceSpans spans;
  if (!OpenPiece(&spans, last - first + 1)) return;
  SpanEdge l{}, r{};
  int64_t lh = 0, rh = 0;
  int li = 0, ri = 0;
  while (row <= last) {
    // Edges of zero or negative height are passed over; steep corners can produce them when two
    // lines start on the same scanline.
    while (lh == 0 && li < leftCount) {
      l = left[li++];
      lh = l.height > 0 ? l.height : 0;
    }
    while (rh == 0 && ri < rightCount) {
      r = right[ri++];
      rh = r.height > 0 ? r.height : 0;
    }
    if (lh == 0 || rh == 0) break;
    int64_t n = lh < rh ? lh : rh;
    if (n > end - row) n = end - row;
    lh -= n;
    rh -= n;
    // Rows above the visible area are jumped in one go, with both edges moved by the same amount
    // so that they stay on one scanline.
    if (row < first) {
      int64_t skip = first - row < n ? first - row : n;
      AdvanceEdge(&l, skip);
      AdvanceEdge(&r, skip);
      row += skip;
      n -= skip;
    }
    for (; n > 0 && row <= last; --n, ++row) {
      // Both ends are inclusive, so r.x below l.x means that no pixel centre lies between the
      // edges on this row.
      if (r.x >= l.x) AddSpan(&spans, static_cast<int64_t>(l.x) + xorg, static_cast<int64_t>(r.x) + xorg, row);
      StepEdge(&l);
      StepEdge(&r);
    }
    if (n > 0) break;
  }
  FinishPiece(d, gc, pixel, collectors, &spans);
}

void FillWideRectangle(DrawableHeader* d, GCRecord* gc, uint32_t pixel, SpanCollectorPair* collectors, int x,
                       int y, int width, int height) {
  if (width <= 0 || height <= 0) return;
  int64_t x1 = x, y1 = y, x2 = static_cast<int64_t>(x) + width, y2 = static_cast<int64_t>(y) + height;
  if (collectors) {
    // Collected spans must already carry the drawable's offset, while PolyFillRectangle further
    // down takes coordinates relative to the drawable.
    if (GCTranslates(gc)) {
      x1 += d->x;
      x2 += d->x;
      y1 += d->y;
      y2 += d->y;
    }
    VisibleRows visible = VisibleRowsOf(d, gc);
    y1 = std::max<int64_t>({y1, kSpanMin, visible.top});
    y2 = std::min<int64_t>({y2, kSpanMax + 1, visible.bottom});
    PieceSpans spans;
    if (y2 <= y1 || !OpenPiece(&spans, y2 - y1)) return;
    for (int64_t row = y1; row < y2; ++row) AddSpan(&spans, x1, x2 - 1, row);
    FinishPiece(d, gc, pixel, collectors, &spans);
    return;
  }
  if (x1 < kSpanMin) x1 = kSpanMin;
  if (y1 < kSpanMin) y1 = kSpanMin;
  if (x2 > kSpanMax + 1) x2 = kSpanMax + 1;
  if (y2 > kSpanMax + 1) y2 = kSpanMax + 1;
  if (x2 <= x1 || y2 <= y1) return;
  // The full range from -32768 to 32767 is 65536 wide, one more than the 16-bit size can hold.
  if (x2 - x1 > 0xFFFF) x2 = x1 + 0xFFFF;
  if (y2 - y1 > 0xFFFF) y2 = y1 + 0xFFFF;
  WireRectangle rect = {static_cast<int16_t>(x1), static_cast<int16_t>(y1), static_cast<uint16_t>(x2 - x1),
                        static_cast<uint16_t>(y2 - y1)};
  uint32_t saved = 0;
  bool switched = SwitchForeground(d, gc, pixel, &saved);
  gc->ops->PolyFillRectangle(d, gc, 1, &rect);
  RestoreForeground(d, gc, switched, saved);
}

void DrawLinePoint(DrawableHeader* d, GCRecord* gc, uint32_t pixel, SpanCollectorPair* collectors, int x, int y) {
  // PolyPoint paints with the plain foreground, so tiled and stippled fills have to go through a
  // span.
  if (collectors || gc->fillStyle != kFillSolid) {
    PieceSpans spans;
    if (!OpenPiece(&spans, 1)) return;
    int64_t sx = x, sy = y;
    if (GCTranslates(gc)) {
      sx += d->x;
      sy += d->y;
    }
    AddSpan(&spans, sx, sx, sy);
    FinishPiece(d, gc, pixel, collectors, &spans);
    return;
  }
  if (x < kSpanMin || x > kSpanMax || y < kSpanMin || y > kSpanMax) return;
  WirePoint p = {static_cast<int16_t>(x), static_cast<int16_t>(y)};
  uint32_t saved = 0;
  bool switched = SwitchForeground(d, gc, pixel, &saved);
  gc->ops->PolyPoint(d, gc, 0, 1, &p);
  RestoreForeground(d, gc, switched, saved);
}

// Draws one segment and fills in both faces for the joins and caps to come. A face holds its end
// point, a direction pointing into the segment, and one corner relative to that point. A
// zero-length segment draws nothing, or a square of the line width if both ends project.
void DrawWideSegment(DrawableHeader* d, GCRecord* gc, uint32_t pixel, SpanCollectorPair* collectors, int x1,
                     int y1, int x2, int y2, bool projectLeft, bool projectRight, SegmentFace* leftFace,
                     SegmentFace* rightFace) {
  // The geometry below assumes a segment going down, or to the right when level. The face pointers
  // swap with the ends, so the caller still finds its first point in leftFace.
  if (y2 < y1 || (y2 == y1 && x2 < x1)) {
    int t = x1;
    x1 = x2;
    x2 = t;
    t = y1;
    y1 = y2;
    y2 = t;
    bool b = projectLeft;
    projectLeft = projectRight;
    projectRight = b;
    SegmentFace* f = leftFace;
    leftFace = rightFace;
    rightFace = f;
  }
  int dx = x2 - x1, dy = y2 - y1;
  int w = gc->lineWidth;
  leftFace->x = x1;
  leftFace->y = y1;
  leftFace->dx = dx;
  leftFace->dy = dy;
  rightFace->x = x2;
  rightFace->y = y2;
  rightFace->dx = -dx;
  rightFace->dy = -dy;
  if (dy == 0) {
    rightFace->xa = 0;
    rightFace->ya = w / 2.0;
    rightFace->k = -(static_cast<double>(w) * dx) / 2.0;
    leftFace->xa = 0;
    leftFace->ya = -w / 2.0;
    leftFace->k = rightFace->k;
    // The width is split as w >> 1 before the line and the rest from it on: a width of 4 covers y
    // - 2 to y + 1, and 5 covers y - 2 to y + 2.
    int x = x1 - (projectLeft ? w >> 1 : 0);
    int width = x2 - x + (projectRight ? (w + 1) >> 1 : 0);
    FillWideRectangle(d, gc, pixel, collectors, x, y1 - (w >> 1), width, w);
    return;
  }
  if (dx == 0) {
    leftFace->xa = w / 2.0;
    leftFace->ya = 0;
    leftFace->k = (static_cast<double>(w) * dy) / 2.0;
    rightFace->xa = -w / 2.0;
    rightFace->ya = 0;
    rightFace->k = leftFace->k;
    int y = y1 - (projectLeft ? w >> 1 : 0);
    int height = y2 - y + (projectRight ? (w + 1) >> 1 : 0);
    FillWideRectangle(d, gc, pixel, collectors, x1 - (w >> 1), y, w, height);
    return;
  }
  // The corner is the direction turned by a right angle and scaled to half the width. For dx 3, dy
  // 4 and width 10, r is 1, the corner (4, -3) and k 25, which is 4 * 4 + 3 * 3.
  double l = w / 2.0;
  double length = std::hypot(static_cast<double>(dx), static_cast<double>(dy));
  double r = l / length;
  double xa = r * dy, ya = -r * dx;
  double px = -ya, py = xa;
  double k = l * length;
  leftFace->xa = xa;
  leftFace->ya = ya;
  leftFace->k = k;
  rightFace->xa = -xa;
  rightFace->ya = -ya;
  rightFace->k = k;

  SpanEdge rightEdge, leftEdge, topEdge, bottomEdge;
  // Projecting slides the corners along the long sides, so the side lines keep their constants k
  // and -k.
  double sx = projectLeft ? px : 0, sy = projectLeft ? py : 0;
  int righty = BuildSpanEdge(xa - sx, ya - sy, k, dx, dy, x1, y1, 0, &rightEdge);
  int lefty = BuildSpanEdge(-xa - sx, -ya - sy, -k, dx, dy, x1, y1, 1, &leftEdge);
  // Picks the face corner that lies higher on the screen; the end lines are stepped down from
  // there.
  double cx = dx > 0 ? xa : -xa, cy = dx > 0 ? ya : -ya;
  int topy, bottomy;
  if (projectLeft) {
    // The end line has moved away from the point, so its constant is no longer zero and is worked
    // out from the moved corner.
    double tx = cx - px, ty = cy - py;
    topy = BuildSpanEdge(tx, ty, tx * dx + ty * dy, -dy, dx, x1, y1, dx > 0, &topEdge);
  } else {
    topy = BuildSpanEdge(cx, cy, 0.0, -dy, dx, x1, y1, dx > 0, &topEdge);
  }
  double maxy = -cy;
  if (projectRight) {
    double bx = cx + px, by = cy + py;
    bottomy = BuildSpanEdge(bx, by, bx * dx + by * dy, -dy, dx, x2, y2, dx < 0, &bottomEdge);
    maxy += py;
  } else {
    bottomy = BuildSpanEdge(cx, cy, 0.0, -dy, dx, x2, y2, dx < 0, &bottomEdge);
  }
  // First row below the lowest corner of the far end; the last edges stop before it.
  int finaly = Ceiling(maxy) + y2;
  SpanEdge lefts[2], rights[2];
  // Going down and to the left, the top end line bounds the right side and the bottom one the
  // left; going right it is the other way round. An edge's height is the distance to the start of
  // the one below it in its chain.
  if (dx < 0) {
    leftEdge.height = bottomy - lefty;
    rightEdge.height = finaly - righty;
    topEdge.height = righty - topy;
    bottomEdge.height = finaly - bottomy;
    lefts[0] = leftEdge;
    lefts[1] = bottomEdge;
    rights[0] = topEdge;
    rights[1] = rightEdge;
  } else {
    rightEdge.height = bottomy - righty;
    leftEdge.height = finaly - lefty;
    topEdge.height = lefty - topy;
    bottomEdge.height = finaly - bottomy;
    lefts[0] = topEdge;
    lefts[1] = leftEdge;
    rights[0] = rightEdge;
    rights[1] = bottomEdge;
  }
  FillEdgePolygon(d, gc, pixel, collectors, topy, bottomEdge.height + bottomy - topy, lefts, rights, 2, 2);
}

// leftFace is the start of the following segment and rightFace the end of the one before, both at
// the same point. The faces are copied, since the corners get turned.
void DrawLineJoin(DrawableHeader* d, GCRecord* gc, uint32_t pixel, SpanCollectorPair* collectors,
                  const SegmentFace* leftFace, const SegmentFace* rightFace) {
  SegmentFace lf = *leftFace, rf = *rightFace;
  int join = gc->joinStyle;
  int w = gc->lineWidth;
  double denominator = static_cast<double>(lf.dy) * rf.dx - static_cast<double>(rf.dy) * lf.dx;
  if (w == 1 && !collectors) {
    if ((lf.dx >= 0) == (rf.dx <= 0)) return;  // going on in the same x direction needs no join pixel
    if (join != kJoinRound && denominator == 0) return;
    if (join != kJoinMiter) {
      DrawLinePoint(d, gc, pixel, collectors, lf.x, lf.y);
      return;
    }
  } else {
    if (join == kJoinRound) {
      DrawRoundPiece(d, gc, pixel, collectors, &lf, &rf, 0, 0, true);
      return;
    }
    // Parallel segments leave no wedge to fill, and the miter formula would divide by zero.
    if (denominator == 0) return;
  }
  // Turn both corners to the outside of the bend.
  SegmentFace* flipped = denominator > 0 ? &lf : &rf;
  // Corner and direction are negated together, which leaves the line constant k valid for the
  // turned face.
  flipped->xa = -flipped->xa;
  flipped->ya = -flipped->ya;
  flipped->dx = -flipped->dx;
  flipped->dy = -flipped->dy;

  DoublePoint v[4];
  FaceSlope s[4];
  int n;
  v[0] = {0, 0};
  v[1] = {lf.xa, lf.ya};
  s[0] = {-lf.dy, lf.dx, 0.0};  // the next segment's end line through the join point
  bool miter = false;
  if (join == kJoinMiter) {
    // The tip is where the two outer side lines meet. mx comes from whichever line is not level;
    // both cannot be, as the cross product is not zero.
    double my = ((rf.xa * rf.dy - rf.ya * rf.dx) * lf.dy - rf.dy * (lf.dy * lf.xa - lf.ya * lf.dx)) / denominator;
    double mx = lf.dy != 0 ? lf.dx * (my - lf.ya) / lf.dy + lf.xa : rf.dx * (my - rf.ya) / rf.dy + rf.xa;
    // Twice the tip's distance is compared with the line width, in squares. A right-angle bend of
    // width 10 has its tip at (5, 5) or a mirror of it: 200 against about 10886, so it stays a
    // miter.
    if (static_cast<double>(w) * w * kMiterLimit >= 4 * (mx * mx + my * my)) {
      miter = true;
      v[2] = {mx, my};
      v[3] = {rf.xa, rf.ya};
      s[1] = {lf.dx, lf.dy, lf.k};
      s[2] = {rf.dx, rf.dy, rf.k};
      s[3] = {-rf.dy, rf.dx, 0.0};
      n = 4;
    }
  }
  if (!miter) {
    double ddx = rf.xa - lf.xa, ddy = rf.ya - lf.ya;
    // Edges need integer slopes, so the bevel is scaled to make its longer component 65536: a
    // difference of (3, -1.5) becomes 65536 and -32768. Coinciding corners leave nothing to fill.
    double scale = std::fabs(ddx) > std::fabs(ddy) ? std::fabs(ddx) : std::fabs(ddy);
    if (!(scale > 0)) return;
    int bdx = NarrowToInt(TruncateToInt64(std::trunc(ddx * 65536.0) / scale));
    int bdy = NarrowToInt(TruncateToInt64(std::trunc(ddy * 65536.0) / scale));
    // Averages the constants of both corners, so the line with its rounded slope runs midway
    // between them instead of favouring one.
    double bk = ((lf.xa + rf.xa) * bdy - (lf.ya + rf.ya) * bdx) / 2.0;
    v[2] = {rf.xa, rf.ya};
    s[1] = {bdx, bdy, bk};
    s[2] = {-rf.dy, rf.dx, 0.0};
    n = 3;
  }
  FillPolygon(d, gc, pixel, collectors, v, s, n, lf.x, lf.y);
}

// Draws a whole dot or a disc cut along the faces given. With isInteger the centre comes from a
// face and x and y are ignored, so at least one face is needed then. Two faces make a join, one
// makes a cap.
void DrawRoundPiece(DrawableHeader* d, GCRecord* gc, uint32_t pixel, SpanCollectorPair* collectors,
                    const SegmentFace* leftFace, const SegmentFace* rightFace, double x, double y,
                    bool isInteger) {
  ClipEdge c1, c2;
  std::memset(&c1, 0, sizeof c1);
  std::memset(&c2, 0, sizeof c2);
  c1.y = c2.y = kInactiveScanline;
  // Both edges start inactive, so a cap cut by one face leaves the other edge without effect.
  c1.edge.dy = c2.edge.dy = -1;
  int xi = 0, yi = 0;
  if (isInteger) {
    const SegmentFace* f = leftFace ? leftFace : rightFace;
    if (!f) return;
    xi = f->x;
    yi = f->y;
  }
  if (RoundPieceIsClipped(gc) && (leftFace || rightFace)) {
    if (isInteger) {
      x = xi;
      y = yi;
    }
    if (leftFace && rightFace)
      RoundJoinEdges(leftFace, rightFace, &c1.edge, &c2.edge, &c1.y, &c2.y, &c1.left, &c2.left);
    else if (leftFace)
      c1.y = RoundCapEdge(leftFace, isInteger, &c1.edge, &c1.left);
    else
      c2.y = RoundCapEdge(rightFace, isInteger, &c2.edge, &c2.left);
    // Sends the piece down the clipped path. It has to come after the edge builders, since
    // RoundCapEdge still reads the flag to choose its constant.
    isInteger = false;
  }
  // A round piece wholly off the drawable is not stepped: its rows cost its width, however far away.
  double cx = isInteger ? xi : x, cy = isInteger ? yi : y, reach = gc->lineWidth / 2.0 + 2;
  if (cx + reach < 0 || cy + reach < 0 || cx - reach > d->width || cy - reach > d->height) return;
  PieceSpans spans;
  if (!OpenPiece(&spans, static_cast<int64_t>(gc->lineWidth) + 1)) return;
  if (isInteger) {
    if (GCTranslates(gc)) {
      xi += d->x;
      yi += d->y;
    }
    RoundDotSpans(d, gc, xi, yi, &spans);
  } else {
    ClippedRoundSpans(d, gc, x, y, &c1, &c2, &spans);
  }
  FinishPiece(d, gc, pixel, collectors, &spans);
}

void DrawProjectingCap(DrawableHeader* d, GCRecord* gc, uint32_t pixel, SpanCollectorPair* collectors,
                       const SegmentFace* face, bool, double, double, bool) {
  // The cap is exactly what projecting the segment's start adds to it: on the far side of the face line
  // from the segment, and never along the segment itself.
  int w = gc->lineWidth;
  int x = face->x, y = face->y;
  if (face->dy == 0) {
    // Uses the same split as DrawWideSegment: at width 5 the left cap has 2 columns and the right
    // cap 3, starting on the end point's column.
    if (face->dx >= 0)
      FillWideRectangle(d, gc, pixel, collectors, x - (w >> 1), y - (w >> 1), w >> 1, w);
    else
      FillWideRectangle(d, gc, pixel, collectors, x, y - (w >> 1), (w + 1) >> 1, w);
    return;
  }
  if (face->dx == 0) {
    if (face->dy > 0)
      FillWideRectangle(d, gc, pixel, collectors, x - (w >> 1), y - (w >> 1), w, w >> 1);
    else
      FillWideRectangle(d, gc, pixel, collectors, x - (w >> 1), y, w, (w + 1) >> 1);
    return;
  }
  int dx = face->dx, dy = face->dy;
  double xa = face->xa, ya = face->ya;
  double px = -ya, py = xa;  // half the width along the segment
  double cx = dx > 0 ? xa : -xa, cy = dx > 0 ? ya : -ya;
  // Runs from the face line outwards and back. The first slope is the segment's own end line with
  // constant 0, and the two sides continue the segment's side lines, so the cap meets it without a
  // gap or an overlap.
  DoublePoint v[4] = {{xa, ya}, {-xa, -ya}, {-xa - px, -ya - py}, {xa - px, ya - py}};
  FaceSlope s[4] = {{-dy, dx, 0.0},
                    {dx, dy, -face->k},
                    {-dy, dx, (cx - px) * dx + (cy - py) * dy},
                    {dx, dy, face->k}};
  FillPolygon(d, gc, pixel, collectors, v, s, 4, x, y);
}

// Draws segment by segment, and a join follows its second segment because it needs the faces of
// both. An open path gets its first cap with the first segment and the last cap at the end; a
// closed one keeps its first face and joins it to the last.
void miDrawWideLines(DrawableHeader* d, GCRecord* gc, int mode, int count, WirePoint* points) {
  if (count <= 0 || !points) return;
  SpanCollectorPair pair;
  SpanCollectorPair* collectors = PrepareSpanCollectors(gc, &pair, count);
  uint32_t pixel = gc->fgPixel;
  int cap = gc->capStyle;
  bool roundPoint = gc->lineWidth == 1 && !collectors;

  const int64_t sx = points[0].x, sy = points[0].y;
  const LinePathEnds ends = SummarizeLinePath(points, count, mode);
  const int lastDrawn = ends.lastDrawn;
  const bool closed = ends.closed;
  bool projectLeft = cap == kCapProjecting && !closed;

  SegmentFace leftFace, rightFace, firstFace, previousFace;
  bool somethingDrawn = false;
  int64_t ax = sx, ay = sy;
  int x2 = ClampLineCoordinate(sx), y2 = ClampLineCoordinate(sy);
  for (int i = 1; i < count; ++i) {
    int x1 = x2, y1 = y2;
    // The running position stays exact and just the drawn copy is clamped, so a relative path that
    // strays past the limit comes back to the right place.
    ax = mode == kCoordModePrevious ? ax + points[i].x : points[i].x;
    ay = mode == kCoordModePrevious ? ay + points[i].y : points[i].y;
    x2 = ClampLineCoordinate(ax);
    y2 = ClampLineCoordinate(ay);
    // previousFace is left alone here, so a repeated point does not break the join between its
    // neighbours.
    if (x1 == x2 && y1 == y2) continue;
    bool projectRight = i == lastDrawn && cap == kCapProjecting && !closed;
    DrawWideSegment(d, gc, pixel, collectors, x1, y1, x2, y2, projectLeft, projectRight, &leftFace, &rightFace);
    if (!somethingDrawn) {
      if (closed) {
        firstFace = leftFace;
      } else if (cap == kCapRound) {
        if (roundPoint)
          DrawLinePoint(d, gc, pixel, collectors, x1, y1);
        else
          DrawRoundPiece(d, gc, pixel, collectors, &leftFace, nullptr, 0, 0, true);
      }
    } else {
      DrawLineJoin(d, gc, pixel, collectors, &leftFace, &previousFace);
    }
    previousFace = rightFace;
    somethingDrawn = true;
    // Just the first segment drawn can have a projecting start.
    projectLeft = false;
  }
  if (somethingDrawn) {
    if (closed) {
      DrawLineJoin(d, gc, pixel, collectors, &firstFace, &previousFace);
    } else if (cap == kCapRound) {
      if (roundPoint)
        DrawLinePoint(d, gc, pixel, collectors, x2, y2);
      else
        DrawRoundPiece(d, gc, pixel, collectors, nullptr, &previousFace, 0, 0, true);
    }
  } else {
    // Every point coincided, so the path is a dot. Projection no longer depends on closed, since
    // there is no join to close it with.
    bool project = cap == kCapProjecting;
    DrawWideSegment(d, gc, pixel, collectors, x2, y2, x2, y2, project, project, &leftFace, &rightFace);
    if (cap == kCapRound) {
      DrawRoundPiece(d, gc, pixel, collectors, &leftFace, nullptr, 0, 0, true);
      // The zero-length face has no direction, so this one is pointed to the left. When the piece
      // is clipped, the first call keeps the half left of a vertical line through the point, and
      // this call keeps the half from that line on.
      rightFace.dx = -1;
      DrawRoundPiece(d, gc, pixel, collectors, nullptr, &rightFace, 0, 0, true);
    }
  }
  // Collected pieces reach the drawable here, after the last join and cap have been added.
  if (collectors) DrawSpanCollectors(d, gc, collectors);
}

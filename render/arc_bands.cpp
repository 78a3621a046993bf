// One piece of a wide arc turned into pixels: the angle range is cut into bands, each the part of the
// piece inside one quadrant seen in the first quadrant, and each band's rows (between the inner and outer
// curves and between the ellipse normals through the band's ends) are mirrored into the quadrants that
// share the band and gathered in the arc span table, where overlapping spans merge.
#include <cmath>
#include <cstring>

#include "filled_arcs.h"
#include "heap.h"
#include "wide_arcs.h"

namespace {

// Turns one piece of a wide arc into horizontal pixel spans and paints them through the GC.
// miDrawArcPiece normalises the angles, folds them into first-quadrant ranges with quadrant bits,
// and walks the rows of each range, taking edges from the cached outline or, near the cut ends,
// from computed lines and curves. Each row's spans go through miAddArcSpan into one table shared
// by the whole program, so several pieces can be gathered before painting. miFlushArcSpans paints
// and empties that table and miDiscardArcSpans only empties it, so one of them must run before
// spans for another target are added.
constexpr double kPi = 3.14159265358979323846;

// ---- The arc span table

constexpr int kSpansPerBlock = 128;
// Spare rows added on the side that grows, so that neighbouring rows arriving one by one do not
// reallocate the table each time.
constexpr int kRowGrowth = 100;

// Covers x1 up to but not including x2. Within a row the spans are sorted and have a gap between
// them, because miAddArcSpan merges those that overlap or touch.
struct ArcSpan {
  int32_t x1, x2;
  ArcSpan* next;
};

// Spans are carved out of blocks and never released singly; the block chain exists only so that
// ResetTable can free them all.
struct ArcSpanBlock {
  ArcSpanBlock* next;
  ArcSpan spans[kSpansPerBlock];
};

// rows[i] is the span list of target row firstRow + i. spanCount must equal the number of linked
// spans, since the flush sizes its arrays from it.
struct ArcSpanTable {
  ArcSpan** rows;
  int64_t firstRow;
  int64_t capacity;
  int64_t lowestUsed, highestUsed;  // rows with spans, relative to firstRow; lowestUsed > highestUsed: none
  ArcSpanBlock* blocks;
  ArcSpan* freeList;
  int64_t spanCount;
};

ArcSpanTable Table = {nullptr, 0, 0, 1, 0, nullptr, nullptr, 0};

// Pops the free list. When that is empty, a new block gives its span 0 to the caller and the rest
// to the list, pushed from the last down so that they come out in memory order. The fields of the
// result are not set, and null means no memory.
ArcSpan* NewSpan() {
  if (!Table.freeList) {
    auto* block = static_cast<ArcSpanBlock*>(Xalloc(sizeof(ArcSpanBlock)));
    if (!block) return nullptr;
    block->next = Table.blocks;
    Table.blocks = block;
    for (int i = kSpansPerBlock - 1; i >= 1; --i) {
      block->spans[i].next = Table.freeList;
      Table.freeList = &block->spans[i];
    }
    return &block->spans[0];
  }
  ArcSpan* s = Table.freeList;
  Table.freeList = s->next;
  return s;
}

// The caller must have unlinked the span first, because next is reused for the free list.
void FreeSpan(ArcSpan* s) {
  s->next = Table.freeList;
  Table.freeList = s;
}

// The head of a row, growing the table by the missing rows plus a margin.
ArcSpan** RowHead(int64_t row) {
  // The first row asked for becomes index 0, wherever it lies in the target.
  if (Table.capacity == 0) {
    int64_t capacity = kRowGrowth;
    auto* rows = static_cast<ArcSpan**>(Xalloc(static_cast<uint32_t>(capacity * sizeof(ArcSpan*))));
    if (!rows) return nullptr;
    std::memset(rows, 0, capacity * sizeof(ArcSpan*));
    Table.rows = rows;
    Table.capacity = capacity;
    Table.firstRow = row;
    Table.lowestUsed = 1;
    Table.highestUsed = 0;
  }
  // With firstRow 50 and capacity 100 the table holds rows 50 to 149. Row 160 needs 160 - 150 + 1
  // + 100 = 111 more above; row 40 needs 50 - 40 + 100 = 110 more below, which moves firstRow to
  // -60.
  if (row < Table.firstRow || row >= Table.firstRow + Table.capacity) {
    int64_t below = row < Table.firstRow ? Table.firstRow - row + kRowGrowth : 0;
    int64_t above = row >= Table.firstRow + Table.capacity ? row - (Table.firstRow + Table.capacity) + 1 + kRowGrowth : 0;
    int64_t capacity = Table.capacity + below + above;
    uint64_t bytes = static_cast<uint64_t>(capacity) * sizeof(ArcSpan*);
    // Xalloc is given a 32-bit size, so a larger table is refused here; the old table stays intact
    // and the caller drops its span.
    if (bytes > 0x7FFFFFFF) return nullptr;
    auto* rows = static_cast<ArcSpan**>(Xalloc(static_cast<uint32_t>(bytes)));
    if (!rows) return nullptr;
    std::memset(rows, 0, bytes);
    std::memcpy(rows + below, Table.rows, Table.capacity * sizeof(ArcSpan*));
    Xdealloc(Table.rows);
    Table.rows = rows;
    Table.firstRow -= below;
    // The used range holds indexes, not target rows, so it moves along with the entries when rows
    // are added in front.
    Table.lowestUsed += below;
    Table.highestUsed += below;
    Table.capacity = capacity;
  }
  int64_t i = row - Table.firstRow;
  // The row counts as used before a span is linked. If the span allocation then fails the list may
  // stay empty, which the flush loop tolerates.
  if (Table.lowestUsed > Table.highestUsed) {
    Table.lowestUsed = Table.highestUsed = i;
  } else {
    if (i < Table.lowestUsed) Table.lowestUsed = i;
    if (i > Table.highestUsed) Table.highestUsed = i;
  }
  // This pointer goes stale as soon as a later call grows the table, so it must not be kept across
  // calls.
  return &Table.rows[i];
}

// The free list points into the blocks, so it has to be dropped together with them; the final
// assignment does that.
void ResetTable() {
  while (Table.blocks) {
    ArcSpanBlock* next = Table.blocks->next;
    Xdealloc(Table.blocks);
    Table.blocks = next;
  }
  Xdealloc(Table.rows);
  Table = ArcSpanTable{nullptr, 0, 0, 1, 0, nullptr, nullptr, 0};
}

// ---- Band geometry

double SafeSqrt(double v) { return v > 0 ? std::sqrt(v) : 0.0; }

// Values that depend only on the arc and the line width: w and h are the half axes, r half the
// line width, and N0, Vk and Fk the coefficients SolveRow needs. They are computed once per piece
// and shared by its bands.
struct BandValues {
  double w, h, r;
  double h2, w2, h4, w4, rh2, rw2, h2mw2;
  double N0, Vk, Fk;
  double fromIntX, fromIntY;
  int64_t xorg, yorgu, yorgl;
  double tailY;
  bool circle;
};

// The straight cut across the stroke at a band end, kept as x = m * y + b because callers know the
// row and want the x. It counts as valid only between the ordinates of its inner and outer
// corners.
struct EndLine {
  double m, b;
  bool present;
  double ymin, ymax;
  bool ValidAt(double y) const { return present && y >= ymin && y <= ymax; }
  double At(double y) const { return m * y + b; }
};

// Coordinates are relative to the ellipse centre with y growing upwards, seen in the first
// quadrant.
struct BandEnd {
  double x, y;  // on the ellipse
  double ix, iy, ox, oy;  // inner and outer corners
};

// start belongs to the smaller angle and so has the lower point on the ellipse. The integer ranges
// are inclusive row numbers: in inner and outer rows the matching outline edge applies, elsewhere
// an end line takes over. A range with lo above hi is empty.
struct Band {
  BandEnd start, end;
  EndLine startLine, endLine;
  double innerMin, innerMax;
  int64_t innerLo, innerHi, outerLo, outerHi, miny, maxy;
};

// The ordinate on the ellipse at which the inner curve stops rising or falling and turns back,
// found where the derivative of the inner ordinate is zero. It returns 0 for a circle and where no
// such turn applies.
double TailOrdinate(const BandValues& v) {
  if (v.circle) return 0;
  double t = v.r * v.w;
  bool applies = (v.w > v.h && v.h2 <= t) || (v.w < v.h && v.h2 >= t);
  if (!applies) return 0;
  double q = (1.5874010519681994 * v.h2 - std::pow((2 * v.h * t) * (2 * v.h * t), 1.0 / 3)) / (v.h2 - v.w2);
  return q > 0 ? v.h / 1.2599210498948732 * std::sqrt(q) : 0;
}

BandValues MakeBandValues(const WireArc& arc, int lineWidth) {
  BandValues v;
  v.w = arc.width / 2.0;
  v.h = arc.height / 2.0;
  v.r = lineWidth / 2.0;
  v.h2 = v.h * v.h;
  v.w2 = v.w * v.w;
  v.h4 = v.h2 * v.h2;
  v.w4 = v.w2 * v.w2;
  v.rh2 = v.r * v.h2;
  v.rw2 = v.r * v.w2;
  v.h2mw2 = v.h2 - v.w2;
  v.circle = arc.width == arc.height;
  // This is zero only for a circle. The circle paths never call SolveRow, so zero coefficients do
  // no harm there and the divisions are avoided.
  double Nk = v.w2 - v.h2;
  if (Nk != 0) {
    v.N0 = (v.h4 - (v.r * v.w) * (v.r * v.w)) / Nk;
    v.Vk = v.r * v.w * v.h2 / (2 * Nk);
    v.Fk = v.h4 / Nk;
  } else {
    v.N0 = v.Vk = v.Fk = 0;
  }
  // A row y stands for the height y + fromIntY above or below the true centre. With arc.y 0 and
  // height 11 the centre is 5.5, yorgu is 5 and yorgl is 6, so y = 2 means rows 3 and 8, both 2.5
  // from the centre. With an even height both origins are the same row.
  v.fromIntX = (arc.width & 1) ? 0.5 : 0.0;
  v.fromIntY = (arc.height & 1) ? 0.5 : 0.0;
  v.xorg = arc.x + arc.width / 2;
  v.yorgu = arc.y + arc.height / 2;
  v.yorgl = v.yorgu + (arc.height & 1);
  v.tailY = TailOrdinate(v);
  return v;
}

// The ellipse point and its corners at a first-quadrant angle (1/64 degree).
BandEnd EndAt(const BandValues& v, int angle) {
  BandEnd e;
  // The two axis points are set exactly, so that rounding in sin and cos cannot leave a tiny
  // ordinate that would turn a horizontal cut into a very steep line.
  if (angle <= 0) {
    e.x = v.w;
    e.y = 0;
  } else if (angle >= kQuadrant) {
    e.x = 0;
    e.y = v.h;
  } else if (v.circle && angle == kQuadrant / 2) {
    // Both coordinates get the same value, so a cut at 45 degrees on a circle lies exactly on the
    // diagonal.
    e.x = e.y = v.w * std::cos(45.0 * kPi / 180);
  } else {
    double a = angle / 64.0 * kPi / 180;
    e.x = v.w * std::cos(a);
    e.y = v.h * std::sin(a);
  }
  // (h2 * x, w2 * y) is normal to the ellipse. Scaled to length r it leads to the outer corner one
  // way and the inner corner the other: for a circle of radius 10 and line width 4, angle 0 gives
  // (12, 0) and (8, 0).
  double nx = v.h2 * e.x, ny = v.w2 * e.y;
  double norm = std::sqrt(v.h4 * e.x * e.x + v.w4 * e.y * e.y);
  if (norm > 0) {
    nx /= norm;
    ny /= norm;
  } else {
    nx = 1;
    ny = 0;
  }
  e.ox = e.x + v.r * nx;
  e.oy = e.y + v.r * ny;
  e.ix = e.x - v.r * nx;
  e.iy = e.y - v.r * ny;
  return e;
}

EndLine LineThrough(const BandEnd& e) {
  EndLine l = {0, 0, false, 0, 0};
  // A horizontal cut, as at angle 0, has no single x for a row, so the line stays absent.
  if (e.iy == e.oy) return l;
  l.present = true;
  l.m = (e.ix - e.ox) / (e.iy - e.oy);
  l.b = e.ix - l.m * e.iy;
  l.ymin = e.iy < e.oy ? e.iy : e.oy;
  l.ymax = e.iy < e.oy ? e.oy : e.iy;
  return l;
}

Band MakeBand(const BandValues& v, int a0, int a1) {
  Band b;
  b.start = EndAt(v, a0);
  b.end = EndAt(v, a1);
  b.startLine = LineThrough(b.start);
  b.endLine = LineThrough(b.end);
  // The inner ordinate need not rise with the angle on a thick stroke, so both orders of the two
  // ends have to be handled.
  b.innerMin = b.start.iy < b.end.iy ? b.start.iy : b.end.iy;
  b.innerMax = b.start.iy < b.end.iy ? b.end.iy : b.start.iy;
  double ty = v.tailY;
  // A turning point outside the band is pulled to the nearer end, where it adds nothing new; one
  // inside the band may widen the range of inner rows.
  if (ty < b.start.y) ty = b.start.y;
  if (ty > b.end.y) ty = b.end.y;
  double tx = v.h > 0 ? v.w / v.h * SafeSqrt(v.h2 - ty * ty) : 0;
  double norm = std::sqrt(v.h4 * tx * tx + v.w4 * ty * ty);
  double tiy = norm > 0 ? ty - v.r * v.w2 * ty / norm : ty;
  if (tiy < b.innerMin) b.innerMin = tiy;
  if (tiy > b.innerMax) b.innerMax = tiy;
  double fy = v.fromIntY;
  // Lower bounds round up and upper bounds round down, which keeps just the rows whose centre lies
  // in the range. For 2.3 to 6.7 with fromIntY 0.5 that is rows 2 to 6, with centres 2.5 to 6.5.
  b.innerLo = CeilToInt(b.innerMin - fy);
  b.innerHi = FloorToInt(b.innerMax - fy);
  b.outerLo = CeilToInt(b.start.oy - fy);
  b.outerHi = FloorToInt(b.end.oy - fy);
  b.miny = CeilToInt((b.innerMin < b.start.oy ? b.innerMin : b.start.oy) - fy);
  b.maxy = FloorToInt((b.innerMax > b.end.oy ? b.innerMax : b.end.oy) - fy);
  return b;
}

// The x of the inner (side 1) or outer (side 0) boundary of the band at a row centre.
double SideX(const BandValues& v, const Band& b, int side, double Y) {
  if (!v.circle && v.h2mw2 != 0) {
    // ye is the point of the ellipse whose centre of curvature lies at height Y. The normals
    // between the band's ends reach their extreme x on this row there, so if ye falls inside the
    // band that normal may bound the row instead of an end line.
    double ye = std::cbrt(v.h4 * Y / v.h2mw2);
    if (ye >= b.start.y && ye <= b.end.y) {
      double e = v.h2mw2 * ye * ye * ye - (3 * ye * ye - 2 * v.h2) * v.h2 * Y;
      if (side == 1 ? e > 0 : e < 0) {
        if (ye == 0) return -v.r;
        return (v.h2 * Y - v.h2mw2 * ye) * SafeSqrt(v.h2 - ye * ye) / (v.h * v.w * ye);
      }
    }
  }
  // Larger angles lie further left in the first quadrant, so the inner side asks the end line
  // first and the outer side the start line. If neither covers the row, a line that is present is
  // extended past its corners.
  if (side == 1) {
    if (b.endLine.ValidAt(Y)) return b.endLine.At(Y);
    if (b.startLine.present) return b.startLine.At(Y);
  } else {
    if (b.startLine.ValidAt(Y)) return b.startLine.At(Y);
    if (b.endLine.present) return b.endLine.At(Y);
  }
  return v.w - v.r;
}

// The factors of a quartic whose roots are ordinates on the ellipse. flip tells InnerCurveX which
// additional root to try: 2 for the first quadratic, 1 for the second, 0 for none.
struct RowRoots {
  double Z, A, T;
  int flip;
};

RowRoots SolveRow(const BandValues& v, double y) {
  double N = (y * y + v.N0) / 6;
  double Nc = N * N * N;
  double Vr = v.Vk * y;
  double t = Nc + Vr * Vr;
  double d = t + Nc;
  RowRoots r;
  // Below zero the cubic has three real roots and is solved with the cosine form; otherwise the
  // cube root form gives its one real root.
  if (d < 0) {
    double b = N;
    d = Nc;
    if ((t < 0) == (b < 0)) {
      b = -b;
      d = -d;
    }
    double c = d != 0 ? -t / d : 1;
    // Rounding can push the ratio just past 1 or -1, where acos would return NaN and spoil the
    // whole row.
    c = c > 1 ? 1 : c < -1 ? -1 : c;
    r.Z = N - 2 * b * std::cos(std::acos(c) / 3);
    r.flip = (r.Z < 0) == (Vr < 0) ? 2 : 1;
  } else {
    d = Vr * std::sqrt(d);
    r.Z = N + std::cbrt(t + d) + std::cbrt(t - d);
    r.flip = 0;
  }
  r.A = SafeSqrt(2 * r.Z - v.N0);
  r.T = r.A != 0 ? (v.Fk - r.Z) * y / r.A : 0;
  return r;
}

bool OutsideRange(double y, double lo, double hi) { return y < lo || y > hi; }

// The inner curve's x at a row below the outline (non-circular ellipses).
double InnerCurveX(const BandValues& v, const Band& b, double Y) {
  // On the axis the quartic reduces to s = 0, which gives w - r, and s * s = -N0, which gives x1.
  // The second exists only for a negative N0 smaller in size than h2. The end lines then decide
  // which of the two belongs to this band.
  if (Y == 0) {
    if (v.N0 >= 0 || -v.N0 >= v.h2) return v.w - v.r;
    double x1 = v.w * SafeSqrt(1 + v.N0 / v.h2) - SafeSqrt(v.N0 + v.r * v.r);
    if (b.endLine.ValidAt(0) && OutsideRange(0, b.start.oy, b.end.oy) && x1 >= 0 && v.w - v.r >= 0) return v.w - v.r;
    if (b.startLine.ValidAt(0) && OutsideRange(0, b.innerMin, b.innerMax) && x1 <= 0 && v.w - v.r <= 0)
      return v.w - v.r;
    return x1;
  }
  RowRoots rr = SolveRow(v, Y);
  // X gives the ellipse's x at ordinate s, and U half the chord that a circle of radius r around
  // that point cuts from the row. X(s) - U(s) is therefore where that circle meets the row on the
  // inner side.
  auto X = [&](double s) {
    if (s > v.h - 1e-6) s = v.h;
    return v.w * SafeSqrt(1 - (s / v.h) * (s / v.h));
  };
  auto U = [&](double s) {
    if (s > v.h - 1e-6) s = v.h;
    return SafeSqrt(v.r * v.r - (Y - s) * (Y - s));
  };
  double candidates[3];
  int n = 0;
  bool found = false;
  double q = (Y - rr.A) * (Y - rr.A) - 4 * (rr.Z + rr.T);
  if (q >= 0 && rr.flip == 2) {
    double s = (std::sqrt(q) + Y - rr.A) / 2;
    if (s >= 0 && s < v.h + 1e-6) {
      candidates[n++] = X(s) - U(s);
      found = true;
    }
  }
  q = (Y + rr.A) * (Y + rr.A) - 4 * (rr.Z - rr.T);
  // If nothing has been found yet, a negative discriminant is treated as a double root, so that
  // rounding does not leave the row without a crossing.
  if (q < 0 && !found) q = 0;
  if (q >= 0) {
    double s = (std::sqrt(q) + Y + rr.A) / 2;
    if (s < v.h + 1e-6) candidates[n++] = X(s) - U(s);
    s = (Y + rr.A - std::sqrt(q)) / 2;
    if (s >= 0 && rr.flip == 1) candidates[n++] = X(s) - U(s);
  }
  if (n == 0) return 0;
  if (n == 1) return candidates[0];
  // With two crossings the first wins unless the row is reached only through an end line, outside
  // the matching curve range, and both crossings lie on the same side of the axis.
  if (b.endLine.ValidAt(Y) && OutsideRange(Y, b.start.oy, b.end.oy) && candidates[0] >= 0 && candidates[1] >= 0)
    return candidates[1];
  if (b.startLine.ValidAt(Y) && OutsideRange(Y, b.innerMin, b.innerMax) && candidates[0] <= 0 && candidates[1] <= 0)
    return candidates[1];
  return candidates[0];
}

// Borrows the locals of miArcQuadrantSpans, so it must not outlive that call. The bits are 1 for
// upper right, 2 for upper left, 4 for lower left and 8 for lower right.
struct BandWalk {
  const ArcDrawTarget* target;
  const BandValues* v;
  const Band* b;
  unsigned bits;
};

// With origins 50, 20 and 21, y = 3, x from 4 to 7 and bits 9, this adds 54 up to 57 on rows 17
// and 24.
void AddRight(const BandWalk& w, int64_t y, int64_t x1, int64_t x2, unsigned bits) {
  if (bits & 1) miAddArcSpan(*w.target, w.v->yorgu - y, w.v->xorg + x1, w.v->xorg + x2);
  if (bits & 8) miAddArcSpan(*w.target, w.v->yorgl + y, w.v->xorg + x1, w.v->xorg + x2);
}

// The x values arrive already mirrored by the caller, so here too x1 must be the smaller one.
void AddLeft(const BandWalk& w, int64_t y, int64_t x1, int64_t x2, unsigned bits) {
  if (bits & 2) miAddArcSpan(*w.target, w.v->yorgu - y, w.v->xorg + x1, w.v->xorg + x2);
  if (bits & 4) miAddArcSpan(*w.target, w.v->yorgl + y, w.v->xorg + x1, w.v->xorg + x2);
}

bool InRows(int64_t y, int64_t lo, int64_t hi) { return y >= lo && y <= hi; }

// Builds the right span from a to d and the left span from e to c. An edge comes from the given
// outline spans while its curve bounds the row, and from the band's cuts otherwise. Every other
// row routine ends here, passing zero widths when only the cuts may add pixels.
void RowRule(const BandWalk& w, int64_t y, int64_t lx, int64_t lw, int64_t rx, int64_t rw, unsigned bits) {
  const BandValues& v = *w.v;
  const Band& b = *w.b;
  double Y = y + v.fromIntY;
  int64_t a, c, d, e;
  if (InRows(y, b.innerLo, b.innerHi)) {
    a = rx;
    c = lx + lw;
  } else {
    double X = SideX(v, b, 1, Y);
    if (b.startLine.ValidAt(Y) && b.startLine.At(Y) < X) X = b.startLine.At(Y);
    // Both mirrored edges round up, which suits spans that exclude their right end. With X 4.3 and
    // fromIntX 0.5 the right edge is 5 and the left one -3.
    a = CeilToInt(v.fromIntX + X);
    c = CeilToInt(v.fromIntX - X);
  }
  if (InRows(y, b.outerLo, b.outerHi)) {
    d = rx + rw;
    e = lx;
  } else {
    double X = SideX(v, b, 0, Y);
    if (b.endLine.ValidAt(Y) && b.endLine.At(Y) > X) X = b.endLine.At(Y);
    d = CeilToInt(v.fromIntX + X);
    e = CeilToInt(v.fromIntX - X);
  }
  // Edges that meet or cross mean that the band has no pixels on that side of this row.
  if (a < d) AddRight(w, y, a, d, bits);
  if (e < c) AddLeft(w, y, e, c, bits);
}

// Handles the strip that a very thick stroke pushes across the vertical axis. The outline stores
// it with negative numbers: rightX -3 and rightWidth -3 give the right half -3 up to 0 and the
// left half 0 up to 3.
void InnerPart(const BandWalk& w, int64_t y, const ArcOutlineRow& row, unsigned bits) {
  const BandValues& v = *w.v;
  const Band& b = *w.b;
  if (InRows(y, b.outerLo, b.outerHi)) {
    RowRule(w, y, 0, -static_cast<int64_t>(row.rightWidth), row.rightX, -static_cast<int64_t>(row.rightX), bits);
    return;
  }
  if (v.circle) return;
  double Y = y + v.fromIntY;
  double X = InnerCurveX(v, b, Y);
  if (Y == 0 && X == row.rightX - v.fromIntX) return;
  double X2 = X;
  if (b.startLine.ValidAt(Y)) {
    double L = b.startLine.At(Y);
    if (row.rightX - v.fromIntX <= L && L <= X) X2 = L;
  }
  int64_t k = CeilToInt(v.fromIntX - X);
  if (k < -static_cast<int64_t>(row.rightWidth)) AddLeft(w, y, k, -static_cast<int64_t>(row.rightWidth), bits);
  int64_t k2 = CeilToInt(v.fromIntX + X2);
  if (row.rightX < k2) AddRight(w, y, row.rightX, k2, bits);
  // Zero widths make the outline edges cancel out, so this adds pixels only where a cut moves one
  // of the edges.
  RowRule(w, y, CeilToInt(v.fromIntX - X), 0, CeilToInt(v.fromIntX + X), 0, bits);
}

// The outline stores such a row as one span, which is split at the axis so that each half can go
// to its own quadrant. leftX -6 with width 13 becomes -6 up to 0 and 0 up to 7. A nonzero sum in
// the right pair marks an additional inner part.
void SingleSpanRow(const BandWalk& w, int64_t y, const ArcOutlineRow& row, unsigned bits) {
  RowRule(w, y, row.leftX, -static_cast<int64_t>(row.leftX), 0, static_cast<int64_t>(row.leftWidth) + row.leftX, bits);
  if (static_cast<int64_t>(row.rightX) + row.rightWidth != 0) InnerPart(w, y, row, bits);
}

void MiddleRow(const BandWalk& w, int64_t y, const ArcOutlineRow& row, unsigned bits) {
  const BandValues& v = *w.v;
  const Band& b = *w.b;
  int64_t lx = row.leftX, lw = row.leftWidth, rx = row.rightX, rw = row.rightWidth;
  bool inner = false;
  if (rw < 1) {
    lw = -row.leftX;
    rx = 0;
    rw = static_cast<int64_t>(row.leftWidth) + row.leftX;
    inner = static_cast<int64_t>(row.rightX) + row.rightWidth != 0;
  }
  // The end cut meets the axis right of the centre, so the inner edge may not pass it. The outer
  // edges stay put, which is why rw is recomputed before rx changes.
  if (InRows(0, b.innerLo, b.innerHi) && b.endLine.ValidAt(0) && b.endLine.b > 0) {
    double x = v.w - v.r < b.endLine.b ? v.w - v.r : b.endLine.b;
    lw = CeilToInt(v.fromIntX - x) - lx;
    rw = rx + rw - CeilToInt(v.fromIntX + x);
    rx = CeilToInt(v.fromIntX + x);
  }
  RowRule(w, y, lx, lw, rx, rw, bits);
  if (inner) InnerPart(w, y, row, bits);
}

// Rows below the last one the outline holds, where only the far side of the inner curve and the
// cuts still bound the band.
void TailRow(const BandWalk& w, int64_t y) {
  const BandValues& v = *w.v;
  const Band& b = *w.b;
  double Y = y + v.fromIntY;
  double x = v.circle ? -SafeSqrt((v.w - v.r) * (v.w - v.r) - Y * Y) : InnerCurveX(v, b, Y);
  if (b.startLine.ValidAt(Y) && b.startLine.At(Y) < x) x = b.startLine.At(Y);
  if (b.endLine.ValidAt(Y) && b.endLine.At(Y) < x) x = b.endLine.At(Y);
  RowRule(w, y, CeilToInt(v.fromIntX - x), 0, CeilToInt(v.fromIntX + x), 0, w.bits);
}

// The rows of one band, from the outline's top row down to the band's lowest row. Only rows that can
// land inside the target's box are computed, so that a huge ellipse costs what shows of it.
void miArcQuadrantSpans(const ArcDrawTarget& target, const BandValues& v, int a0, int a1, unsigned bits,
                        const ArcOutline& o, int64_t n) {
  Band b = MakeBand(v, a0, a1);
  BandWalk w = {&target, &v, &b, bits};
  int topRows = o.top ? 1 : 0;
  // The outline's tip is a single pixel one row above n. Only the band that reaches 90 degrees in
  // the upper right quadrant adds it.
  if (o.top && o.rowCount > 0 && a1 == kQuadrant && (bits & 1)) miAddArcSpan(target, v.yorgu - n - 1, v.xorg, v.xorg + 1);
  // With n 12, four single rows and six double rows, y 12 to 9 have one span and 8 to 3 have two.
  // Row 2 is the middle row if the outline has one, and the rows below it go to TailRow.
  int64_t singlesEnd = n - o.singleCount, twosEnd = singlesEnd - o.twoCount;
  bool middle = o.bottom && topRows + o.singleCount + o.twoCount < o.rowCount;
  auto rowAt = [&](int64_t y) -> const ArcOutlineRow* {
    int64_t i = topRows + (n - y);
    return i >= 0 && i < o.rowCount ? &o.rows[i] : nullptr;
  };
  auto process = [&](int64_t y) {
    if (y > n) return;
    if (o.centrePixel && y == singlesEnd) RowRule(w, y, 0, 0, 0, 1, bits & 0xC);
    if (y > singlesEnd) {
      if (const ArcOutlineRow* r = rowAt(y)) SingleSpanRow(w, y, *r, bits);
    } else if (y > twosEnd) {
      if (const ArcOutlineRow* r = rowAt(y)) RowRule(w, y, r->leftX, r->leftWidth, r->rightX, r->rightWidth, bits);
    } else if (middle && y == twosEnd) {
      if (const ArcOutlineRow* r = rowAt(y)) MiddleRow(w, y, *r, y == b.miny ? bits & 0xC : bits);
    } else {
      TailRow(w, y);
    }
  };
  // Rows y reach the target at yorgu - y (upper quadrants) and yorgl + y (lower quadrants).
  int64_t upperHi = v.yorgu - target.clipY1, upperLo = v.yorgu - (static_cast<int64_t>(target.clipY2) - 1);
  int64_t lowerHi = static_cast<int64_t>(target.clipY2) - 1 - v.yorgl, lowerLo = target.clipY1 - v.yorgl;
  // A half without requested quadrants gets an empty range, so it cannot widen the joined range
  // below.
  if (!(bits & 3)) upperLo = upperHi + 1;
  if (!(bits & 12)) lowerLo = lowerHi + 1;
  int64_t ranges[2][2] = {{upperLo, upperHi}, {lowerLo, lowerHi}};
  // Ranges that overlap or adjoin are walked as one, so that no row is computed twice; the second
  // is then made empty.
  if (upperLo <= upperHi && lowerLo <= lowerHi && upperLo <= lowerHi + 1 && lowerLo <= upperHi + 1) {
    ranges[0][0] = upperLo < lowerLo ? upperLo : lowerLo;
    ranges[0][1] = upperHi > lowerHi ? upperHi : lowerHi;
    ranges[1][0] = 1;
    ranges[1][1] = 0;
  }
  int64_t top = b.maxy < n ? b.maxy : n;
  for (auto& r : ranges) {
    int64_t hi = r[1] < top ? r[1] : top, lo = r[0] > b.miny ? r[0] : b.miny;
    for (int64_t y = hi; y >= lo; --y) process(y);
  }
}

// ---- Pieces

struct AngleRange {
  int lo, hi;
  unsigned bits;
};

// Brings an angle into 0 up to but excluding a full circle. The remainder keeps the sign in C++,
// hence the correction: -64 becomes 22976.
int NormalizeStart(int s) {
  s %= kFullCircle;
  return s < 0 ? s + kFullCircle : s;
}

// Unlike a start, an end of 0 becomes 23040 and 23040 stays as it is, so a piece ending at the
// right-hand axis keeps a nonempty range.
int NormalizeEnd(int e) {
  if (e <= 0) return kFullCircle - ((-e) % kFullCircle);
  if (e > kFullCircle) return ((e - 1) % kFullCircle) + 1;
  return e;
}

// The parts of [lo, hi] (0 <= lo < hi <= 23040) in each quadrant, seen in the first quadrant.
void SplitIntoQuadrants(int lo, int hi, AngleRange* parts, int* n) {
  for (int q = 0; q < 4; ++q) {
    int qlo = q * kQuadrant, qhi = qlo + kQuadrant;
    int a = lo > qlo ? lo : qlo, b = hi < qhi ? hi : qhi;
    if (a >= b) continue;
    AngleRange r;
    // The second and fourth quadrants are mirror images, so their bounds swap: 6400 to 7680
    // becomes 3840 to 5120. The third is only turned by half a circle.
    switch (q) {
      case 0: r = {a, b, 1u}; break;
      case 1: r = {kHalfCircle - b, kHalfCircle - a, 2u}; break;
      case 2: r = {a - kHalfCircle, b - kHalfCircle, 4u}; break;
      default: r = {kFullCircle - b, kFullCircle - a, 8u}; break;
    }
    bool merged = false;
    // Equal ranges share one entry, so a full circle is computed as a single band with all four
    // bits set.
    for (int i = 0; i < *n; ++i) {
      if (parts[i].lo == r.lo && parts[i].hi == r.hi) {
        parts[i].bits |= r.bits;
        merged = true;
      }
    }
    if (!merged) parts[(*n)++] = r;
  }
}

// The end of a piece at any angle, relative to the ellipse centre in screen orientation.
void FillArcEnd(const BandValues& v, int angle, ArcEnd* end) {
  if (!end) return;
  int a = NormalizeStart(angle);
  int q = a / kQuadrant;
  int f = q == 0 ? a : q == 1 ? kHalfCircle - a : q == 2 ? a - kHalfCircle : kFullCircle - a;
  BandEnd e = EndAt(v, f);
  // Screen y grows downwards, so the upper quadrants get a negative y: at 90 degrees the end lies
  // at (0, -h).
  double sx = (q == 1 || q == 2) ? -1 : 1, sy = (q == 0 || q == 1) ? -1 : 1;
  end->x = sx * e.x;
  end->y = sy * e.y;
  end->xa = sx * e.ix;
  end->ya = sy * e.iy;
  end->xb = sx * e.ox;
  end->yb = sy * e.oy;
}

int ClampExtent(int extent) { return extent > kFullCircle ? kFullCircle : extent < -kFullCircle ? -kFullCircle : extent; }

double DegenerateCoordinate(double radius, int angle, bool cosine) {
  double deg = angle / 64.0;
  return radius * (cosine ? miDegCos(deg) : -miDegSin(deg));
}

// An arc of width or height 0 is a segment: the rectangle over the part of it the angles reach.
void miDrawDegenerateArc(const ArcDrawTarget& target, const WireArc& arc, int lineWidth, ArcEnd* start,
                         ArcEnd* end) {
  double r = lineWidth / 2.0, w = arc.width / 2.0, h = arc.height / 2.0;
  double cx = arc.x + w, cy = arc.y + h;
  int extent = ClampExtent(arc.angle2);
  int a = arc.angle1, b = arc.angle1 + extent;
  if (b < a) {
    int t = a;
    a = b;
    b = t;
  }
  bool vertical = arc.width == 0;
  double lo = 1e300, hi = -1e300;
  auto take = [&](int angle) {
    double c = vertical ? DegenerateCoordinate(h, angle, false) : DegenerateCoordinate(w, angle, true);
    lo = c < lo ? c : lo;
    hi = c > hi ? c : hi;
  };
  take(a);
  take(b);
  // Sine and cosine can peak inside the range only at multiples of 90 degrees. The division rounds
  // down for negative angles too: a = -100 starts at 0, and a = 5760 at 11520, since a itself has
  // been taken already.
  int firstQuadrant = (a >= 0 ? a / kQuadrant : -((-a + kQuadrant - 1) / kQuadrant)) + 1;
  for (int q = firstQuadrant * kQuadrant; q < b; q += kQuadrant) take(q);
  auto fill = [&](ArcEnd* e, int angle) {
    if (!e) return;
    e->x = vertical ? 0 : DegenerateCoordinate(w, angle, true);
    e->y = vertical ? DegenerateCoordinate(h, angle, false) : 0;
    e->xa = vertical ? e->x - r : e->x;
    e->ya = vertical ? e->y : e->y - r;
    e->xb = vertical ? e->x + r : e->x;
    e->yb = vertical ? e->y : e->y + r;
  };
  // The ends use the angles as given, not the swapped pair, so that start and end keep their
  // meaning for an arc drawn clockwise.
  fill(start, arc.angle1);
  fill(end, arc.angle1 + extent);
  double x1 = vertical ? cx - r : cx + lo, x2 = vertical ? cx + r : cx + hi;
  double y1 = vertical ? cy + lo : cy - r, y2 = vertical ? cy + hi : cy + r;
  int64_t rx1 = CeilToInt(x1), rx2 = CeilToInt(x2);
  int64_t ry1 = CeilToInt(y1), ry2 = CeilToInt(y2);
  if (ry1 < target.clipY1) ry1 = target.clipY1;
  if (ry2 > target.clipY2) ry2 = target.clipY2;
  for (int64_t y = ry1; y < ry2; ++y) miAddArcSpan(target, y, rx1, rx2);
}

}  // namespace

// Clips the span to the target's box, which also makes the x values fit the stored type, and
// inserts it in row order. If memory runs out the span is dropped silently.
void miAddArcSpan(const ArcDrawTarget& target, int64_t row, int64_t x1, int64_t x2) {
  if (row < target.clipY1 || row >= target.clipY2) return;
  if (x1 < target.clipX1) x1 = target.clipX1;
  if (x2 > target.clipX2) x2 = target.clipX2;
  if (x1 >= x2) return;
  ArcSpan** link = RowHead(row);
  if (!link) return;
  while (*link && (*link)->x2 < x1) link = &(*link)->next;
  ArcSpan* s = *link;
  if (s && s->x1 <= x2) {
    if (x1 < s->x1) s->x1 = static_cast<int32_t>(x1);
    if (x2 > s->x2) s->x2 = static_cast<int32_t>(x2);
    // A widened span may now reach its followers. Adding 5 to 8 to a row with 2 to 5 and 8 to 10
    // first gives 2 to 8, then swallows the last one to give 2 to 10.
    while (s->next && s->next->x1 <= s->x2) {
      ArcSpan* gone = s->next;
      if (gone->x2 > s->x2) s->x2 = gone->x2;
      s->next = gone->next;
      FreeSpan(gone);
      --Table.spanCount;
    }
    return;
  }
  ArcSpan* fresh = NewSpan();
  if (!fresh) return;
  fresh->x1 = static_cast<int32_t>(x1);
  fresh->x2 = static_cast<int32_t>(x2);
  fresh->next = s;
  *link = fresh;
  ++Table.spanCount;
}

void miDiscardArcSpans() { ResetTable(); }

void miFlushArcSpans(const ArcDrawTarget& target) {
  int64_t n = Table.spanCount;
  if (n <= 0 || !Table.rows) {
    ResetTable();
    return;
  }
  // The span count is 64 bits wide while the allocator takes 32, so the sizes are checked before
  // they are narrowed.
  uint64_t pointBytes = static_cast<uint64_t>(n) * sizeof(WirePoint), widthBytes = static_cast<uint64_t>(n) * 4;
  auto* starts = pointBytes <= 0x7FFFFFFF ? static_cast<WirePoint*>(Xalloc(static_cast<uint32_t>(pointBytes))) : nullptr;
  auto* widths = widthBytes <= 0x7FFFFFFF ? static_cast<uint32_t*>(Xalloc(static_cast<uint32_t>(widthBytes))) : nullptr;
  if (starts && widths) {
    int count = 0;
    for (int64_t i = Table.lowestUsed; i <= Table.highestUsed; ++i) {
      for (ArcSpan* s = Table.rows[i]; s && count < n; s = s->next)
        AddClippedSpan(starts, widths, &count, static_cast<int64_t>(s->x1) + target.dx,
                       Table.firstRow + i + target.dy, static_cast<int64_t>(s->x2) - s->x1);
    }
    // Spans leave in rising row order and from left to right, moved by the target's offset from
    // table to drawable coordinates.
    if (count) target.gc->ops->FillSpans(target.drawable, target.gc, count, starts, widths, 1);
  }
  Xdealloc(starts);
  Xdealloc(widths);
  // The table is emptied even when nothing could be painted, so these spans cannot turn up in the
  // next drawing.
  ResetTable();
}

void miDrawArcPiece(const ArcDrawTarget& target, const WireArc& arc, int lineWidth, ArcEnd* start, ArcEnd* end) {
  if (lineWidth == 0) lineWidth = 1;
  if (arc.width == 0 || arc.height == 0) {
    miDrawDegenerateArc(target, arc, lineWidth, start, end);
    return;
  }
  BandValues v = MakeBandValues(arc, lineWidth);
  int extent = ClampExtent(arc.angle2);
  // The ends are filled before the early returns below, so a caller still gets them for an arc of
  // zero extent or one without an outline.
  FillArcEnd(v, arc.angle1, start);
  FillArcEnd(v, arc.angle1 + extent, end);
  if (extent == 0) return;
  int s = arc.angle1, e = arc.angle1 + extent;
  if (extent < 0) {
    int t = s;
    s = e;
    e = t;
  }
  s = NormalizeStart(s);
  e = NormalizeEnd(e);
  // A zero extent has returned already, so equal ends can only mean a full turn, as with start
  // 1000 and end 24040.
  if (s == e) {
    s = 0;
    e = kFullCircle;
  }
  // At most two calls with four quadrants each, so eight entries are enough.
  AngleRange parts[8];
  int n = 0;
  if (e > s) {
    SplitIntoQuadrants(s, e, parts, &n);
  } else {
    // A piece that passes angle 0 is cut there: 20000 to 1000 becomes 20000 to 23040 and 0 to
    // 1000.
    SplitIntoQuadrants(s, kFullCircle, parts, &n);
    SplitIntoQuadrants(0, e, parts, &n);
  }
  bool mustFree = false;
  ArcOutline* outline = miCachedEllipseSpans(lineWidth, arc, &mustFree);
  if (!outline) return;
  int64_t rows = arc.height / 2 + (lineWidth - 1) / 2;
  for (int i = 0; i < n; ++i) miArcQuadrantSpans(target, v, parts[i].lo, parts[i].hi, parts[i].bits, *outline, rows);
  if (mustFree) miFreeArcOutline(outline);
}

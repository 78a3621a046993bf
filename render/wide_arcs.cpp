// Wide and dashed arcs: arcs cut into pieces by the dash list, chains of arcs that meet found and joined,
// free ends capped. Raster operations for which a pixel drawn twice differs from one drawn once go
// through a one-bit scratch pixmap, pushed through the GC once per chain.
#include "os_platform.h"
#include "wide_arcs.h"

#include <cmath>
#include <cstring>
#include <initializer_list>

#include "dashes.h"
#include "draw_support.h"
#include "exposures.h"
#include "filled_arcs.h"
#include "heap.h"
#include "polygon_fill.h"
#include "screen.h"

namespace {

enum : int { kLineSolid = 0, kLineOnOffDash = 1, kLineDoubleDash = 2 };
enum : int { kCapNotLast = 0, kCapButt = 1, kCapRound = 2, kCapProjecting = 3 };
enum : int { kJoinMiter = 0, kJoinRound = 1, kJoinBevel = 2 };
enum : int { kFillTiledStyle = 1, kFillOpaqueStippledStyle = 3 };

constexpr double kPi = 3.14159265358979323846;
constexpr double kJoinEpsilon = 1e-6;
constexpr int kListGrowth = 20;
constexpr int kRoundPoints = 512;
// The smallest miter angle drawn as a miter; flatter corners are bevelled.
constexpr double kMiterLimitDegrees = 169.0;

bool DashListUsable(const uint8_t* dashes, uint32_t n) {
  if (!dashes || n == 0) return false;
  for (uint32_t i = 0; i < n; ++i)
    if (!dashes[i]) return false;
  return true;
}

int ClampExtent(int extent) { return extent > kFullCircle ? kFullCircle : extent < -kFullCircle ? -kFullCircle : extent; }

int NormalizeAngle(int64_t a) {
  a %= kFullCircle;
  return static_cast<int>(a < 0 ? a + kFullCircle : a);
}

// Lists grow by half their size at a time: a fixed step made the copies cost the square of the pieces.
template <typename T>
bool Grow(T** items, int* capacity, int count) {
  if (count < *capacity) return true;
  int64_t step = *capacity / 2 > kListGrowth ? *capacity / 2 : kListGrowth;
  uint64_t bytes = static_cast<uint64_t>(*capacity + step) * sizeof(T);
  if (bytes > 0x7FFFFFFF) return false;
  T* grown = static_cast<T*>(Xrealloc(*items, static_cast<uint32_t>(bytes)));
  if (!grown) return false;
  *items = grown;
  *capacity += static_cast<int>(step);
  return true;
}

// ---- Geometry of the ends

struct Vec {
  double x, y;
};

Vec Sub(Vec a, Vec b) { return {a.x - b.x, a.y - b.y}; }
double Cross(Vec a, Vec b) { return a.x * b.y - a.y * b.x; }
double Dot(Vec a, Vec b) { return a.x * b.x + a.y * b.y; }
double Length(Vec a) { return std::sqrt(a.x * a.x + a.y * a.y); }

Vec Centre(const WireArc& arc) { return {arc.x + arc.width / 2.0, arc.y + arc.height / 2.0}; }

Vec EllipsePoint(const WireArc& arc, double degrees) {
  Vec c = Centre(arc);
  return {c.x + arc.width / 2.0 * miDegCos(degrees), c.y - arc.height / 2.0 * miDegSin(degrees)};
}

int PieceEndAngle(const WireArc& arc, int end) { return end == 0 ? arc.angle1 : arc.angle1 + ClampExtent(arc.angle2); }

// The unit vector from a piece's end into the piece.
Vec IntoPiece(const WireArc& arc, int end) {
  int extent = ClampExtent(arc.angle2);
  double sign = extent < 0 ? -1 : 1;
  double a = PieceEndAngle(arc, end) / 64.0;
  double step = 0.01 * (end == 0 ? sign : -sign);
  Vec p = EllipsePoint(arc, a), q = EllipsePoint(arc, a + step);
  Vec d = Sub(q, p);
  double l = Length(d);
  if (l == 0) return {0, 0};
  return {d.x / l, d.y / l};
}

struct EndCorners {
  Vec point, a, b;
};

EndCorners AbsoluteEnd(const ArcPiece& piece, int end) {
  const ArcEnd& e = end == 0 ? piece.start : piece.end;
  Vec c = Centre(piece.arc);
  return {{c.x + e.x, c.y + e.y}, {c.x + e.xa, c.y + e.ya}, {c.x + e.xb, c.y + e.yb}};
}

bool FitsCoordinates(const DoublePoint* points, int n, int dx, int dy) {
  for (int i = 0; i < n; ++i) {
    double x = points[i].x + dx, y = points[i].y + dy;
    if (!(x >= -32768 && x <= 32767 && y >= -32768 && y <= 32767)) return false;
  }
  return true;
}

// Cuts a convex polygon to one side of an axis line (keep: coordinate * sign >= limit * sign).
int ClipSide(const DoublePoint* in, int n, DoublePoint* out, bool vertical, double limit, double sign) {
  int m = 0;
  for (int i = 0; i < n; ++i) {
    const DoublePoint& a = in[i];
    const DoublePoint& b = in[(i + 1) % n];
    double ca = vertical ? a.x : a.y, cb = vertical ? b.x : b.y;
    bool ina = ca * sign >= limit * sign, inb = cb * sign >= limit * sign;
    if (ina) out[m++] = a;
    if (ina != inb) {
      double t = (limit - ca) / (cb - ca);
      out[m++] = {a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t};
    }
  }
  return m;
}

// Joins and caps are cut to the target's box (a pixel wider) first: what lies outside cannot show, and
// the filler then never meets coordinates beyond the 16-bit range.
void FillPolygon(const ArcDrawTarget& target, const DoublePoint* points, int n) {
  if (n < 3 || n > kRoundPoints + 1) return;
  DoublePoint a[kRoundPoints + 8], b[kRoundPoints + 8];
  for (int i = 0; i < n; ++i) a[i] = points[i];
  n = ClipSide(a, n, b, true, target.clipX1 - 1.0, 1);
  n = ClipSide(b, n, a, true, target.clipX2 + 1.0, -1);
  n = ClipSide(a, n, b, false, target.clipY1 - 1.0, 1);
  n = ClipSide(b, n, a, false, target.clipY2 + 1.0, -1);
  if (n < 3 || !FitsCoordinates(a, n, target.polygonDx, target.polygonDy)) return;
  miFillDoublePolygon(target.drawable, target.gc, n, a, target.polygonDx, target.polygonDy, 0, 0);
}

// Points of the circle of radius r round centre from angle a0 sweeping by sweep (radians, screen
// orientation), both ends included; at most capacity points.
int CirclePoints(Vec centre, double r, double a0, double sweep, DoublePoint* out, int capacity) {
  double radius = r < 1 ? 1 : r;
  double stepDegrees = miDegAsin(1 / radius);
  double sweepDegrees = std::fabs(sweep) * 180 / kPi;
  double steps = stepDegrees > 0 ? sweepDegrees / stepDegrees : 0;
  int n = steps < capacity - 2 ? static_cast<int>(steps) : capacity - 2;
  if (n < 0) n = 0;
  int count = 0;
  for (int i = 0; i <= n + 1; ++i) {
    double a = a0 + sweep * i / (n + 1);
    out[count++] = {centre.x + r * std::cos(a), centre.y + r * std::sin(a)};
  }
  return count;
}

double AngleOf(Vec v) { return std::atan2(v.y, v.x); }

// The sweep from direction u to direction v that passes through direction through.
double SweepThrough(Vec u, Vec v, Vec through) {
  double a = AngleOf(u), b = AngleOf(v), t = AngleOf(through);
  double ccw = std::fmod(b - a + 4 * kPi, 2 * kPi);
  double toT = std::fmod(t - a + 4 * kPi, 2 * kPi);
  return toT <= ccw ? ccw : ccw - 2 * kPi;
}

// ---- Dash walk

struct DashState {
  int index;
  double remaining;
  int phase;
};

struct PieceRef {
  int list, piece;
};

struct SplitWalk {
  const ArcDrawTarget* visible;
  double reach;
  const WireArc* arcs;
  int count;
  GCRecord* gc;
  ArcPieceList* lists;
  int style;
  bool failed;
  DashState dash, initialDash;
  // The piece drawn last in the walk and whether the dash list ended it.
  bool haveLast;
  PieceRef last;
  bool lastEndedByDash;
  bool lastDrawn;
  // The longest dash, and whether every dash of the current arc is shorter than one angle unit anywhere on it.
  int longestDash;
  bool dashesWithinOneUnit;
};

bool AddPiece(SplitWalk* w, int list, const WireArc& arc, PieceRef* ref) {
  ArcPieceList& l = w->lists[list];
  if (!Grow(&l.pieces, &l.pieceCapacity, l.pieceCount)) return false;
  ArcPiece& p = l.pieces[l.pieceCount];
  std::memset(&p, 0, sizeof p);
  p.arc = arc;
  *ref = {list, l.pieceCount++};
  return true;
}

bool AddCap(SplitWalk* w, PieceRef ref, int end) {
  ArcPieceList& l = w->lists[ref.list];
  if (!Grow(&l.caps, &l.capCapacity, l.capCount)) return false;
  l.caps[l.capCount++] = {ref.piece, end};
  return true;
}

bool AddJoin(SplitWalk* w, PieceRef first, PieceRef second) {
  ArcPieceList& l = w->lists[first.list];
  if (!Grow(&l.joins, &l.joinCapacity, l.joinCount)) return false;
  l.joins[l.joinCount++] = {first.piece, first.list, second.piece, second.list, 1, 0};
  return true;
}

void MarkRender(ArcPieceList* lists, int listCount, const int* firstOfChain) {
  for (int i = 0; i < listCount; ++i) {
    ArcPieceList& l = lists[i];
    if (l.pieceCount > firstOfChain[i]) {
      ArcPiece& p = l.pieces[l.pieceCount - 1];
      p.render = true;
      p.capLimit = l.capCount;
      p.joinLimit = l.joinCount;
    }
  }
}

struct ArcPoints {
  double sx, sy, ex, ey;
  bool full;
};

ArcPoints EndPointsOf(const WireArc& arc) {
  ArcPoints p;
  int extent = ClampExtent(arc.angle2);
  double a1 = arc.angle1 / 64.0, a2 = (arc.angle1 + extent) / 64.0;
  p.sx = (miDegCos(a1) + 1) * arc.width / 2 + arc.x;
  p.sy = (1 - miDegSin(a1)) * arc.height / 2 + arc.y;
  p.ex = (miDegCos(a2) + 1) * arc.width / 2 + arc.x;
  p.ey = (1 - miDegSin(a2)) * arc.height / 2 + arc.y;
  p.full = extent == kFullCircle || extent == -kFullCircle;
  return p;
}

// Whether anything a piece draws (its band, caps of every style) can land within reach of the box: the
// box round the elliptic arc, its ends and the axis points it passes, widened by the reach.
bool PieceCanReach(const WireArc& piece, const ArcDrawTarget& box, double reach) {
  int extent = ClampExtent(piece.angle2);
  int from = extent < 0 ? piece.angle1 + extent : piece.angle1, to = from + (extent < 0 ? -extent : extent);
  Vec a = EllipsePoint(piece, from / 64.0), b = EllipsePoint(piece, to / 64.0);
  double x1 = std::fmin(a.x, b.x), x2 = std::fmax(a.x, b.x), y1 = std::fmin(a.y, b.y), y2 = std::fmax(a.y, b.y);
  for (int axis = (from / kQuadrant - 1) * kQuadrant; axis <= to; axis += kQuadrant) {
    if (axis < from) continue;
    Vec p = EllipsePoint(piece, axis / 64.0);
    x1 = std::fmin(x1, p.x);
    x2 = std::fmax(x2, p.x);
    y1 = std::fmin(y1, p.y);
    y2 = std::fmax(y2, p.y);
  }
  return x2 + reach >= box.clipX1 && x1 - reach <= box.clipX2 && y2 + reach >= box.clipY1 && y1 - reach <= box.clipY2;
}

// Whether the box, widened by the reach, lies wholly inside the ellipse, where no part of the arc comes.
bool BoxInsideEllipse(const WireArc& arc, const ArcDrawTarget& box, double reach) {
  double a = arc.width / 2.0, b = arc.height / 2.0;
  if (a < 1 || b < 1) return false;
  Vec c = Centre(arc);
  for (double x : {box.clipX1 - reach, box.clipX2 + reach})
    for (double y : {box.clipY1 - reach, box.clipY2 + reach}) {
      double u = (x - c.x) / a, v = (y - c.y) / b;
      if (!(u * u + v * v < 0.999)) return false;
    }
  return true;
}

// Emits one piece of the walk, with the join to the piece before it or the caps its ends need. Pieces in
// the middle of an arc that cannot reach the visible box are walked but not kept: a huge dashed arc holds
// only what can show, whatever the number of its dashes. The first and last pieces of each arc are kept
// for the joins, whose miters may reach far.
bool EmitPiece(SplitWalk* w, const WireArc& piece, bool atArcStart, bool chainStart, bool atArcEnd, bool chainEnd,
               bool closedChain, bool endedByDash, PieceRef* firstOfChain, bool* firstAtChainStart) {
  int phase = w->dash.phase;
  bool drawn = (w->style != kLineOnOffDash || phase == 0) &&
               (!w->visible || atArcStart || atArcEnd || PieceCanReach(piece, *w->visible, w->reach));
  int list = w->style == kLineDoubleDash ? phase : 0;
  bool onOff = w->style == kLineOnOffDash;
  PieceRef ref = {list, -1};
  if (drawn && !AddPiece(w, list, piece, &ref)) return false;
  if (drawn) {
    if (atArcStart && !chainStart) {
      bool continues = w->haveLast && w->lastDrawn && !w->lastEndedByDash && w->last.list == list;
      if (continues) {
        if (!AddJoin(w, w->last, ref)) return false;
      } else if (onOff && !AddCap(w, ref, 0)) {
        return false;
      }
    } else if (atArcStart && chainStart) {
      if (closedChain) {
        firstOfChain->list = list;
        firstOfChain->piece = ref.piece;
        *firstAtChainStart = true;
      } else if (!AddCap(w, ref, 0)) {
        return false;
      }
    } else if (onOff && !AddCap(w, ref, 0)) {
      return false;
    }
    bool freeEnd = atArcEnd && chainEnd && !closedChain;
    if ((endedByDash && onOff) || freeEnd) {
      if (!AddCap(w, ref, 1)) return false;
    }
  }
  w->haveLast = true;
  w->last = ref;
  w->lastDrawn = drawn;
  w->lastEndedByDash = endedByDash;
  return true;
}

int64_t FloorDiv(int64_t a, int64_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

// How far (Chebyshev) a point lies outside the visible box widened by the walk's reach.
double DistanceOutside(const SplitWalk* w, Vec p) {
  const ArcDrawTarget& b = *w->visible;
  double dx = std::fmax(std::fmax(b.clipX1 - w->reach - p.x, p.x - b.clipX2 - w->reach), 0.0);
  double dy = std::fmax(std::fmax(b.clipY1 - w->reach - p.y, p.y - b.clipY2 - w->reach), 0.0);
  return std::fmax(dx, dy);
}

void AdvanceDash(SplitWalk* w);

// The angle units every dash of one round of the dash list (from the current dash on) takes within the degree
// that starts at unit 64 * segment, or 0 where that cannot be told for sure. The length map is a straight line
// within a degree, so every dash there takes the same number of units: the walk truncates the cut, which
// rounds up in mirrored quadrants. Dash lengths close to a whole number of units, where rounding might
// differ, and long dash lists are left to stepping.
int64_t RoundUnits(const SplitWalk* w, const ArcLengthMap& map, int64_t segment) {
  int64_t quadrant = FloorDiv(segment, 90), degree = segment - 90 * quadrant;
  bool mirrored = (quadrant & 1) != 0;
  if (mirrored) degree = 89 - degree;
  double slope = (map.length[degree + 1] - map.length[degree]) / 64;
  if (!(slope > 1e-9)) return 0;
  int n = static_cast<int>(w->gc->numInDashList);
  int round = n % 2 ? 2 * n : n;
  // A long dash list is stepped: counting its round in every degree would cost more than it saves.
  if (round > 64) return 0;
  int64_t units = 0;
  for (int k = 0; k < round; ++k) {
    double t = w->gc->dash[(w->dash.index + k) % n] / slope;
    if (!(t < 1e6) || t - std::floor(t) < 1e-4 || std::ceil(t) - t < 1e-4) return 0;
    int64_t step = static_cast<int64_t>(mirrored ? std::ceil(t) : std::floor(t));
    units += step < 1 ? 1 : step;
  }
  return units;
}

// Called where a dash that could not be seen has just ended at cur: passes over the dashes that cannot be
// seen either, landing where stepping dash by dash would land, and answers the new position. No point of the
// ellipse moves faster than its larger radius per radian, which bounds how far the arc runs unseen from
// here; within that stretch whole rounds of the dash list are counted at once inside each degree, and the
// dashes that cross from one degree into the next are stepped.
int SkipUnseenDashes(SplitWalk* w, const WireArc& arc, const ArcLengthMap& map, int cur, int to, bool backwards) {
  double radius = std::fmax(arc.width, arc.height) / 2.0;
  if (!(radius > 0)) return cur;
  double reachUnits = DistanceOutside(w, EllipsePoint(arc, cur / 64.0)) / (radius * kPi / 11520);
  if (reachUnits < 8) return cur;
  int64_t c = backwards ? kFullCircle - cur : cur, end = backwards ? kFullCircle - to : to;
  int64_t horizon = c + static_cast<int64_t>(std::fmin(reachUnits, 4.0 * kFullCircle)) - 2;
  if (horizon > end - 1) horizon = end - 1;
  // Past eight quadrants the length map's inverse answers a fixed far angle: leave that to stepping.
  const int64_t lastSure = 8 * kQuadrant - 64;
  if (horizon > lastSure) horizon = lastSure;
  if (c < -lastSure) return cur;
  if (w->dashesWithinOneUnit && horizon > c) {
    // Every cut falls short of the next unit and is moved on to it: each dash takes exactly one unit.
    int n = static_cast<int>(w->gc->numInDashList);
    int64_t dashes = horizon - c;
    w->dash.index = static_cast<int>((w->dash.index + dashes) % n);
    w->dash.remaining = w->gc->dash[w->dash.index];
    w->dash.phase ^= static_cast<int>(dashes & 1);
    c = horizon;
  }
  while (c < horizon) {
    int64_t segment = FloorDiv(c, 64);
    int64_t units = RoundUnits(w, map, segment);
    int64_t limit = 64 * (segment + 1) - 1;
    if (limit > horizon) limit = horizon;
    if (units > 0 && (limit - c) / units > 0) c += (limit - c) / units * units;
    // Step the dashes up to and across the degree's end.
    int64_t next = 64 * (segment + 1);
    bool stepped = false;
    while (c < next) {
      int at = static_cast<int>(backwards ? kFullCircle - c : c);
      double remaining = w->dash.remaining;
      int cut = miArcDashStep(at, to, map, &remaining, backwards);
      if (cut == at) cut += backwards ? -1 : 1;
      int64_t forward = backwards ? kFullCircle - cut : cut;
      if (forward > horizon || remaining > 0) break;
      c = forward;
      AdvanceDash(w);
      stepped = true;
    }
    if (!stepped && c < next) break;
  }
  // The dash before the current one ended last, unseen, as stepping would leave it.
  w->last = {w->style == kLineDoubleDash ? w->dash.phase ^ 1 : 0, -1};
  return static_cast<int>(backwards ? kFullCircle - c : c);
}

void AdvanceDash(SplitWalk* w) {
  w->dash.index = (w->dash.index + 1) % static_cast<int>(w->gc->numInDashList);
  w->dash.remaining = w->gc->dash[w->dash.index];
  w->dash.phase ^= 1;
}

bool WalkArc(SplitWalk* w, const WireArc& arc, bool chainStart, bool chainEnd, bool closedChain, PieceRef* firstOfChain,
             bool* firstAtChainStart) {
  int extent = ClampExtent(arc.angle2);
  if (w->style == kLineSolid) {
    WireArc piece = arc;
    piece.angle2 = static_cast<int16_t>(extent);
    return EmitPiece(w, piece, true, chainStart, true, chainEnd, closedChain, false, firstOfChain, firstAtChainStart);
  }
  ArcLengthMap map;
  miComputeArcLengthMap(arc.width, arc.height, &map);
  double shortestUnit = map.length[1] - map.length[0];
  for (int i = 1; i < 90; ++i) shortestUnit = std::fmin(shortestUnit, map.length[i + 1] - map.length[i]);
  w->dashesWithinOneUnit = w->longestDash < 0.9999 * shortestUnit / 64;
  bool backwards = extent < 0;
  int from = arc.angle1, to = arc.angle1 + extent;
  int cur = from;
  bool first = true;
  while (cur != to) {
    int cut = miArcDashStep(cur, to, map, &w->dash.remaining, backwards);
    if (cut == cur) cut += backwards ? -1 : 1;
    if (backwards ? cut < to : cut > to) cut = to;
    WireArc piece = arc;
    piece.angle1 = static_cast<int16_t>(NormalizeAngle(cur));
    piece.angle2 = static_cast<int16_t>(cut - cur);
    bool used = w->dash.remaining <= 0;
    if (!EmitPiece(w, piece, first, chainStart && first, cut == to, chainEnd, closedChain, used, firstOfChain,
                   firstAtChainStart))
      return false;
    if (used) AdvanceDash(w);
    first = false;
    cur = cut;
    if (used && w->visible && !w->lastDrawn && cur != to) cur = SkipUnseenDashes(w, arc, map, cur, to, backwards);
  }
  return true;
}

}  // namespace

// ---- Degree trigonometry

double miDegCos(double degrees) {
  if (degrees == degrees && std::fmod(degrees, 90.0) == 0) {
    double q = std::fmod(degrees / 90.0, 4.0);
    if (q < 0) q += 4;
    return q == 0 ? 1 : q == 2 ? -1 : 0;
  }
  return std::cos(degrees * kPi / 180);
}

double miDegSin(double degrees) {
  if (degrees == degrees && std::fmod(degrees, 90.0) == 0) {
    double q = std::fmod(degrees / 90.0, 4.0);
    if (q < 0) q += 4;
    return q == 1 ? 1 : q == 3 ? -1 : 0;
  }
  return std::sin(degrees * kPi / 180);
}

double miDegAsin(double v) {
  if (v == 0) return 0;
  if (v == 1) return 90;
  if (v == -1) return -90;
  return std::asin(v) * 180 / kPi;
}

double miDegAtan2(double dy, double dx) {
  if (dy == 0) return dx >= 0 ? 0 : 180;
  if (dx == 0) return dy > 0 ? 90 : -90;
  if (std::fabs(dy) == std::fabs(dx)) {
    if (dy > 0) return dx > 0 ? 45 : 135;
    return dx > 0 ? 315 : 225;
  }
  return std::atan2(dy, dx) * 57.29577951308232;
}

// ---- Lengths along an arc

void miComputeArcLengthMap(double width, double height, ArcLengthMap* map) {
  double px = width / 2, py = 0;
  map->length[0] = 0;
  for (int i = 1; i <= 90; ++i) {
    double x = miDegCos(i) * width / 2, y = miDegSin(i) * height / 2;
    map->length[i] = map->length[i - 1] + std::sqrt((x - px) * (x - px) + (y - py) * (y - py));
    px = x;
    py = y;
  }
}

double miArcAngleToLength(int angle, const ArcLengthMap& map) {
  double quarter = map.length[90];
  int64_t a = angle;
  int64_t quadrants = a >= 0 ? a / kQuadrant : -((-a + kQuadrant - 1) / kQuadrant);
  a -= quadrants * kQuadrant;
  bool mirror = (quadrants & 1) != 0;
  double length = quadrants * quarter;
  if (mirror) a = kQuadrant - a;
  int64_t d = a * 90 / kQuadrant, f = a - 64 * d;
  double part = map.length[d];
  if (f > 0 && d < 90) part += (map.length[d + 1] - map.length[d]) * f / 64;
  return length + (mirror ? quarter - part : part);
}

int miArcLengthToAngle(double length, const ArcLengthMap& map) {
  double quarter = map.length[90];
  if (!(quarter > 0) || !(length == length)) return length < 0 ? -2 * kFullCircle : 2 * kFullCircle;
  double k = std::floor(length / quarter);
  // Far beyond any arc: answer well past a whole turn either way.
  if (k > 8) return 2 * kFullCircle;
  if (k < -8) return -2 * kFullCircle;
  int quadrants = static_cast<int>(k);
  double rest = length - quadrants * quarter;
  bool mirror = (quadrants & 1) != 0;
  if (mirror) rest = quarter - rest;
  int lo = 0, hi = 90;
  while (hi - lo > 1) {
    int mid = (lo + hi) / 2;
    if (map.length[mid] <= rest) lo = mid;
    else hi = mid;
  }
  double span = map.length[lo + 1] - map.length[lo];
  double within = span > 0 ? (rest - map.length[lo]) / span * 64 : 0;
  double angle = within + 64.0 * lo;
  if (angle < 0) angle = 0;
  if (angle > kQuadrant) angle = kQuadrant;
  int a = static_cast<int>(angle);
  int base = quadrants * kQuadrant;
  return mirror ? base - a + kQuadrant : base + a;
}

int miArcDashStep(int from, int to, const ArcLengthMap& map, double* remaining, bool backwards) {
  if (backwards) {
    from = kFullCircle - from;
    to = kFullCircle - to;
  }
  if (to < from) to += kFullCircle;
  double startLength = miArcAngleToLength(from, map);
  int cut = miArcLengthToAngle(*remaining + startLength, map);
  if (cut > to) {
    cut = to;
    *remaining = std::trunc(*remaining - (miArcAngleToLength(to, map) - startLength));
    if (*remaining < 0) *remaining = 0;
  } else {
    *remaining = 0;
  }
  return backwards ? kFullCircle - cut : cut;
}

// ---- Pieces, joins and caps

bool miSplitArcs(const WireArc* arcs, int count, GCRecord* gc, ArcPieceList lists[2], const ArcDrawTarget* visible) {
  std::memset(lists, 0, 2 * sizeof(ArcPieceList));
  if (count <= 0) return true;
  uint64_t bytes = static_cast<uint64_t>(count) * (sizeof(ArcPoints) + 1);
  if (bytes > 0x7FFFFFFF) return false;
  auto* points = static_cast<ArcPoints*>(Xalloc(static_cast<uint32_t>(count * sizeof(ArcPoints))));
  auto* joined = static_cast<bool*>(Xalloc(static_cast<uint32_t>(count)));
  if (!points || !joined) {
    Xdealloc(points);
    Xdealloc(joined);
    return false;
  }
  for (int i = 0; i < count; ++i) points[i] = EndPointsOf(arcs[i]);
  bool allJoined = count >= 2;
  for (int i = 0; i < count; ++i) {
    const ArcPoints& a = points[i];
    const ArcPoints& b = points[(i + 1) % count];
    joined[i] = count >= 2 && !a.full && !b.full && std::fabs(a.ex - b.sx) <= kJoinEpsilon &&
                std::fabs(a.ey - b.sy) <= kJoinEpsilon;
    allJoined = allJoined && joined[i];
  }
  int start = 0;
  if (!allJoined) {
    int k = count - 1;
    while (k >= 0 && joined[k]) --k;
    start = k < 0 ? 0 : (k + 1) % count;
  }
  SplitWalk w = {};
  w.visible = visible;
  // Projecting caps reach farthest from the ellipse: half the line width across and along it.
  w.reach = (gc->lineWidth ? gc->lineWidth : 1) * 0.75 + 3;
  w.arcs = arcs;
  w.count = count;
  w.gc = gc;
  w.lists = lists;
  w.style = gc->lineStyle;
  if (w.style != kLineSolid) {
    int index = 0, offset = 0;
    miStepDashOffset(static_cast<uint16_t>(gc->dashOffset), &index, gc->dash, static_cast<int>(gc->numInDashList),
                     &offset);
    w.initialDash = {index, static_cast<double>(gc->dash[index] - offset), index & 1};
  }
  w.dash = w.initialDash;
  for (uint32_t k = 0; w.style != kLineSolid && k < gc->numInDashList; ++k)
    w.longestDash = gc->dash[k] > w.longestDash ? gc->dash[k] : w.longestDash;
  int listCount = w.style == kLineDoubleDash ? 2 : 1;
  int firstPieces[2] = {0, 0};
  PieceRef firstOfChain = {0, -1};
  bool firstAtChainStart = false;
  bool ok = true;
  for (int step = 0; step < count && ok; ++step) {
    int i = (start + step) % count;
    int previous = (i + count - 1) % count;
    bool chainStart = step == 0 || !joined[previous];
    bool chainEnd = step == count - 1 || !joined[i];
    KeepAnsweringWindows();
    // The dash pattern runs on through joined arcs only: every chain starts it afresh.
    if (chainStart) {
      w.dash = w.initialDash;
      firstPieces[0] = lists[0].pieceCount;
      firstPieces[1] = lists[1].pieceCount;
      firstOfChain = {0, -1};
      firstAtChainStart = false;
      w.haveLast = false;
    }
    // An arc that meets no other and cannot reach the box draws nothing, and its dashes end with it.
    if (visible && chainStart && chainEnd &&
        (!PieceCanReach(arcs[i], *visible, w.reach) || BoxInsideEllipse(arcs[i], *visible, w.reach)))
      continue;
    ok = WalkArc(&w, arcs[i], chainStart, chainEnd, allJoined, &firstOfChain, &firstAtChainStart);
    if (ok && chainEnd) {
      if (allJoined) {
        // A closed chain: its two ends meet when the same dash runs through the closing point.
        bool meet = firstAtChainStart && w.haveLast && w.lastDrawn && !w.lastEndedByDash &&
                    w.last.list == firstOfChain.list;
        if (meet) {
          ok = AddJoin(&w, w.last, firstOfChain);
        } else if (w.style == kLineOnOffDash) {
          if (firstAtChainStart) ok = AddCap(&w, firstOfChain, 0);
          if (ok && w.haveLast && w.lastDrawn && !w.lastEndedByDash) ok = AddCap(&w, w.last, 1);
        }
      }
      MarkRender(lists, listCount, firstPieces);
    }
  }
  Xdealloc(points);
  Xdealloc(joined);
  if (!ok) {
    miFreeArcPieces(lists);
    return false;
  }
  return true;
}

void miFreeArcPieces(ArcPieceList lists[2]) {
  for (int i = 0; i < 2; ++i) {
    Xdealloc(lists[i].pieces);
    Xdealloc(lists[i].caps);
    Xdealloc(lists[i].joins);
  }
  std::memset(lists, 0, 2 * sizeof(ArcPieceList));
}

void miJoinArcPieces(const ArcDrawTarget& target, int lineWidth, int joinStyle, const ArcPiece& first,
                     const ArcPiece& second) {
  EndCorners e1 = AbsoluteEnd(first, 1), e2 = AbsoluteEnd(second, 0);
  Vec p = {(e1.point.x + e2.point.x) / 2, (e1.point.y + e2.point.y) / 2};
  Vec in1 = IntoPiece(first.arc, 1), in2 = IntoPiece(second.arc, 0);
  Vec d1 = {-in1.x, -in1.y}, d2 = in2;
  double turn = Cross(d1, d2);
  if (std::fabs(turn) < 1e-9 && Dot(d1, d2) > 0) return;
  // The corners on the outside of the turn.
  auto outer = [&](const EndCorners& e, Vec d) {
    double side = Cross(d, Sub(e.a, e.point));
    return (side > 0) == (turn > 0) ? e.b : e.a;
  };
  Vec c1 = outer(e1, d1), c2 = outer(e2, d2);
  double r = lineWidth / 2.0;
  if (joinStyle == kJoinRound) {
    DoublePoint pts[kRoundPoints + 1];
    pts[0] = {p.x, p.y};
    Vec u = Sub(c1, p), v = Sub(c2, p);
    Vec mid = {u.x + v.x, u.y + v.y};
    if (Length(mid) == 0) mid = {-d1.x + d2.x, -d1.y + d2.y};
    double sweep = SweepThrough(u, v, mid);
    int n = CirclePoints(p, r, AngleOf(u), sweep, pts + 1, kRoundPoints);
    FillPolygon(target, pts, n + 1);
    return;
  }
  double cosine = Dot(d1, d2);
  double interior = 180 - std::acos(cosine > 1 ? 1 : cosine < -1 ? -1 : cosine) * 180 / kPi;
  if (joinStyle == kJoinMiter && interior < kMiterLimitDegrees && interior > 0) {
    Vec mid = {(c1.x + c2.x) / 2 - p.x, (c1.y + c2.y) / 2 - p.y};
    double l = Length(mid);
    double reach = r / std::sin(interior * kPi / 360);
    if (l > 0) {
      Vec m = {p.x + mid.x / l * reach, p.y + mid.y / l * reach};
      DoublePoint pts[4] = {{c1.x, c1.y}, {p.x, p.y}, {c2.x, c2.y}, {m.x, m.y}};
      FillPolygon(target, pts, 4);
      return;
    }
  }
  DoublePoint pts[3] = {{c1.x, c1.y}, {p.x, p.y}, {c2.x, c2.y}};
  FillPolygon(target, pts, 3);
}

void miCapArcPiece(const ArcDrawTarget& target, int lineWidth, int capStyle, const ArcPiece& piece, int end) {
  if (capStyle == kCapNotLast || capStyle == kCapButt) return;
  EndCorners e = AbsoluteEnd(piece, end);
  Vec in = IntoPiece(piece.arc, end);
  Vec out = {-in.x, -in.y};
  double r = lineWidth / 2.0;
  Vec ab = Sub(e.b, e.a);
  double l = Length(ab);
  if (l > 0) {
    // Outward is along the end face's perpendicular, on the side away from the piece.
    Vec perp = {-ab.y / l, ab.x / l};
    out = Dot(perp, out) >= 0 ? perp : Vec{-perp.x, -perp.y};
  }
  if (capStyle == kCapProjecting) {
    DoublePoint pts[4] = {{e.a.x, e.a.y},
                          {e.b.x, e.b.y},
                          {e.b.x + out.x * r, e.b.y + out.y * r},
                          {e.a.x + out.x * r, e.a.y + out.y * r}};
    FillPolygon(target, pts, 4);
    return;
  }
  DoublePoint pts[kRoundPoints];
  Vec u = Sub(e.a, e.point), v = Sub(e.b, e.point);
  double sweep = SweepThrough(u, v, out);
  int n = CirclePoints(e.point, r, AngleOf(u), sweep, pts, kRoundPoints);
  FillPolygon(target, pts, n);
}

// ---- The PolyArc operation

namespace {

struct ScratchBitmap {
  GCRecord* gc;
  PixmapRecord* pixmap;
  int x, y, width, height;
};

bool DrawsDirectly(int alu) { return alu == 0 || alu == 3 || alu == 12 || alu == 15; }

// The box the arcs can reach, cut to the drawable: pixels outside it never show, so the scratch bitmap
// need not be larger however far apart the arcs lie.
bool ScratchBox(DrawableHeader* drawable, const WireArc* arcs, int count, int lineWidth, int* x, int* y, int* width,
                int* height) {
  int64_t minX = 0x7FFF, minY = 0x7FFF, maxX = -0x7FFF, maxY = -0x7FFF;
  for (int i = 0; i < count; ++i) {
    minX = arcs[i].x < minX ? arcs[i].x : minX;
    minY = arcs[i].y < minY ? arcs[i].y : minY;
    int64_t right = static_cast<int64_t>(arcs[i].x) + arcs[i].width, bottom = static_cast<int64_t>(arcs[i].y) + arcs[i].height;
    maxX = right > maxX ? right : maxX;
    maxY = bottom > maxY ? bottom : maxY;
  }
  int64_t pad = (static_cast<int64_t>(lineWidth) + 1) / 2;
  int64_t x1 = minX - pad, y1 = minY - pad;
  int64_t x2 = x1 + (maxX - minX + lineWidth + 1), y2 = y1 + (maxY - minY + lineWidth + 1);
  if (x1 < 0) x1 = 0;
  if (y1 < 0) y1 = 0;
  if (x2 > drawable->width) x2 = drawable->width;
  if (y2 > drawable->height) y2 = drawable->height;
  if (x2 <= x1 || y2 <= y1) return false;
  *x = static_cast<int>(x1);
  *y = static_cast<int>(y1);
  *width = static_cast<int>(x2 - x1);
  *height = static_cast<int>(y2 - y1);
  return true;
}

bool MakeScratch(DrawableHeader* drawable, GCRecord* gc, const WireArc* arcs, int count, ScratchBitmap* s) {
  std::memset(s, 0, sizeof *s);
  ScreenRecord* screen = drawable->screen;
  if (!screen || !screen->CreatePixmap) return false;
  if (!ScratchBox(drawable, arcs, count, gc->lineWidth, &s->x, &s->y, &s->width, &s->height)) return false;
  s->gc = BorrowScratchGC(1, screen);
  if (!s->gc) return false;
  GCValue values[6];
  values[0].value = 3;
  values[1].value = 1;
  values[2].value = 0;
  values[3].value = gc->lineWidth;
  values[4].value = gc->capStyle;
  values[5].value = gc->joinStyle;
  ApplyGCValues(s->gc,
                kGCFunction | kGCForeground | kGCBackground | kGCLineWidth | kGCCapStyle | kGCJoinStyle, values, 0);
  s->pixmap = screen->CreatePixmap(screen, s->width, s->height, 1);
  if (!s->pixmap) {
    ReturnScratchGC(s->gc);
    s->gc = nullptr;
    return false;
  }
  ValidateGCForDrawable(&s->pixmap->drawable, s->gc);
  miFillWithBackground(&s->pixmap->drawable, s->gc);
  return true;
}

void FreeScratch(ScratchBitmap* s) {
  if (s->pixmap) s->pixmap->drawable.screen->DestroyPixmap(s->pixmap);
  if (s->gc) ReturnScratchGC(s->gc);
  s->pixmap = nullptr;
  s->gc = nullptr;
}

ArcDrawTarget DirectTarget(DrawableHeader* drawable, GCRecord* gc) {
  ArcDrawTarget t;
  t.drawable = drawable;
  t.gc = gc;
  t.dx = gc->translate ? drawable->x : 0;
  t.dy = gc->translate ? drawable->y : 0;
  t.clipX1 = 0;
  t.clipY1 = 0;
  t.clipX2 = drawable->width;
  t.clipY2 = drawable->height;
  t.polygonDx = 0;
  t.polygonDy = 0;
  return t;
}

ArcDrawTarget ScratchTarget(const ScratchBitmap& s) {
  ArcDrawTarget t;
  t.drawable = &s.pixmap->drawable;
  t.gc = s.gc;
  t.dx = -s.x;
  t.dy = -s.y;
  t.clipX1 = s.x;
  t.clipY1 = s.y;
  t.clipX2 = s.x + s.width;
  t.clipY2 = s.y + s.height;
  t.polygonDx = -s.x;
  t.polygonDy = -s.y;
  return t;
}

void PushScratch(DrawableHeader* drawable, GCRecord* gc, ScratchBitmap* s) {
  if (gc->serialNumber != drawable->serialNumber) ValidateGCForDrawable(drawable, gc);
  gc->ops->PushPixels(gc, s->pixmap, drawable, s->width, s->height, s->x, s->y);
  miFillWithBackground(&s->pixmap->drawable, s->gc);
}

void DrawPieceList(DrawableHeader* drawable, GCRecord* gc, const ArcDrawTarget& target, ScratchBitmap* scratch,
                   ArcPieceList* lists, int phase) {
  ArcPieceList& l = lists[phase];
  int lineWidth = gc->lineWidth ? gc->lineWidth : 1;
  // Setting the phase's colour validated the GC for the drawable, which may have taken the device
  // context the scratch bitmap was drawn through.
  if (scratch && scratch->gc->serialNumber != scratch->pixmap->drawable.serialNumber)
    ValidateGCForDrawable(&scratch->pixmap->drawable, scratch->gc);
  int capsDone = 0, joinsDone = 0;
  for (int i = 0; i < l.pieceCount; ++i) {
    ArcPiece& piece = l.pieces[i];
    miDrawArcPiece(target, piece.arc, gc->lineWidth, &piece.start, &piece.end);
    if (!piece.render) continue;
    miFlushArcSpans(target);
    if (piece.selfJoin && capsDone < piece.capLimit) ++capsDone;
    for (; capsDone < piece.capLimit; ++capsDone) {
      const ArcCap& cap = l.caps[capsDone];
      miCapArcPiece(target, lineWidth, gc->capStyle, l.pieces[cap.piece], cap.end);
    }
    for (; joinsDone < piece.joinLimit; ++joinsDone) {
      const ArcJoin& join = l.joins[joinsDone];
      miJoinArcPieces(target, lineWidth, gc->joinStyle, lists[join.phase1].pieces[join.piece1],
                      lists[join.phase2].pieces[join.piece2]);
    }
    if (scratch) PushScratch(drawable, gc, scratch);
  }
  miDiscardArcSpans();
}

}  // namespace

void miDrawArcs(DrawableHeader* drawable, GCRecord* gc, int count, WireArc* arcs) {
  if (count <= 0 || !arcs || !drawable || !gc) return;
  int style = gc->lineStyle;
  if (style != kLineSolid && !DashListUsable(gc->dash, gc->numInDashList)) return;
  ArcDrawTarget direct = DirectTarget(drawable, gc);
  if (gc->lineWidth == 0 && style == kLineSolid) {
    for (int i = 0; i < count; ++i)
      if (!ArcOutlineMissesDrawable(arcs[i], drawable, 2.0)) miDrawArcPiece(direct, arcs[i], 0, nullptr, nullptr);
    miFlushArcSpans(direct);
    return;
  }
  if (style == kLineSolid) {
    while (count > 0 && arcs->width && arcs->height &&
           (arcs->angle2 >= kFullCircle || arcs->angle2 <= -kFullCircle)) {
      miFillWholeWideEllipse(drawable, gc, *arcs);
      ++arcs;
      --count;
    }
    if (count == 0) return;
  }
  ScratchBitmap scratch;
  bool useScratch = !DrawsDirectly(gc->alu);
  if (useScratch && !MakeScratch(drawable, gc, arcs, count, &scratch)) return;
  ArcDrawTarget target = useScratch ? ScratchTarget(scratch) : direct;
  bool tiledLike = gc->fillStyle == kFillTiledStyle || gc->fillStyle == kFillOpaqueStippledStyle;
  uint32_t foreground = gc->fgPixel;
  uint32_t oddColour = tiledLike ? foreground : gc->bgPixel;
  ArcPieceList lists[2];
  if (!miSplitArcs(arcs, count, gc, lists, &target)) {
    if (useScratch) FreeScratch(&scratch);
    return;
  }
  int lastPhase = style == kLineDoubleDash ? 1 : 0;
  for (int phase = lastPhase; phase >= 0; --phase) {
    if (phase == 1) SetDrawingForeground(drawable, gc, oddColour);
    else if (style == kLineDoubleDash) SetDrawingForeground(drawable, gc, foreground);
    DrawPieceList(drawable, gc, target, useScratch ? &scratch : nullptr, lists, phase);
  }
  miFreeArcPieces(lists);
  if (useScratch) FreeScratch(&scratch);
}

// Zero-width arcs. The stepping walks one quadrant from the top of the ellipse to its side and emits the
// point in each quadrant that the mask names; cuts change the mask where the arc starts and ends. Only the
// two cut points use floating point.
#include "zero_width_arcs.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <utility>

#include "dashes.h"
#include "draw_support.h"
#include "filled_arcs.h"
#include "heap.h"
#include "polygon_fill.h"
#include "wide_arcs.h"

namespace {

// Angles count in 64ths of a degree, so 2880 units make 45 degrees.
constexpr int kOctant = 2880;
constexpr int kLargeArc = 800;
// Half of a 16-bit size is at most 32768, so the stepping never reaches this value and a cut
// coordinate that holds it never matches.
constexpr int32_t kUnreachable = 65536;
constexpr double kRadiansPerAngleUnit = 0.000272707695624114;
constexpr ThinArcCut kNoCut = {kUnreachable, kUnreachable, 0};

enum : int { kLineSolid = 0, kLineOnOffDash = 1, kLineDoubleDash = 2 };
enum : int { kFillSolid = 0, kFillTiled = 1, kFillStippled = 2, kFillOpaqueStippled = 3 };

// The axis angles get exact results because the products are truncated later: a sine or cosine
// just under 1 would move the cut by a whole pixel.
double ExactCos(int angle) {
  switch (angle) {
    case 0: return 1;
    case kQuadrant: case kQuadrant3: return 0;
    case kHalfCircle: return -1;
    default: return std::cos(angle * kRadiansPerAngleUnit);
  }
}

double ExactSin(int angle) {
  switch (angle) {
    case 0: case kHalfCircle: return 0;
    case kQuadrant: return 1;
    case kQuadrant3: return -1;
    default: return std::sin(angle * kRadiansPerAngleUnit);
  }
}

// |trunc(v)| for the small values of a 16-bit arc (NaN cannot arise from the exact-or-library cos and sin).
int32_t TruncatedMagnitude(double v) {
  double t = std::fabs(std::trunc(v));
  // The cap keeps the conversion to a 32-bit integer defined for large values.
  return t < 1e9 ? static_cast<int32_t>(t) : 1000000000;
}

// Rows between the centre and the arc at this angle, truncated: height 10 at 45 degrees gives 5 *
// 0.707 = 3.5, so 3.
int32_t SineDepth(int height, int angle) { return TruncatedMagnitude(height * 0.5 * ExactSin(angle)); }

// Octants 1, 2, 5 and 6, next to the top and bottom, are cut by x, which changes on every step
// there; the others are cut by y. The unused coordinate is -1 or 65536, which no step matches.
// These values also make any x cut compare as earlier than any y cut, and EditEndMasks and
// miThinArcSetup rely on that.
ThinArcCut CutAt(const WireArc& arc, int h, int angle) {
  int octant = angle / kOctant;
  if (arc.height == 0 || (((octant + 1) & 2) && arc.width != 0))
    return {TruncatedMagnitude((arc.width + 1) * 0.5 * ExactCos(angle)), -1, 0};
  return {kUnreachable, h - SineDepth(arc.height, angle), 0};
}

int NormaliseAngle(int v) {
  // A negative multiple of the full circle gives kFullCircle here, and the next line turns that
  // into 0.
  if (v < 0) v = kFullCircle - ((-v) % kFullCircle);
  return v >= kFullCircle ? v % kFullCircle : v;
}

bool NearOctantBoundary(int angle) {
  int r = angle % kOctant;
  return r < 64 || r > kOctant - 64;
}

void SetDecisionTerms(const WireArc& arc, ThinArcStepper* s) {
  // The products need 64 bits: H * 4 * W * W reaches about 1.1e15 for 16-bit sizes.
  int64_t W = arc.width, H = arc.height;
  // Integer terms for the stepping. The sign of d picks a straight or a diagonal step, and a
  // turning negative marks the octant change. A circle 10 wide starts with b 12, a 28 and d -3.
  if (W == H) {
    s->alpha = s->beta = 4;
    s->k1 = -8;
    s->k3 = -16;
    if (W & 1) {
      s->b = 8;
      s->a = 4 * W - 8;
      s->d = 10 - 2 * W;
    } else {
      s->b = 12;
      s->a = 4 * W - 12;
      s->d = 17 - 2 * W;
    }
  } else if (W && H) {
    s->alpha = 4 * W * W;
    s->beta = 4 * H * H;
    s->k1 = 2 * s->beta;
    s->k3 = s->k1 + 2 * s->alpha;
    s->b = (W & 1) ? 0 : -s->beta;
    s->a = H * s->alpha;
    s->d = s->b - (s->alpha >> 2) - (s->a >> 1);
    if (W & 1) s->d -= s->beta >> 2;
    s->a -= s->b;
    s->b -= s->k1;
    s->a += s->k1;
    s->d += s->b;
    s->k1 = -s->k1;
    s->k3 = -s->k3;
    s->b = -s->b;
    s->d = s->b - s->d - s->a;
    s->a -= 2 * s->b;
  } else {
    // A straight line. With height 0, a stays 0 and d stays -1, so each step goes right. With
    // width 0 the negative a makes TurnIfNeeded switch to downward steps.
    s->alpha = s->beta = s->k1 = s->k3 = s->b = 0;
    s->a = -H;
    s->d = -1;
  }
  s->dx = 1;
  s->dy = 0;
  // An odd width has two centre columns and an odd height two middle rows. Width 5 at x 0 gives
  // xorg 2, xorgo 3 and w 3, so the side columns are 2 + 3 = 5 and 3 - 3 = 0.
  s->xorg = arc.x + arc.width / 2;
  s->yorg = arc.y;
  s->xorgo = s->xorg + (arc.width & 1);
  s->yorgo = arc.y + arc.height;
  s->w = (arc.width + 1) / 2;
  s->h = arc.height / 2;
}

void SetAngles(const WireArc& arc, ThinArcStepper* s) {
  int start, end;
  if (arc.angle1 == 0 && arc.angle2 >= kFullCircle) {
    start = end = 0;
  } else {
    // The extent is held to one turn, and a negative one swaps the ends, so the drawn part runs
    // from start to end in the direction of growing angles. Only the dash code looks at the sign
    // again.
    int extent = arc.angle2 < -kFullCircle ? -kFullCircle : arc.angle2 > kFullCircle ? kFullCircle : arc.angle2;
    start = extent < 0 ? arc.angle1 + extent : arc.angle1;
    end = extent < 0 ? arc.angle1 : arc.angle1 + extent;
  }
  s->startAngle = NormaliseAngle(start);
  s->endAngle = NormaliseAngle(end);
}

// Bit q stands for the quadrant that begins at q * 90 degrees. The end is inclusive: 0 to 90
// degrees gives mask 3, because the top pixel of an even width is emitted for quadrant 1.
uint32_t QuadrantMask(int start, int end, bool wrap) {
  uint32_t mask = 0;
  for (int q = 0; q < 4; ++q) {
    int low = q * kQuadrant;
    bool drawn = wrap ? (low <= end || low + kQuadrant > start) : (low <= end && low + kQuadrant > start);
    if (drawn) mask |= 1u << q;
  }
  return mask;
}

// Works out the mask before any cut and the mask after each one. Stepping from top to side follows
// growing angles in odd quadrants and falling angles in even ones, so a start cut switches an odd
// quadrant on and an even one off, and an end cut does the reverse. Each cut's mask must also
// reflect the other cut if that comes earlier. For 30 to 120 degrees on a circle 100 wide, initial
// is 3, the end cut at x 25 leaves 1, and the later start cut leaves 0.
void EditEndMasks(ThinArcCut sc, ThinArcCut ec, int sq, int eq, bool same, uint32_t* initial, uint32_t* startMask,
                  uint32_t* endMask) {
  bool equal = sc.x == ec.x && sc.y == ec.y;
  // The arc goes round and both cuts fall on one point, so no quadrant has a gap.
  if (equal && same) return;
  if (sq & 1) {
    // When the arc goes round and ends in the quadrant it started in, the part before this cut is
    // drawn too, so the initial bit stays.
    if (!same) *initial &= ~(1u << sq);
    if (sc.x > ec.x || sc.y > ec.y) *endMask &= ~(1u << sq);
  } else {
    *startMask &= ~(1u << sq);
    if (!same && (sc.x < ec.x || sc.y < ec.y || (equal && (eq & 1)))) *endMask &= ~(1u << sq);
  }
  if (eq & 1) {
    *endMask &= ~(1u << eq);
    if (!same && (sc.x > ec.x || sc.y > ec.y || (equal && !(sq & 1)))) *startMask &= ~(1u << eq);
  } else {
    if (!same) *initial &= ~(1u << eq);
    if (sc.x < ec.x || sc.y < ec.y) *startMask &= ~(1u << eq);
  }
}

void ApplyStartSlot(ThinArcStepper* s, uint32_t* mask) {
  *mask = s->start.mask;
  // The second cut moves up and its slot is emptied, so each cut is applied once.
  s->start = s->altStart;
  s->altStart = kNoCut;
}

void ApplyEndSlot(ThinArcStepper* s, uint32_t* mask) {
  *mask = s->end.mask;
  s->end = s->altEnd;
  s->altEnd = kNoCut;
}

bool Meets(const ThinArcStepper& s, const ThinArcCut& c) { return s.x == c.x || s.y == c.y; }

// The octant change (or, at the middle row, the last run to the side) once a turns negative.
void TurnIfNeeded(ThinArcStepper* s) {
  if (s->a >= 0) return;
  // A flat ellipse can reach the middle row before its octant change. These values make Advance
  // repeat steps to the right along that row.
  if (s->y == s->h) {
    s->d = -1;
    s->k1 = s->b = s->a = 0;
    return;
  }
  // Rewrites the terms for the octant where y changes on each step. On the circle 10 wide, a runs
  // 28, 20, 4, -12 and the turn comes at x 4, y 2: k1 becomes 8, k3 16, b 20, d 3 and a 12.
  int64_t t = 2 * s->k1 - s->k3;
  s->k1 = t - s->k1;
  s->k3 = -s->k3;
  s->b = s->b - (s->k1 >> 1) + s->a;
  s->d = s->b + (s->k3 >> 3) - (s->a >> 1) - s->d;
  s->a = (t >> 1) - s->a;
  s->dx = 0;
  s->dy = 1;
}

void Advance(ThinArcStepper* s) {
  // The order matters: d is updated with the new b after a straight step and with the new a after
  // a diagonal one.
  s->b -= s->k1;
  if (s->d < 0) {
    s->x += s->dx;
    s->y += s->dy;
    s->a += s->k1;
    s->d += s->b;
  } else {
    s->x += 1;
    s->y += 1;
    s->a += s->k3;
    s->d -= s->a;
  }
}

// A generous bound on the steps of one quadrant, so that no input can keep the stepping going.
int64_t StepLimit(const WireArc& arc) { return 2 * (static_cast<int64_t>(arc.width) + arc.height) + 8; }

// x counts outwards from the centre column and y from the top or bottom row towards the middle, so
// one stepper position gives four mirrored pixels.
ThinArcPoint QuadrantPoint(const ThinArcStepper& s, int q) {
  switch (q) {
    case 0: return {s.xorg + s.x, s.yorg + s.y};
    case 1: return {s.xorgo - s.x, s.yorg + s.y};
    case 2: return {s.xorgo - s.x, s.yorgo - s.y};
    default: return {s.xorg + s.x, s.yorgo - s.y};
  }
}

// Where the stepping's points go: one list for a solid arc (shared), one per quadrant for a dashed one.
struct PointSink {
  ThinArcPoint* next[4];
  ThinArcPoint* limit[4];
  bool shared;
  void Put(int q, ThinArcPoint p) {
    int i = shared ? 0 : q;
    // Points beyond the limit are dropped, so a list never overruns its buffer.
    if (next[i] < limit[i]) *next[i]++ = p;
  }
};

// Where the quadrants meet (the middle row of an even height, the middle column of a width of 0) two
// quadrants name the same pixel; it is emitted once, so that raster functions such as xor see it once.
void EmitInOrder(const ThinArcStepper& s, uint32_t mask, const int* order, PointSink* sink) {
  ThinArcPoint emitted[4];
  int n = 0;
  for (int i = 0; i < 4; ++i) {
    int q = order[i];
    if (!(mask & (1u << q))) continue;
    ThinArcPoint p = QuadrantPoint(s, q);
    bool repeated = false;
    for (int k = 0; k < n; ++k) repeated = repeated || (emitted[k].x == p.x && emitted[k].y == p.y);
    // A shared pixel goes to the quadrant that comes first in the order, which also decides the
    // list that holds it for a dashed arc.
    if (repeated) continue;
    emitted[n++] = p;
    sink->Put(q, p);
  }
}

void EmitMask(const ThinArcStepper& s, uint32_t mask, PointSink* sink) {
  static const int kStepOrder[4] = {0, 1, 2, 3};
  EmitInOrder(s, mask, kStepOrder, sink);
}

// A full circle of even size: one octant stepped, the other drawn by symmetry.
void StepEvenCircle(ThinArcStepper* s, const WireArc& arc, ThinArcPoint* begin, PointSink* sink) {
  int32_t h = s->h;
  for (int64_t n = StepLimit(arc); n > 0; --n) {
    EmitMask(*s, 15, sink);
    if (s->a < 0) break;
    // These four are the mirror x, y to h - y, h - x. With h 5, the step at 2, 0 also gives the
    // pixels for 5, 3.
    sink->Put(0, {s->xorg + h - s->y, s->yorg + h - s->x});
    sink->Put(0, {s->xorg - h + s->y, s->yorg + h - s->x});
    sink->Put(0, {s->xorg - h + s->y, s->yorg + h + s->x});
    sink->Put(0, {s->xorg + h - s->y, s->yorg + h + s->x});
    s->b -= s->k1;
    s->x += 1;
    if (s->d < 0) {
      s->a += s->k1;
      s->d += s->b;
    } else {
      s->y += 1;
      s->a += s->k3;
      s->d -= s->a;
    }
  }
  ThinArcPoint* end = sink->next[0];
  // The last step can repeat the previous step's mirrored points. With h 5, 3, 1 mirrors to 4, 2,
  // which is then stepped to as well, so the last four points are taken back.
  if (s->x > 1 && end - begin >= 5 && end[-1].x == end[-5].x && end[-1].y == end[-5].y) sink->next[0] = end - 4;
}

// The points of one arc into the sink. onStepping(stepper) is called before each emission of the stepping
// and before the final points (the dashed generator looks for the start cut there).
template <typename OnStep>
void GenerateArcPoints(const WireArc& arc, ThinArcStepper* s, bool full, PointSink* sink, OnStep onStepping) {
  if (arc.width == 0 && arc.height == 0) return;
  uint32_t mask = s->initialMask;
  ThinArcPoint* begin = sink->next[0];
  // An even width has one centre column, shared by two quadrants. Stepping starts at x 1, or at y
  // 1 for width 0, so the top and bottom pixels are emitted here, and only once if the height is
  // 0.
  if (!(arc.width & 1)) {
    if (mask & 2) sink->Put(1, {s->xorgo, s->yorg});
    if ((mask & 8) && !((mask & 2) && s->yorg == s->yorgo)) sink->Put(3, {s->xorgo, s->yorgo});
  }
  // An end cut at the very top lies before the first step, so it takes effect now, after the top
  // pixel. An arc from 0 to 90 degrees drops quadrant 1 this way.
  if (!full && (s->end.x == 0 || s->end.y == 0)) ApplyEndSlot(s, &mask);
  if (full && arc.width == arc.height && !(arc.width & 1)) {
    StepEvenCircle(s, arc, begin, sink);
  } else {
    for (int64_t n = StepLimit(arc); (s->y < s->h || s->x < s->w) && n > 0; --n) {
      TurnIfNeeded(s);
      onStepping(*s);
      // A start cut is applied before the emission and an end cut after it, so the pixel on either
      // cut is drawn.
      if (!full && Meets(*s, s->start)) ApplyStartSlot(s, &mask);
      EmitMask(*s, mask, sink);
      if (!full && Meets(*s, s->end)) ApplyEndSlot(s, &mask);
      Advance(s);
    }
  }
  // The side point is set outright, since StepEvenCircle stops at the octant change.
  s->x = s->w;
  s->y = s->h;
  onStepping(*s);
  if (!full && Meets(*s, s->start)) ApplyStartSlot(s, &mask);
  static const int kFinalOrder[4] = {0, 2, 1, 3};
  // An even height has one middle row, which quadrants 0 and 2 cover with its right and left ends.
  // An odd height has two, so quadrants 1 and 3 add theirs.
  EmitInOrder(*s, (mask & 5) | ((arc.height & 1) ? mask & 10 : 0), kFinalOrder, sink);
}

struct PointRun {
  const ThinArcPoint* list;
  int64_t from, to;  // inclusive indices, read from 'from' towards 'to'
  bool empty;
  int64_t Length() const { return empty ? 0 : std::llabs(to - from) + 1; }
  const ThinArcPoint& At(int64_t i) const { return list[from <= to ? from + i : from - i]; }
};

PointRun MakeRun(const ThinArcPoint* list, int64_t from, int64_t to, bool forward) {
  PointRun r;
  r.list = list;
  // The flag is needed because the indices are inclusive: an empty list read backwards runs from
  // -1 to 0, which Length would otherwise count as two points.
  r.empty = forward ? from > to : from < to;
  r.from = from;
  r.to = to;
  return r;
}

bool SamePoint(ThinArcPoint a, ThinArcPoint b) { return a.x == b.x && a.y == b.y; }

// Each dash must be non-zero: miThinArcDashPoints moves on until it finds a dash with length left,
// and a list of zeros would keep it there for good.
bool DashListUsable(const uint8_t* dashes, uint32_t n) {
  if (!dashes || n == 0) return false;
  for (uint32_t i = 0; i < n; ++i)
    if (!dashes[i]) return false;
  return true;
}

}  // namespace

// Points to reserve for one quadrant; callers need four times this for a whole arc. A 10 by 10 arc
// gives 10 + 5 + 2 = 17.
int64_t ThinArcPointBound(const WireArc& arc) {
  int64_t w = arc.width, h = arc.height;
  int64_t n = w > h ? w + h / 2 : h + w / 2;
  return n == 0 ? 0 : n + 2;
}

int miThinArcSetup(const WireArc& arc, ThinArcStepper* s, bool acceptFullEllipse) {
  SetDecisionTerms(arc, s);
  s->start = s->altStart = s->end = s->altEnd = kNoCut;
  s->firstX = s->firstY = kUnreachable;
  s->initialMask = 0;
  s->startAngle = s->endAngle = 0;
  if (arc.width == 0 && arc.height == 0) {
    s->x = s->y = 0;
    return 0;
  }
  s->x = arc.width ? 1 : 0;
  s->y = arc.width ? 0 : 1;
  SetAngles(arc, s);
  int start = s->startAngle, end = s->endAngle;
  // Equal angles with a non-zero extent mean a whole turn, which needs no cuts. Dashed callers
  // refuse this path because they need firstX and firstY to place the start of the pattern.
  if (acceptFullEllipse && start == end && arc.angle2 != 0 && arc.width && arc.height) {
    s->initialMask = 15;
    return 1;
  }
  ThinArcCut sc = CutAt(arc, s->h, start), ec = CutAt(arc, s->h, end);
  s->firstX = sc.x;
  s->firstY = sc.y;
  // An end at or before the start means that the arc passes angle 0 or makes a full turn. A zero
  // extent is neither.
  bool wrap = arc.angle2 != 0 && end <= start;
  uint32_t initial = QuadrantMask(start, end, wrap), startMask = initial, endMask = initial;
  int sq = start / kQuadrant, eq = end / kQuadrant;
  EditEndMasks(sc, ec, sq, eq, wrap && sq == eq, &initial, &startMask, &endMask);
  // Near an octant change one cut can be by x and the other by y although both lie on the same
  // row. The x cut, which counts as the earlier, then takes the mask of the later one, so no state
  // between the two is drawn.
  if (start != 0 && ((sc.y == -1) != (ec.y == -1)) && NearOctantBoundary(start) && NearOctantBoundary(end)) {
    if (sc.y == -1 && s->h - ec.y == SineDepth(arc.height, start)) startMask = endMask;
    else if (sc.y != -1 && s->h - sc.y == SineDepth(arc.height, end)) endMask = startMask;
  }
  sc.mask = startMask;
  ec.mask = endMask;
  // Slots named start switch a quadrant on and are applied before a pixel is emitted; slots named
  // end switch one off afterwards. The parity of the quadrant decides which kind a cut is, and the
  // swaps below put the earlier of two like cuts first.
  if (sq & 1) s->start = sc;
  else s->end = sc;
  if (eq & 1) {
    s->altEnd = ec;
    if (s->altEnd.x < s->end.x || s->altEnd.y < s->end.y) std::swap(s->end, s->altEnd);
  } else {
    s->altStart = ec;
    if (s->start.x > s->altStart.x || s->altStart.y < s->start.y) std::swap(s->start, s->altStart);
  }
  // A start cut at the very top is folded into the initial mask, because the centre column pixels
  // are emitted before any step could meet it.
  if (s->start.x == 0 || s->start.y == 0) {
    initial = s->start.mask;
    s->start = s->altStart;
    s->altStart = kNoCut;
  }
  // The arc is just two pixels in one column, and the centre column test looks at bits 1 and 3
  // alone, so bits 0 and 2 are copied up to them. The zeroed end slot then clears the mask before
  // the final points.
  if (arc.width == 0 && arc.height == 1) {
    initial |= s->end.mask;
    initial |= initial << 1;
    initial &= 15;
    s->end.x = 0;
    s->end.mask = 0;
  }
  s->initialMask = initial;
  return 0;
}

// Returns the end of the points written; those that do not fit before limit are left out.
ThinArcPoint* miThinArcPoints(const WireArc& arc, ThinArcPoint* points, ThinArcPoint* limit) {
  ThinArcStepper s;
  bool full = miThinArcSetup(arc, &s, true) == 1;
  PointSink sink;
  for (int q = 0; q < 4; ++q) {
    sink.next[q] = points;
    sink.limit[q] = limit;
  }
  sink.shared = true;
  GenerateArcPoints(arc, &s, full, &sink, [](const ThinArcStepper&) {});
  return sink.next[0];
}

namespace {

// The arc's points in angle order: the start quadrant from the start cut, the three quadrants after it,
// then the start quadrant's part before the cut; reversed for a negative extent.
int CollectRuns(const WireArc& arc, const ThinArcStepper& s, ThinArcPoint* const* lists, const int64_t* counts,
                int64_t startPosition, PointRun* runs) {
  int sq = s.startAngle / kQuadrant;
  int64_t count = counts[sq];
  // Lists are stored from top to side, so odd quadrants are read forwards and even ones backwards
  // to follow the angle. With 7 points in quadrant 0 and the start at index 4, run 0 reads 4 to 0
  // and run 4 reads 6 to 5.
  if (sq & 1) {
    int64_t p = startPosition < 0 ? 0 : startPosition;
    runs[0] = MakeRun(lists[sq], p, count - 1, true);
    runs[4] = MakeRun(lists[sq], 0, p - 1, true);
  } else {
    int64_t p = startPosition < 0 || startPosition > count - 1 ? count - 1 : startPosition;
    runs[0] = MakeRun(lists[sq], p, 0, false);
    runs[4] = MakeRun(lists[sq], count - 1, p + 1, false);
  }
  for (int m = 1; m < 4; ++m) {
    int q = (sq + m) % 4;
    runs[m] = (q & 1) ? MakeRun(lists[q], 0, counts[q] - 1, true) : MakeRun(lists[q], counts[q] - 1, 0, false);
  }
  // Swapping the outer runs and the ends of each run reverses the whole sequence.
  if (arc.angle2 < 0) {
    for (int i = 0; i < 2; ++i) std::swap(runs[i], runs[4 - i]);
    for (int i = 0; i < 5; ++i) {
      if (runs[i].empty) continue;
      std::swap(runs[i].from, runs[i].to);
    }
  }
  return 5;
}

}  // namespace

// On points are written upwards from *on and off points downwards from *off. The dash position,
// the last point and the first point of the chain are kept in state, so arcs must be passed in
// drawing order.
void miThinArcDashPoints(GCRecord* gc, const WireArc& arc, ThinArcDashState* state, ThinArcPoint* scratch,
                         int stride, ThinArcPoint** on, ThinArcPoint** off) {
  ThinArcStepper s;
  miThinArcSetup(arc, &s, false);
  ThinArcPoint* lists[4];
  PointSink sink;
  for (int q = 0; q < 4; ++q) {
    lists[q] = scratch + static_cast<int64_t>(q) * stride;
    sink.next[q] = lists[q];
    sink.limit[q] = lists[q] + stride;
  }
  sink.shared = false;
  int sq = s.startAngle / kQuadrant;
  int64_t startPosition = -1;
  int32_t firstX = s.firstX, firstY = s.firstY;
  GenerateArcPoints(arc, &s, false, &sink, [&](const ThinArcStepper& t) {
    // The callback runs before the emission, so the count so far is the index that the start
    // quadrant's cut pixel will get.
    if (startPosition < 0 && (t.x == firstX || t.y == firstY)) startPosition = sink.next[sq] - lists[sq];
  });
  int64_t counts[4];
  for (int q = 0; q < 4; ++q) counts[q] = sink.next[q] - lists[q];
  PointRun runs[5];
  CollectRuns(arc, s, lists, counts, startPosition, runs);
  int64_t total = 0;
  int lastRun = -1, firstRun = -1;
  for (int i = 0; i < 5; ++i) {
    if (!runs[i].Length()) continue;
    total += runs[i].Length();
    lastRun = i;
    if (firstRun < 0) firstRun = i;
  }
  if (!total) return;
  ThinArcPoint first = runs[firstRun].At(0);
  ThinArcPoint last = runs[lastRun].At(runs[lastRun].Length() - 1);
  bool closedArc = s.startAngle == s.endAngle;
  // An arc that starts where the previous one ended shares that pixel: it is skipped and the
  // pattern carries on. Otherwise the pattern starts again from the dash offset.
  bool dropFirst = state->haveLastPoint && SamePoint(first, state->lastPoint);
  if (!dropFirst) {
    state->dashIndex = state->initialDashIndex;
    state->dashUsed = state->initialDashUsed;
  }
  if (!state->notFirstArc && !closedArc) {
    state->firstPoint = first;
    state->firstPointRecorded = true;
  }
  // A closed chain ends on its first point, drawn already; an arc of one point keeps it.
  bool dropLast = state->arcsFollowing == 0 && state->firstPointRecorded && SamePoint(last, state->firstPoint) &&
                  total > 1;
  if (!closedArc) {
    state->haveLastPoint = true;
    state->lastPoint = last;
  }
  const uint8_t* dashes = gc->dash;
  int n = static_cast<int>(gc->numInDashList);
  int index = state->dashIndex;
  int64_t remaining = static_cast<int64_t>(dashes[index]) - state->dashUsed;
  int64_t position = 0;
  for (int i = 0; i < 5; ++i) {
    for (int64_t k = 0; k < runs[i].Length(); ++k, ++position) {
      // A skipped joint uses up no dash length.
      if ((position == 0 && dropFirst) || (i == lastRun && k == runs[i].Length() - 1 && dropLast)) continue;
      while (remaining <= 0) {
        index = (index + 1) % n;
        remaining = dashes[index];
      }
      if (index & 1) *--*off = runs[i].At(k);
      else *(*on)++ = runs[i].At(k);
      --remaining;
    }
  }
  state->dashIndex = index;
  // With a dash of 4 and 2 used, one more point leaves 1 remaining, so 3 is stored for the next
  // arc.
  state->dashUsed = static_cast<int>(dashes[index] - remaining);
}

namespace {

bool DrawnByWideArcs(const WireArc& arc) {
  return arc.width != arc.height && (arc.width > kLargeArc || arc.height > kLargeArc);
}

struct ThinArcBuffers {
  ThinArcPoint* points;
  WirePoint* wire;
  uint32_t* widths;  // spans only
  int64_t n;  // points per quadrant
};

// Returns null for no entries or for more than 2 GB, so the byte count fits the 32-bit argument.
void* AllocateEntries(int64_t entries, size_t size) {
  uint64_t bytes = static_cast<uint64_t>(entries) * size;
  return entries > 0 && bytes <= 0x7FFFFFFF ? XallocBig(static_cast<uint32_t>(bytes)) : nullptr;
}

void FreeBuffers(ThinArcBuffers* b) {
  Xdealloc(b->points);
  Xdealloc(b->wire);
  Xdealloc(b->widths);
}

int RemoveRepeatedPoints(WirePoint* points, int n) {
  // Sorting by row and then column puts equal points side by side, so one pass can compact them in
  // place.
  std::sort(points, points + n, [](const WirePoint& a, const WirePoint& b) {
    return a.y != b.y ? a.y < b.y : a.x < b.x;
  });
  int m = 0;
  for (int i = 0; i < n; ++i)
    if (!m || points[i].x != points[m - 1].x || points[i].y != points[m - 1].y) points[m++] = points[i];
  return m;
}

// Draws the points as PolyPoint or as width-1 spans; points outside the 16-bit plane cannot be on any
// drawable and are left out rather than wrapped.
void DrawThinPoints(DrawableHeader* drawable, GCRecord* gc, ThinArcBuffers* b, const ThinArcPoint* points,
                    int64_t count) {
  // Only the span path adds the drawable's origin here; PolyPoint is given the points without it.
  int64_t dx = 0, dy = 0;
  if (b->widths && GCTranslates(gc)) {
    dx = drawable->x;
    dy = drawable->y;
  }
  int m = 0;
  for (int64_t i = 0; i < count; ++i) {
    int64_t x = points[i].x + dx, y = points[i].y + dy;
    if (x < INT16_MIN || x > INT16_MAX || y < INT16_MIN || y > INT16_MAX) continue;
    b->wire[m].x = static_cast<int16_t>(x);
    b->wire[m].y = static_cast<int16_t>(y);
    ++m;
  }
  if (!m) return;
  // The degenerate arcs (a width or height of 0 or 1) meet themselves; one pixel is drawn once.
  if (OverlapMatters(gc->alu)) m = RemoveRepeatedPoints(b->wire, m);
  if (b->widths) gc->ops->FillSpans(drawable, gc, m, b->wire, b->widths, 0);
  else gc->ops->PolyPoint(drawable, gc, kCoordModeOrigin, m, b->wire);
}

void DrawOffPoints(DrawableHeader* drawable, GCRecord* gc, ThinArcBuffers* b, const ThinArcPoint* points,
                   int64_t count) {
  if (count <= 0) return;
  // Solid and stippled fills paint gaps by borrowing the background pixel as foreground, which is
  // put back afterwards. Tiled and opaque stippled fills keep their own colours.
  bool swapColour = gc->fillStyle == kFillSolid || gc->fillStyle == kFillStippled;
  uint32_t foreground = gc->fgPixel;
  if (swapColour) SetDrawingForeground(drawable, gc, gc->bgPixel);
  DrawThinPoints(drawable, gc, b, points, count);
  if (swapColour) SetDrawingForeground(drawable, gc, foreground);
}

}  // namespace

// How far a thin arc's pixels may lie from its exact ellipse.
constexpr double kThinArcMargin = 2.0;

void miDrawThinArcs(DrawableHeader* drawable, GCRecord* gc, int count, WireArc* arcs) {
  if (count <= 0 || !arcs) return;
  int64_t n = 0;
  int thinArcs = 0;
  // Large arcs that are not circles are drawn at once, ahead of the thin ones. The rest set the
  // buffer size for the largest arc, so one allocation serves them all.
  for (int i = 0; i < count; ++i) {
    if (DrawnByWideArcs(arcs[i])) {
      miDrawArcs(drawable, gc, 1, &arcs[i]);
      continue;
    }
    int64_t bound = ThinArcPointBound(arcs[i]);
    n = bound > n ? bound : n;
    ++thinArcs;
  }
  if (n == 0) return;
  bool dashed = gc->lineStyle != kLineSolid;
  if (dashed && !DashListUsable(gc->dash, gc->numInDashList)) return;
  ThinArcBuffers b = {nullptr, nullptr, nullptr, n};
  // Having widths is also what makes DrawThinPoints choose spans over PolyPoint.
  if (gc->lineStyle != kLineSolid || gc->fillStyle != kFillSolid) {
    b.widths = static_cast<uint32_t*>(AllocateEntries(4 * n, sizeof(uint32_t)));
    if (!b.widths) return;
    for (int64_t i = 0; i < 4 * n; ++i) b.widths[i] = 1;
  }
  // A dashed arc uses the first 4n entries for its on and off points, filled from opposite ends,
  // and the last 4n as four quadrant lists. The lists hold at most 4n points together, so the two
  // ends cannot cross.
  b.points = static_cast<ThinArcPoint*>(AllocateEntries((dashed ? 8 : 4) * n, sizeof(ThinArcPoint)));
  b.wire = static_cast<WirePoint*>(AllocateEntries(4 * n, sizeof(WirePoint)));
  if (!b.points || !b.wire) {
    FreeBuffers(&b);
    return;
  }
  ThinArcDashState state = {};
  if (dashed) {
    miStepDashOffset(static_cast<uint16_t>(gc->dashOffset), &state.initialDashIndex, gc->dash,
                     static_cast<int>(gc->numInDashList), &state.initialDashUsed);
    state.dashIndex = state.initialDashIndex;
    state.dashUsed = state.initialDashUsed;
  }
  ThinArcPoint* middle = b.points + 4 * n;
  for (int i = 0; i < count; ++i) {
    if (DrawnByWideArcs(arcs[i])) continue;
    // Counted down before the visibility test, so it stays right when an arc is skipped.
    state.arcsFollowing = --thinArcs;
    // Dashed arcs are not skipped when out of sight, because their length moves the pattern on for
    // the arcs joined to them.
    if (!dashed && ArcOutlineMissesDrawable(arcs[i], drawable, kThinArcMargin)) continue;
    if (!dashed) {
      ThinArcPoint* end = miThinArcPoints(arcs[i], b.points, middle);
      DrawThinPoints(drawable, gc, &b, b.points, end - b.points);
      continue;
    }
    ThinArcPoint* on = b.points;
    ThinArcPoint* off = middle;
    miThinArcDashPoints(gc, arcs[i], &state, middle, static_cast<int>(n), &on, &off);
    state.notFirstArc = true;
    DrawThinPoints(drawable, gc, &b, b.points, on - b.points);
    // Gaps are painted for double dashes only; with on-off dashes those points are dropped.
    if (gc->lineStyle == kLineDoubleDash) DrawOffPoints(drawable, gc, &b, off, middle - off);
  }
  FreeBuffers(&b);
}

// Polygon filling. Rows are half-open: an edge covers its top scanline up to, not including, its bottom one,
// and a span runs from the left edge's x up to, not including, the right edge's, so polygons that share an
// edge never draw its pixels twice.
#include "polygon_fill.h"

#include <climits>
#include <cmath>

#include "draw_support.h"
#include "heap.h"

namespace {

// Turns polygon outlines into horizontal spans and hands them to the graphics context's FillSpans.
// miFillPoly makes the points absolute in place, then picks a filler. The convex filler walks two
// chains of edges down from the top vertex and emits one span per row. The general filler first
// sorts the edges into buckets by starting scanline, then keeps an active list in x order, from
// which the even-odd or the winding scan pairs edges into spans. Both step x in whole numbers
// through EdgeStepper. miFillDoublePolygon does the convex walk in floating point, for vertices
// that lie between pixels.
constexpr int kSmallCoordinate = -32767;
constexpr int kLargeCoordinate = 32767;
constexpr int kSpanBufferSize = 200;
constexpr int kBucketsPerBlock = 25;
constexpr double kVertexEpsilon = 1e-6;

// Bresenham stepping of an edge's x from scanline to scanline.
struct EdgeStepper {
  int x = 0;
  int error = 0;
  int m = 0;       // whole x step per scanline (truncated)
  int other = 0;   // the other step: m - 1 when the edge runs left, m + 1 when it runs right
  int increment1 = 0;  // error change with the other step
  int increment2 = 0;  // error change with m
};

// Sets the stepper so that x on each row is the exact crossing rounded up, whichever way the edge
// leans. With dy 3 and dx 4, m is 1 and other is 2, and the rows get x1, x1 + 2 and x1 + 3. With
// dx -4 they get x1, x1 - 1 and x1 - 2. A dy of 0 sets just x and keeps the old step values, so
// the stepper must be started again before it is stepped.
void StartEdge(int dy, int x1, int x2, EdgeStepper* s) {
  s->x = x1;
  if (dy == 0) return;
  int dx = x2 - x1;
  s->m = dx / dy;
  if (dx < 0) {
    s->other = s->m - 1;
    s->increment1 = 2 * (dy * (s->m - 1) - dx);
    s->increment2 = 2 * (dy * s->m - dx);
    s->error = s->increment1;
  } else {
    s->other = s->m + 1;
    s->increment1 = 2 * (dx - dy * (s->m + 1));
    s->increment2 = 2 * (dx - dy * s->m);
    s->error = s->increment2;
  }
}

void StepEdge(EdgeStepper* s) {
  // At an error of exactly 0 both directions take the step that ends further left, which keeps the
  // rounding up the same for left-leaning and right-leaning edges.
  bool takeOther = s->other > 0 ? s->error > 0 : s->error >= 0;
  if (takeOther) {
    s->x += s->other;
    s->error += s->increment1;
  } else {
    s->x += s->m;
    s->error += s->increment2;
  }
}

// Both divisions expect a positive b. Plain division truncates toward zero, which would miscount
// for the negative errors JumpEdge passes in: FloorDivide(-2, 6) gives -((2 + 5) / 6) = -1, where
// -2 / 6 gives 0.
int64_t FloorDivide(int64_t a, int64_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }
int64_t CeilingDivide(int64_t a, int64_t b) { return -FloorDivide(-a, b); }

// Steps an edge k scanlines at once, leaving the x and error that k single steps would. The error stays in
// a window of width 2 dy, so the number of the other steps taken follows from the error reached.
void JumpEdge(EdgeStepper* s, int64_t k) {
  // The two increments differ by exactly 2 dy, so dy need not be stored. The difference is 0 for a
  // stepper that was never started, and there is nothing to jump then.
  int64_t twoDy = int64_t{s->increment2} - s->increment1;
  if (k <= 0 || twoDy <= 0) return;
  int64_t twoR = s->increment2;
  int64_t others, x = s->x;
  if (s->other > 0) {  // the other step is taken while the error is above 0
    // With dy 3, dx 4 and k 2 the error starts at 2, so others = ceil((2 + 2) / 6) = 1 and x moves
    // by 1 * 2 + 1 = 3, as two single steps of 2 and 1 do.
    others = CeilingDivide(s->error + twoR * (k - 1), twoDy);
    x += int64_t{s->m} * k + others;
  } else {  // ... while it is at least 0
    // With dy 3, dx -4 and k 3 the error starts at -4, so others = floor((-4 + 4) / 6) + 1 = 1 and
    // x moves by -3 - 1 = -4.
    others = FloorDivide(s->error + twoR * (k - 1), twoDy) + 1;
    x += int64_t{s->m} * k - others;
  }
  s->x = static_cast<int>(x);
  // Every step counts increment2 here, and each other step takes 2 dy back off, because increment1
  // is increment2 - 2 dy.
  s->error = static_cast<int>(s->error + twoR * k - twoDy * others);
}

template <typename T>
T* AllocateArray(int64_t n) {
  // The product is formed in 64 bits and checked before it is narrowed for the heap call. Null
  // therefore means an empty request, an oversized one or a refusal, and callers treat these
  // alike.
  if (n <= 0 || n * static_cast<int64_t>(sizeof(T)) > 0x7FFFFFFF) return nullptr;
  return static_cast<T*>(Xalloc(static_cast<uint32_t>(n * sizeof(T))));
}

// Smallest and largest y, and the index of the first vertex with the smallest.
int PolygonYBounds(const WirePoint* p, int n, int* ymin, int* ymax) {
  int top = 0;
  *ymin = *ymax = p[0].y;
  for (int i = 1; i < n; ++i) {
    if (p[i].y < *ymin) {
      *ymin = p[i].y;
      top = i;
    }
    if (p[i].y > *ymax) *ymax = p[i].y;
  }
  return top;
}

// While an edge waits in a bucket, next links it to that bucket's other edges and back is not set.
// Once active, next and back form the list in x order. nextWinding links just the edges that open
// or close a filled stretch. lastScanline is the last row the edge covers, itself included.
struct PolygonEdge {
  int lastScanline;
  EdgeStepper step;
  PolygonEdge* next;
  PolygonEdge* back;
  PolygonEdge* nextWinding;
  int clockwise;
};

struct ScanlineBucket {
  int scanline;
  PolygonEdge* edges;
  ScanlineBucket* next;
};

// Buckets are carved out of blocks and are not freed singly; they go when FreeScanlineBlocks drops
// the chain of blocks.
struct ScanlineBucketBlock {
  ScanlineBucket buckets[kBucketsPerBlock];
  ScanlineBucketBlock* next;
};

struct PolygonEdgeTable {
  // The limits start crossed over. An outline of horizontal edges alone adds nothing to the table,
  // so ymin stays above ymax and the scans run no row.
  int ymax = kSmallCoordinate;
  int ymin = kLargeCoordinate;
  ScanlineBucket head = {0, nullptr, nullptr};
  ScanlineBucketBlock* blocks = nullptr;
  // Counts as full while no block exists, which makes the first insertion allocate one.
  int usedInBlock = kBucketsPerBlock;
};

void FreeScanlineBlocks(PolygonEdgeTable* table) {
  while (ScanlineBucketBlock* b = table->blocks) {
    table->blocks = b->next;
    Xdealloc(b);
  }
}

// Files the edge under its top scanline, with buckets in ascending scanline order and edges in
// ascending x within a bucket. The scans rely on both orders, since they look just at the front
// bucket and merge its edges in one pass. False means the heap refused a block, and the edge is
// then not linked.
bool InsertPolygonEdge(PolygonEdgeTable* table, PolygonEdge* edge, int scanline) {
  ScanlineBucket* previous = &table->head;
  ScanlineBucket* bucket = previous->next;
  while (bucket && bucket->scanline < scanline) {
    previous = bucket;
    bucket = bucket->next;
  }
  if (!bucket || bucket->scanline > scanline) {
    if (table->usedInBlock == kBucketsPerBlock) {
      auto* block = static_cast<ScanlineBucketBlock*>(Xalloc(sizeof(ScanlineBucketBlock)));
      if (!block) return false;
      block->next = table->blocks;
      table->blocks = block;
      table->usedInBlock = 0;
    }
    ScanlineBucket* fresh = &table->blocks->buckets[table->usedInBlock++];
    *fresh = {scanline, nullptr, bucket};
    previous->next = fresh;
    bucket = fresh;
  }
  PolygonEdge* before = nullptr;
  PolygonEdge* at = bucket->edges;
  while (at && at->step.x < edge->step.x) {
    before = at;
    at = at->next;
  }
  edge->next = at;
  if (before) before->next = edge;
  else bucket->edges = edge;
  return true;
}

bool BuildPolygonEdgeTable(int n, const WirePoint* points, PolygonEdgeTable* table, PolygonEdge* edges) {
  // Starting from the last point closes the outline.
  const WirePoint* previous = &points[n - 1];
  for (int i = 0; i < n; ++i) {
    const WirePoint* current = &points[i];
    const WirePoint *top, *bottom;
    int clockwise;
    if (previous->y > current->y) {
      top = current;
      bottom = previous;
      clockwise = 0;
    } else {
      top = previous;
      bottom = current;
      clockwise = 1;
    }
    if (bottom->y != top->y) {
      PolygonEdge* e = edges++;
      // An edge from y 2 to y 6 covers rows 2 to 5. Horizontal edges cover no row and are left
      // out, so the edge array may end up partly unused.
      e->lastScanline = bottom->y - 1;
      StartEdge(bottom->y - top->y, top->x, bottom->x, &e->step);
      e->clockwise = clockwise;
      e->nextWinding = nullptr;
      if (!InsertPolygonEdge(table, e, top->y)) return false;
      // Looking at previous alone is enough: going round the closed outline, the highest and the
      // lowest vertex each turn up as the start of an edge that is not horizontal.
      if (previous->y > table->ymax) table->ymax = previous->y;
      if (previous->y < table->ymin) table->ymin = previous->y;
    }
    previous = current;
  }
  return true;
}

// Both lists must already be in x order, so the walk through the active list never has to restart.
// The incoming list is used up, because its next pointers are rewritten; a bucket can be merged
// just once.
void MergeActiveEdges(PolygonEdge* active, PolygonEdge* incoming) {
  PolygonEdge* previous = active;
  PolygonEdge* at = active->next;
  while (incoming) {
    while (at && at->step.x < incoming->step.x) {
      previous = at;
      at = at->next;
    }
    PolygonEdge* following = incoming->next;
    incoming->next = at;
    if (at) at->back = incoming;
    incoming->back = previous;
    previous->next = incoming;
    previous = incoming;
    incoming = following;
  }
}

// Chains the edges where the winding number leaves 0 or returns to it, in pairs of left and right
// bounds. Windings of +1, +1, -1, -1 run through 1, 2, 1, 0, so the first and fourth edge are
// linked and the inner two are passed over. Unlinked edges may keep an old nextWinding, so the
// chain must be followed from the list head.
void LinkWindingEdges(PolygonEdge* active) {
  PolygonEdge* linked = active;
  bool outside = true;
  int winding = 0;
  for (PolygonEdge* e = active->next; e; e = e->next) {
    winding += e->clockwise ? 1 : -1;
    if ((outside && winding != 0) || (!outside && winding == 0)) {
      linked->nextWinding = e;
      linked = e;
      outside = !outside;
    }
  }
  linked->nextWinding = nullptr;
}

// Insertion sort of the active list by x; true when an edge moved. The walk back stops at the list head
// itself, so that no x value, however small, can run it off the list.
bool SortActiveEdges(PolygonEdge* active) {
  bool moved = false;
  PolygonEdge* e = active->next;
  while (e) {
    // Taken before the edge is relinked, since moving it changes its next.
    PolygonEdge* following = e->next;
    PolygonEdge* place = e->back;
    while (place != active && place->step.x > e->step.x) place = place->back;
    if (place != e->back) {
      e->back->next = e->next;
      if (e->next) e->next->back = e->back;
      e->next = place->next;
      e->back = place;
      place->next->back = e;
      place->next = e;
      moved = true;
    }
    e = following;
  }
  return moved;
}

// Collects spans and passes them on whenever the arrays are full. Nothing flushes on destruction,
// so the owner must call Flush after the last Add.
class SpanBuffer {
 public:
  SpanBuffer(DrawableHeader* d, GCRecord* gc) : d_(d), gc_(gc) {}
  void Add(int x, int y, int width) {
    starts_[n_] = {static_cast<int16_t>(x), static_cast<int16_t>(y)};
    widths_[n_] = static_cast<uint32_t>(width);
    if (++n_ == kSpanBufferSize) Flush();
  }
  void Flush() {
    if (n_) gc_->ops->FillSpans(d_, gc_, n_, starts_, widths_, 1);
    n_ = 0;
  }

 private:
  DrawableHeader* d_;
  GCRecord* gc_;
  WirePoint starts_[kSpanBufferSize];
  uint32_t widths_[kSpanBufferSize];
  int n_ = 0;
};

// Removes an edge that ends on this scanline or steps it; answers the edge that follows.
PolygonEdge* EvaluateEdge(PolygonEdge* e, int y, bool* removed) {
  PolygonEdge* following = e->next;
  if (e->lastScanline == y) {
    e->back->next = following;
    if (following) following->back = e->back;
    *removed = true;
  } else {
    StepEdge(&e->step);
  }
  return following;
}

// Scanlines above the visible rows are not walked: the active edges jump to the next scanline where
// something changes (a bucket of new edges, or the first visible row); those ending before it go.
int SkipHiddenScanlines(PolygonEdge* active, int y, const ScanlineBucket* bucket, int64_t top) {
  // The target lies below y: the bucket for y has already been merged and y is above the top. With
  // y -100, the next bucket at -40 and top 0, the first skip goes to -40 and the next one to 0.
  int target = bucket && bucket->scanline < top ? bucket->scanline : static_cast<int>(top);
  for (PolygonEdge* e = active->next; e;) {
    PolygonEdge* following = e->next;
    if (e->lastScanline < target) {
      e->back->next = following;
      if (following) following->back = e->back;
    } else {
      JumpEdge(&e->step, target - y);
    }
    e = following;
  }
  // Edges may have crossed during the jump, and the next merge needs them in x order.
  SortActiveEdges(active);
  return target;
}

// Each row runs in a fixed order: merge the edges that start here, emit spans between pairs, step
// or remove the edges, then sort again for the next row.
void ScanEvenOdd(const PolygonEdgeTable& table, PolygonEdge* active, SpanBuffer* spans, VisibleRows rows) {
  const ScanlineBucket* bucket = table.head.next;
  for (int y = table.ymin; y < table.ymax && y < rows.bottom; ++y) {
    if (bucket && bucket->scanline == y) {
      MergeActiveEdges(active, bucket->edges);
      bucket = bucket->next;
    }
    if (y < rows.top) {
      // One less than the target, because the loop's own increment follows the continue.
      y = SkipHiddenScanlines(active, y, bucket, rows.top) - 1;
      continue;
    }
    bool removed = false;
    PolygonEdge* e = active->next;
    while (e && e->next) {
      PolygonEdge* right = e->next;
      // Both x values are read before either edge is stepped.
      spans->Add(e->step.x, y, right->step.x - e->step.x);
      e = EvaluateEdge(e, y, &removed);
      e = EvaluateEdge(e, y, &removed);
    }
    SortActiveEdges(active);
  }
}

void ScanWinding(const PolygonEdgeTable& table, PolygonEdge* active, SpanBuffer* spans, VisibleRows rows) {
  const ScanlineBucket* bucket = table.head.next;
  for (int y = table.ymin; y < table.ymax && y < rows.bottom; ++y) {
    if (bucket && bucket->scanline == y) {
      MergeActiveEdges(active, bucket->edges);
      LinkWindingEdges(active);
      bucket = bucket->next;
    }
    if (y < rows.top) {
      y = SkipHiddenScanlines(active, y, bucket, rows.top) - 1;
      // The skip may have dropped or reordered edges, which makes the old chain useless.
      LinkWindingEdges(active);
      continue;
    }
    bool removed = false;
    PolygonEdge* leading = active->nextWinding;
    for (PolygonEdge* e = active->next; e;) {
      if (e == leading && e->nextWinding) {
        // The right bound lies further along the list and has not been stepped yet, so its x still
        // belongs to this row.
        spans->Add(e->step.x, y, e->nextWinding->step.x - e->step.x);
        leading = e->nextWinding->nextWinding;
      }
      e = EvaluateEdge(e, y, &removed);
    }
    // The sort must stand first: with the operands swapped, a removed edge would short-circuit it
    // and leave the list unsorted.
    if (SortActiveEdges(active) || removed) LinkWindingEdges(active);
  }
}

int CeilingOf(double v) {
  // Values beyond int are clamped first, since converting them would be undefined. Truncation
  // already rounds negative values up: -2.3 gives -2, while 2.3 needs the added 1 to give 3.
  if (v >= INT_MAX) return INT_MAX;
  if (v <= INT_MIN) return INT_MIN;
  int t = static_cast<int>(v);
  return (v == t || v < 0) ? t : t + 1;
}

bool NearlyEqual(double a, double b) { return std::fabs(a - b) < kVertexEpsilon; }

// Answers the first and the last scanline that fall inside the outline. A largest y of 5.0 gives
// 4, since the bottom is excluded, while 5.2 gives 5.
int DoublePolygonYBounds(const DoublePoint* p, int n, double yFraction, int* ymin, int* ymax) {
  int top = 0;
  double smallest = p[0].y, largest = p[0].y;
  for (int i = 1; i < n; ++i) {
    if (p[i].y < smallest) {
      smallest = p[i].y;
      top = i;
    }
    if (p[i].y > largest) largest = p[i].y;
  }
  *ymin = CeilingOf(smallest + yFraction);
  *ymax = CeilingOf(largest + yFraction - 1.0);
  return top;
}

}  // namespace

void miFillPoly(DrawableHeader* drawable, GCRecord* gc, int shape, int mode, int count, WirePoint* points) {
  if (count <= 0) return;
  int dx = 0, dy = 0;
  if (GCTranslates(gc)) {
    dx = drawable->x;
    dy = drawable->y;
  }
  if (mode == kCoordModePrevious) {
    points[0].x = static_cast<int16_t>(points[0].x + dx);
    points[0].y = static_cast<int16_t>(points[0].y + dy);
    // Each point builds on the one before, already made absolute, so the drawable's offset is
    // added to the first point alone.
    for (int i = 1; i < count; ++i) {
      points[i].x = static_cast<int16_t>(points[i].x + points[i - 1].x);
      points[i].y = static_cast<int16_t>(points[i].y + points[i - 1].y);
    }
  } else if (dx || dy) {
    for (int i = 0; i < count; ++i) {
      points[i].x = static_cast<int16_t>(points[i].x + dx);
      points[i].y = static_cast<int16_t>(points[i].y + dy);
    }
  }
  if (shape == kShapeConvex) miFillConvexPolygon(drawable, gc, count, points);
  else miFillGeneralPolygon(drawable, gc, count, points);
}

// Expects points that are already translated. False means just that the heap refused room;
// outlines with too few points or that are not convex count as handled.
bool miFillConvexPolygon(DrawableHeader* drawable, GCRecord* gc, int count, const WirePoint* points) {
  if (count < 3) return true;
  int ymin, ymax;
  int top = PolygonYBounds(points, count, &ymin, &ymax);
  int64_t rows = static_cast<int64_t>(ymax) - ymin + 1;
  auto* starts = AllocateArray<WirePoint>(rows);
  auto* widths = AllocateArray<uint32_t>(rows);
  if (!starts || !widths) {
    Xdealloc(starts);
    Xdealloc(widths);
    return false;
  }
  int nextLeft = top, nextRight = top;
  int y = points[top].y;
  int n = 0;
  EdgeStepper left, right;
  do {
    // One chain walks the points forward and the other backward, each wrapping at the array's end.
    // Either may lie on the left, depending on the outline's direction, which is why the row loop
    // orders the two x values itself.
    if (points[nextLeft].y == y) {
      int from = nextLeft;
      nextLeft = nextLeft + 1 >= count ? 0 : nextLeft + 1;
      StartEdge(points[nextLeft].y - points[from].y, points[from].x, points[nextLeft].x, &left);
    }
    if (points[nextRight].y == y) {
      int from = nextRight;
      nextRight = nextRight - 1 < 0 ? count - 1 : nextRight - 1;
      StartEdge(points[nextRight].y - points[from].y, points[from].x, points[nextRight].x, &right);
    }
    // Both edges stay straight until the nearer of the two next vertices. The count is 0 after a
    // horizontal edge, and the next pass then just moves that chain on.
    int scanlines = (points[nextLeft].y < points[nextRight].y ? points[nextLeft].y : points[nextRight].y) - y;
    if (scanlines < 0) {
      // A chain turned back upward: the polygon was not convex after all, and nothing is drawn.
      Xdealloc(starts);
      Xdealloc(widths);
      return true;
    }
    while (scanlines-- > 0 && n < rows) {
      int x1 = left.x < right.x ? left.x : right.x;
      int x2 = left.x < right.x ? right.x : left.x;
      starts[n] = {static_cast<int16_t>(x1), static_cast<int16_t>(y)};
      widths[n++] = static_cast<uint32_t>(x2 - x1);
      ++y;
      StepEdge(&left);
      StepEdge(&right);
    }
  } while (y != ymax && y < ymax);
  if (n) gc->ops->FillSpans(drawable, gc, n, starts, widths, 1);
  Xdealloc(starts);
  Xdealloc(widths);
  return true;
}

bool miFillGeneralPolygon(DrawableHeader* drawable, GCRecord* gc, int count, const WirePoint* points) {
  if (count < 3) return true;
  // One edge record per point: sized by the client, so from the heap.
  auto* edges = AllocateArray<PolygonEdge>(count);
  if (!edges) return false;
  PolygonEdgeTable table;
  PolygonEdge active = {};
  active.step.x = kSmallCoordinate;
  // A failed build may already have allocated some blocks, so they are freed here too.
  if (!BuildPolygonEdgeTable(count, points, &table, edges)) {
    FreeScanlineBlocks(&table);
    Xdealloc(edges);
    return false;
  }
  SpanBuffer spans(drawable, gc);
  VisibleRows rows = VisibleRowsOf(drawable, gc);
  if (gc->fillRule == 0) ScanEvenOdd(table, &active, &spans, rows);
  else ScanWinding(table, &active, &spans, rows);
  spans.Flush();
  FreeScanlineBlocks(&table);
  Xdealloc(edges);
  return true;
}

void miFillDoublePolygon(DrawableHeader* drawable, GCRecord* gc, int count, const DoublePoint* points, int xOffset,
                         int yOffset, double xFraction, double yFraction) {
  if (count < 3) return;
  if (GCTranslates(gc)) {
    xOffset += drawable->x;
    yOffset += drawable->y;
  }
  int ymin, ymax;
  int top = DoublePolygonYBounds(points, count, yFraction, &ymin, &ymax);
  int64_t rows = static_cast<int64_t>(ymax) - ymin + 1;
  // An outline that falls between two scanlines covers none: y from 2.2 to 2.8 gives ymin 3 and
  // ymax 2.
  if (rows <= 0) return;
  auto* starts = AllocateArray<WirePoint>(rows);
  auto* widths = AllocateArray<uint32_t>(rows);
  auto* used = AllocateArray<int>(count);
  if (!starts || !widths || !used) {
    Xdealloc(starts);
    Xdealloc(widths);
    Xdealloc(used);
    return;
  }
  for (int i = 0; i < count; ++i) used[i] = 0;
  // Both chains leave from the top vertex, so it starts one lower and can be left twice before its
  // count reaches 1.
  used[top] = -1;
  int nextLeft = top, nextRight = top;
  double xl = 0, xr = 0, ml = 0, mr = 0;
  int y = CeilingOf(points[top].y + yFraction);
  int n = 0;
  // Every pass either emits a scanline or moves a chain on; the bound only guards against outlines that
  // are not closed convex ones.
  int64_t passesLeft = 4 * static_cast<int64_t>(count) + rows + 4;
  while (y <= ymax && passesLeft-- > 0) {
    double leftY = points[nextLeft].y + yFraction;
    if ((y > leftY || NearlyEqual(y, leftY)) && used[nextLeft] != 1) {
      ++used[nextLeft];
      int from = nextLeft;
      nextLeft = nextLeft + 1 >= count ? 0 : nextLeft + 1;
      double height = points[nextLeft].y - points[from].y;
      if (height != 0.0) {
        ml = (points[nextLeft].x - points[from].x) / height;
        // Moves x from the vertex down to the scanline being sampled. An edge from (10, 2.25) to
        // (14, 4.25) has slope 2, so with zero fractions row 3 starts at 10 + 2 * 0.75 = 11.5. A
        // vertex matched within the tolerance may lie slightly below y, and the distance then
        // counts as 0.
        double below = y - (points[from].y + yFraction);
        xl = points[from].x + xFraction + ml * (below > 0 ? below : 0);
      }
    }
    double rightY = points[nextRight].y + yFraction;
    if (y > rightY || (NearlyEqual(y, rightY) && used[nextRight] != 1)) {
      ++used[nextRight];
      int from = nextRight;
      nextRight = nextRight - 1 < 0 ? count - 1 : nextRight - 1;
      double height = points[nextRight].y - points[from].y;
      if (height != 0.0) {
        mr = (points[nextRight].x - points[from].x) / height;
        double below = y - (points[from].y + yFraction);
        xr = points[from].x + xFraction + mr * (below > 0 ? below : 0);
      }
    }
    double available =
        (points[nextLeft].y < points[nextRight].y ? points[nextLeft].y : points[nextRight].y) + yFraction - y;
    if (available < kVertexEpsilon) {
      if (used[nextLeft] && used[nextRight]) break;
      continue;
    }
    // A remainder below 1 still holds the row y itself. With 2.5 available this pass emits two
    // rows and a later one, with 0.5 left, emits the third.
    int lines = static_cast<int>(available);
    if (lines == 0) lines = 1;
    while (lines-- > 0 && n < rows) {
      int cl = CeilingOf(xl), cr = CeilingOf(xr);
      starts[n].y = static_cast<int16_t>(y + yOffset);
      if (xl < xr) {
        widths[n] = static_cast<uint32_t>(cr - cl);
        starts[n].x = static_cast<int16_t>(cl + xOffset);
      } else {
        widths[n] = static_cast<uint32_t>(cl - cr);
        starts[n].x = static_cast<int16_t>(cr + xOffset);
      }
      ++n;
      ++y;
      xl += ml;
      xr += mr;
    }
  }
  if (n) gc->ops->FillSpans(drawable, gc, n, starts, widths, 1);
  Xdealloc(starts);
  Xdealloc(widths);
  Xdealloc(used);
}

// Outlines of wide ellipses: the spans of the upper half of an ellipse drawn with a wide line, kept in a
// small cache (programs redraw the same circles over and over) and drawn whole by mirroring.
#include <cmath>
#include <cstring>

#include "filled_arcs.h"
#include "heap.h"
#include "resource.h"
#include "wide_arcs.h"

namespace {

constexpr int kCacheEntries = 25;
constexpr int kLargestCachedHeight = 1500;

// An entry is in use when outline is not null, and the three sizes are its key. A larger stamp
// means more recent use, so entries still at stamp 0 are the first to be replaced.
struct CacheEntry {
  uint32_t stamp;
  uint16_t lineWidth, width, height;
  ArcOutline* outline;
};

// lastHit must stay a valid index into entries, because it is tried before the search without a
// range check.
struct WideEllipseSpanCache {
  CacheEntry entries[kCacheEntries];
  CacheEntry large;
  uint32_t counter;
  int lastHit;
  bool registered;
};

WideEllipseSpanCache Cache;

// Counts the rows above the last row of the upper half, leaving out the one-pixel top row. Height
// 10 with line width 4 gives 5 + 1 = 6.
int64_t OutlineRows(int lineWidth, int height) { return height / 2 + (lineWidth - 1) / 2; }

// Header and rows share one block, so one free releases both. The two extra rows hold the top
// pixel and the last row of the upper half. Just the header is cleared; row contents are undefined
// until a span routine writes them.
ArcOutline* AllocateOutline(int64_t n) {
  uint64_t bytes = sizeof(ArcOutline) + static_cast<uint64_t>(n + 2) * sizeof(ArcOutlineRow);
  if (bytes > 0x7FFFFFFF) return nullptr;
  auto* o = static_cast<ArcOutline*>(Xalloc(static_cast<uint32_t>(bytes)));
  if (!o) return nullptr;
  std::memset(o, 0, sizeof *o);
  o->rows = reinterpret_cast<ArcOutlineRow*>(o + 1);
  o->capacity = static_cast<int>(n + 2);
  return o;
}

// On first use of a generation the cache registers itself so that a server reset empties it.
void RegisterCache() {
  if (Cache.registered) return;
  ResourceType type = NewResourceType(FreeWideEllipseCache);
  if (!type) return;
  Cache.registered = true;
  AddResource(FakeClientID(0), type, &Cache);
}

// The flags and counts must be set first, since both span routines read top and bottom. Equal
// width and height have to take the circle path: the ellipse path divides by the difference of
// their squares.
void ComputeOutline(int lineWidth, const WireArc& arc, ArcOutline* o) {
  o->top = (lineWidth & 1) == 0 && (arc.width & 1) == 0;
  o->bottom = (arc.height & 1) == 0;
  o->singleCount = o->twoCount = o->rowCount = 0;
  o->centrePixel = false;
  if (arc.width == arc.height) miCircleOutlineSpans(lineWidth, arc.width, o);
  else miEllipseOutlineSpans(lineWidth, arc, o);
}

// Moves x outwards until the error is negative again, so callers can rely on e < 0 between rows.
void StepCircle(int64_t* x, int64_t* dx, int64_t* e, int64_t s) {
  *e += s;
  while (*e >= 0) {
    ++*x;
    *dx -= 8;
    *e += *dx;
  }
}

struct CircleStepper {
  int64_t x, y, s, dx, e;
};

// Sets the state just above the first row. Diameter 6 with odd false gives y 4, s 28, dx -4, e
// -32. The first row brings e to -4 and keeps x at 0, one pixel; the second brings it to 16, then
// two columns make it -16, and the width is 5.
CircleStepper StartCircle(int64_t diameter, bool odd) {
  CircleStepper c;
  c.x = 0;
  c.y = diameter / 2;
  c.s = 8 * c.y;
  if (odd) {
    c.dx = 0;
    c.e = (diameter & 1) ? -1 : -4 * c.y - 2;
  } else {
    c.y += 1;
    c.s += 4;
    c.dx = -4;
    c.e = (diameter & 1) ? -4 * c.y - 3 : -8 * c.y;
  }
  return c;
}

// Width of the row just stepped to.
int64_t StepCircleRow(CircleStepper* c, int64_t dy) {
  StepCircle(&c->x, &c->dx, &c->e, c->s);
  c->y -= 1;
  c->s -= 8;
  int64_t w = 2 * c->x + dy;
  // e equal to dx means the error was exactly zero before the last column was added: the circle
  // passes through that pixel, and the right-hand one is dropped.
  if (c->e == c->dx && w > 1) --w;
  return w;
}

int32_t Narrow(int64_t v) {
  return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : static_cast<int32_t>(v);
}

double SafeSqrt(double v) { return v > 0 ? std::sqrt(v) : 0.0; }

// Rounding both ends up makes the spans half open. With xorg 0, outer 5.3 and inner 3.2, the left
// span is -5 to -4 and the right one 4 to 5. Without a hole, rightWidth comes out zero or
// negative, which tells the fill to draw no second span.
void EncodeEllipseRow(ArcOutlineRow* row, double xorg, double outerX, double innerX) {
  row->leftX = CeilToInt(xorg - outerX);
  if (innerX > 0) {
    row->leftWidth = CeilToInt(xorg - innerX) - row->leftX;
    row->rightX = CeilToInt(innerX + xorg);
    row->rightWidth = CeilToInt(outerX + xorg) - row->rightX;
  } else {
    row->leftWidth = CeilToInt(outerX + xorg) - row->leftX;
    row->rightX = CeilToInt(innerX + xorg);
    row->rightWidth = -CeilToInt(xorg - innerX);
  }
}

void FreeOutline(ArcOutline* o) { Xdealloc(o); }

}  // namespace

// Saturates instead of overflowing the conversion, and turns NaN into 0.
int CeilToInt(double v) {
  if (!(v == v)) return 0;
  double c = std::ceil(v);
  if (c >= 2147483647.0) return INT32_MAX;
  if (c <= -2147483648.0) return INT32_MIN;
  return static_cast<int>(c);
}

int FloorToInt(double v) {
  if (!(v == v)) return 0;
  double f = std::floor(v);
  if (f >= 2147483647.0) return INT32_MAX;
  if (f <= -2147483648.0) return INT32_MIN;
  return static_cast<int>(f);
}

// Steps the outer and inner circles together, the inner one starting once the hole is reached.
// Diameter 4 and line width 2 give four rows: the top pixel, one single row of width 5, one row
// split around the hole, and the middle row. The counts end as 1 and 1, because the top and middle
// rows belong to neither.
void miCircleOutlineSpans(int lineWidth, int diameter, ArcOutline* o) {
  int64_t L = lineWidth, D = diameter;
  bool odd = (D & 1) != 0;
  int64_t hodd = odd ? 1 : 0, dy = 1 - hodd;
  CircleStepper outer = StartCircle(D + L, odd);
  int64_t Di = D - L;
  CircleStepper inner = {};
  if (Di > 0) {
    inner = StartCircle(Di, odd);
    o->centrePixel = o->top;
  } else {
    o->centrePixel = false;
  }
  // k rises by one per row and the hole begins when it turns positive. Without a hole it starts at
  // minus the row count and so reaches just 0.
  int64_t k = Di > 0 ? -L : -outer.y;
  int64_t singles = -k - (o->top ? 1 : 0), twos = outer.y + k;
  int p = 0;
  while (outer.y != 0 && p < o->capacity) {
    int64_t ow = StepCircleRow(&outer, dy);
    ArcOutlineRow& row = o->rows[p++];
    int64_t leftX = hodd - outer.x;
    row.leftX = Narrow(leftX);
    ++k;
    if (k <= 0) {
      row.leftWidth = Narrow(ow);
      row.rightX = 0;
      row.rightWidth = Narrow(leftX + ow);
    } else {
      int64_t iw = StepCircleRow(&inner, dy);
      row.leftWidth = Narrow(outer.x - inner.x);
      row.rightX = Narrow(hodd - inner.x + iw);
      row.rightWidth = Narrow(inner.x - outer.x + ow - iw);
    }
  }
  // The middle row is its own mirror image, so it leaves the counts and is drawn once. If it is a
  // single span, its rightWidth must drop to zero or below, or the fill would paint part of it
  // twice.
  if (o->bottom && p > 0) {
    if (twos) {
      --twos;
    } else {
      ArcOutlineRow& last = o->rows[p - 1];
      if (D < L) {
        last.rightWidth = Narrow(-((L - D) / 2));
        last.rightX = last.rightWidth;
      } else {
        last.rightWidth = 0;
      }
      --singles;
    }
  }
  o->singleCount = static_cast<int>(singles < 0 ? 0 : singles);
  o->twoCount = static_cast<int>(twos < 0 ? 0 : twos);
  o->rowCount = p;
}

// For each row y, finds heights s on the centre line where a circle of radius r, centred on the
// ellipse, touches the edge of the stroke. X(s) is that centre's x and U(s) the circle's half
// width at y, so the edges lie at X + U and X - U. Solving for s is a quartic, split into two
// quadratics through a root Z of a cubic.
void miEllipseOutlineSpans(int lineWidth, const WireArc& arc, ArcOutline* o) {
  double w = arc.width / 2.0, h = arc.height / 2.0, r = lineWidth / 2.0;
  double xorg = (arc.width & 1) ? 0.5 : 0.0;
  double Nk = w * w - h * h;
  double h4 = h * h * h * h;
  double N0 = (h4 - (r * w) * (r * w)) / Nk;
  double Vk = r * w * h * h / (2 * Nk);
  double Fk = h4 / Nk;
  int p = 0;
  if (o->top) {
    o->rows[p++] = {0, 1, 0, 0};
  }
  o->singleCount = o->twoCount = 0;
  // The first condition says that the ellipse's radius of curvature at the top, width squared over
  // twice the height, is at least half the line width.
  o->centrePixel = o->top && static_cast<double>(arc.width) * arc.width >= static_cast<double>(arc.height) * lineWidth &&
                   arc.height > lineWidth;
  // Lives outside the loop, so a row that finds no outer root keeps the width of the row before.
  double outerX = 0;
  auto X = [&](double s) {
    if (s > h - 1e-6) s = h;
    return w * SafeSqrt(1 - (s / h) * (s / h));
  };
  for (double y = (lineWidth - 1) / 2 + h; y > 0 && p < o->capacity; y -= 1) {
    double N = (y * y + N0) / 6;
    double Nc = N * N * N;
    double Vr = Vk * y;
    double t = Nc + Vr * Vr;
    double d = t + Nc;
    double Z;
    int flip;
    if (d < 0) {
      double b = N;
      d = Nc;
      if ((t < 0) == (b < 0)) {
        b = -b;
        d = -d;
      }
      double c = d != 0 ? -t / d : 1;
      // Rounding can push c just past 1 or -1, where acos would give NaN.
      c = c > 1 ? 1 : c < -1 ? -1 : c;
      Z = N - 2 * b * std::cos(std::acos(c) / 3);
      flip = (Z < 0) == (Vr < 0) ? 2 : 1;
    } else {
      d = Vr * std::sqrt(d);
      Z = N + std::cbrt(t + d) + std::cbrt(t - d);
      flip = 0;
    }
    double A = SafeSqrt(2 * Z - N0);
    double T = A != 0 ? (Fk - Z) * y / A : 0;
    double innerX = 0;
    bool found = false;
    auto U = [&](double s) {
      if (s > h - 1e-6) s = h;
      return SafeSqrt(r * r - (y - s) * (y - s));
    };
    double q = (y - A) * (y - A) - 4 * (Z + T);
    if (q >= 0) {
      double s = (std::sqrt(q) + y - A) / 2;
      if (s >= 0 && s < h + 1e-6) {
        found = true;
        if (flip == 2) innerX = X(s) - U(s);
        else outerX = X(s) + U(s);
      }
    }
    q = (y + A) * (y + A) - 4 * (Z - T);
    // With no root from the first quadratic, a negative discriminant is taken as a double root
    // that rounding has pushed below zero.
    if (q < 0 && !found) q = 0;
    if (q >= 0) {
      double s = (std::sqrt(q) + y + A) / 2;
      if (s < h + 1e-6) innerX = X(s) - U(s);
      s = (y + A - std::sqrt(q)) / 2;
      if (s >= 0) {
        if (flip == 1) innerX = X(s) - U(s);
        else outerX = X(s) + U(s);
      }
    }
    EncodeEllipseRow(&o->rows[p++], xorg, outerX, innerX);
    if (innerX > 0) ++o->twoCount;
    else ++o->singleCount;
  }
  if (o->bottom && p < o->capacity) {
    double outer = r + w, inner;
    if (h <= r && r <= w) inner = 0;
    else if (N0 >= 0 || -N0 >= h * h) inner = w - r;
    else {
      double x1 = w * SafeSqrt(1 + N0 / (h * h)) - SafeSqrt(N0 + r * r);
      inner = x1 < w - r ? x1 : w - r;
    }
    EncodeEllipseRow(&o->rows[p++], xorg, outer, inner);
  }
  o->rowCount = p;
  if (o->centrePixel && o->singleCount > 0) {
    // Splits the last single row around column 0: -2 to 2 becomes -2 to -1 and 1 to 2. The fill
    // puts the pixel back in the lower half alone.
    ArcOutlineRow& last = o->rows[(o->top ? 1 : 0) + o->singleCount - 1];
    last.leftWidth = -last.leftX;
    last.rightX = 1;
    last.rightWidth = -last.leftX;
    --o->singleCount;
    ++o->twoCount;
  } else {
    o->centrePixel = false;
  }
}

// The outline stays the cache's property and mustFree comes back false. A later call for another
// size may overwrite or free it, so it must be used before the next request.
ArcOutline* miCachedEllipseSpans(int lineWidth, const WireArc& arc, bool* mustFree) {
  if (lineWidth == 0) lineWidth = 1;
  *mustFree = false;
  RegisterCache();
  auto matches = [&](const CacheEntry& e) {
    return e.outline && e.lineWidth == lineWidth && e.width == arc.width && e.height == arc.height;
  };
  if (matches(Cache.entries[Cache.lastHit])) {
    Cache.entries[Cache.lastHit].stamp = ++Cache.counter;
    return Cache.entries[Cache.lastHit].outline;
  }
  for (int i = 0; i < kCacheEntries; ++i) {
    if (matches(Cache.entries[i])) {
      Cache.lastHit = i;
      Cache.entries[i].stamp = ++Cache.counter;
      return Cache.entries[i].outline;
    }
  }
  int64_t n = OutlineRows(lineWidth, arc.height);
  if (arc.height > kLargestCachedHeight) {
    // Tall outlines stay out of the cache; the last one is kept, since every dash of a huge dashed arc
    // asks for it again.
    CacheEntry& e = Cache.large;
    if (matches(e)) return e.outline;
    FreeOutline(e.outline);
    // Cleared before allocating, so a failure leaves no pointer to the freed block.
    e = CacheEntry{};
    e.outline = AllocateOutline(n);
    if (!e.outline) return nullptr;
    e.lineWidth = static_cast<uint16_t>(lineWidth);
    e.width = arc.width;
    e.height = arc.height;
    ComputeOutline(lineWidth, arc, e.outline);
    return e.outline;
  }
  int oldest = 0;
  for (int i = 1; i < kCacheEntries; ++i)
    if (Cache.entries[i].stamp < Cache.entries[oldest].stamp) oldest = i;
  CacheEntry& e = Cache.entries[oldest];
  // Different sizes can need equal room, such as height 10 with line width 4 and height 8 with
  // line width 6, both 6 rows plus 2. The block is then reused.
  if (!e.outline || e.outline->capacity != n + 2) {
    FreeOutline(e.outline);
    e.outline = AllocateOutline(n);
    if (!e.outline) {
      e.stamp = 0;
      e.lineWidth = e.width = e.height = 0;
      return nullptr;
    }
  }
  e.lineWidth = static_cast<uint16_t>(lineWidth);
  e.width = arc.width;
  e.height = arc.height;
  e.stamp = ++Cache.counter;
  Cache.lastHit = oldest;
  ComputeOutline(lineWidth, arc, e.outline);
  return e.outline;
}

void miFreeArcOutline(ArcOutline* outline) { FreeOutline(outline); }

// Clearing registered makes the next request register the cache again.
int FreeWideEllipseCache(void*, XID) {
  for (CacheEntry& e : Cache.entries) {
    FreeOutline(e.outline);
    e = CacheEntry{};
  }
  FreeOutline(Cache.large.outline);
  Cache.large = CacheEntry{};
  Cache.lastHit = 0;
  Cache.registered = false;
  return 0;
}

void miFillWholeWideEllipse(DrawableHeader* drawable, GCRecord* gc, const WireArc& arc) {
  int lineWidth = gc->lineWidth ? gc->lineWidth : 1;
  bool mustFree = false;
  ArcOutline* o = miCachedEllipseSpans(lineWidth, arc, &mustFree);
  if (!o) return;
  // A row gives at most four spans, two above and two below.
  int64_t room = 4 * (static_cast<int64_t>(o->rowCount) + 2);
  auto* starts = static_cast<WirePoint*>(room * sizeof(WirePoint) <= 0x7FFFFFFF
                                             ? Xalloc(static_cast<uint32_t>(room * sizeof(WirePoint)))
                                             : nullptr);
  auto* widths = static_cast<uint32_t*>(room * sizeof(uint32_t) <= 0x7FFFFFFF
                                            ? Xalloc(static_cast<uint32_t>(room * sizeof(uint32_t)))
                                            : nullptr);
  if (!starts || !widths) {
    Xdealloc(starts);
    Xdealloc(widths);
    if (mustFree) FreeOutline(o);
    return;
  }
  // An odd height has two middle rows, so the lower half starts one row further down; for an even
  // height yt and yb meet on the same row.
  int64_t cx = arc.x + arc.width / 2, yt = arc.y + arc.height / 2, yb = yt + (arc.height & 1);
  if (gc->translate) {
    cx += drawable->x;
    yt += drawable->y;
    yb += drawable->y;
  }
  int64_t n = OutlineRows(lineWidth, arc.height);
  yt -= n;
  yb += n;
  int count = 0;
  auto add = [&](int64_t x, int64_t y, int64_t width) {
    if (count < room) AddClippedSpan(starts, widths, &count, x, y, width);
  };
  const ArcOutlineRow* row = o->rows;
  const ArcOutlineRow* end = o->rows + o->rowCount;
  if (o->top && row < end) {
    add(cx, yt - 1, 1);
    ++row;
  }
  for (int i = 0; i < o->singleCount && row < end; ++i, ++row, ++yt, --yb) {
    add(cx + row->leftX, yt, row->leftWidth);
    add(cx + row->leftX, yb, row->leftWidth);
  }
  if (o->centrePixel) add(cx, yb, 1);
  for (int i = 0; i < o->twoCount && row < end; ++i, ++row, ++yt, --yb) {
    add(cx + row->leftX, yt, row->leftWidth);
    add(cx + row->rightX, yt, row->rightWidth);
    add(cx + row->leftX, yb, row->leftWidth);
    add(cx + row->rightX, yb, row->rightWidth);
  }
  if (o->bottom && row < end) {
    add(cx + row->leftX, yt, row->leftWidth);
    if (row->rightWidth >= 1) add(cx + row->rightX, yt, row->rightWidth);
  }
  if (mustFree) FreeOutline(o);
  // Upper and lower rows alternate, so the last argument declares the spans unsorted.
  if (count) gc->ops->FillSpans(drawable, gc, count, starts, widths, 0);
  Xdealloc(starts);
  Xdealloc(widths);
}

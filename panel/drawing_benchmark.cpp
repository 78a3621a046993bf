// The drawing benchmark: a server-internal X window beside the Graphics page in which each operation group
// is drawn for five seconds through a scratch GC's operation vector, counting the primitives drawn.
#include <cstring>

#include "benchmark.h"
#include "client.h"
#include "drawable.h"
#include "gc.h"
#include "host_window.h"
#include "log.h"
#include "resource.h"
#include "screen.h"
#include "server_main.h"
#include "window.h"

namespace {

// Measures how fast the server draws, as primitives per second for a numbered operation group.
// CreateBenchmarkWindow has to succeed first: it makes the window and fills the shared workload
// with shapes, and until then RunBenchmark returns 0. RunBenchmark clears the window, picks a line
// and fill setup and a draw function for the group, and hands both to TimeLoop. TimeLoop prepares
// a GC, with a pattern pixmap where the setup asks for one, and repeats the draw function until
// the time is up. DestroyBenchmarkWindow releases the window and allows a new one to be created.
constexpr uint32_t kLoopMs = 5000;
constexpr int kBenchmarkWidth = 150;
constexpr int kLeastHeight = 150;

// GC component bits used here.
enum : uint32_t {
  kGCForeground = 4, kGCBackground = 8, kGCLineWidth = 0x10, kGCLineStyle = 0x20, kGCCapStyle = 0x40,
  kGCJoinStyle = 0x80, kGCFillStyle = 0x100, kGCTile = 0x400, kGCStipple = 0x800,
};
enum : uint32_t { kLineSolid = 0, kLineOnOffDash = 1, kLineDoubleDash = 2 };
enum : uint32_t { kFillSolid = 0, kFillTiled = 1, kFillOpaqueStippled = 3 };
enum : uint32_t { kCapButt = 1, kJoinMiter = 0 };

WindowRecord* benchmarkWindow = nullptr;
XID benchmarkId = 0;

// Coordinates shared by the draw functions. They are computed once per window, so the timed loop
// spends nothing on building shapes.
struct Workload {
  WirePoint polyline[5 * 10];
  WirePoint widePolyline[100];
  WireSegment segments[50];
  WireRectangle rectangles[20];
  WireArc arcs[10];
  WirePoint smallPolygon[3];
  WirePoint bigPolygon[4];
};
Workload work;

// Only bigPolygon depends on the window size. The other shapes have fixed coordinates that stay
// below 150 both ways, within kBenchmarkWidth and kLeastHeight.
void MakeWorkload(int width, int height) {
  for (int line = 0; line < 10; ++line)
    for (int p = 0; p < 5; ++p)
      work.polyline[line * 5 + p] = {static_cast<int16_t>(5 + p * 25), static_cast<int16_t>(5 + line * 12 + (p & 1) * 8)};
  for (int p = 0; p < 100; ++p)
    work.widePolyline[p] = {static_cast<int16_t>(10 + (p % 10) * 12 + (p & 1) * 4), static_cast<int16_t>(10 + (p / 10) * 12)};
  for (int s = 0; s < 50; ++s) {
    // Five diagonals to a row. The row offset wraps at 140 to stay inside the window, so segment
    // 35 (7 * 20 % 140 = 0) starts over at the top and segments 35 to 49 repeat 0 to 14.
    int x = (s % 5) * 20, y = (s / 5) * 20 % 140;
    work.segments[s] = {static_cast<int16_t>(5 + x), static_cast<int16_t>(5 + y), static_cast<int16_t>(25 + x),
                        static_cast<int16_t>(25 + y)};
  }
  // x steps by 5 and returns to the left after twelve rectangles while y keeps growing: r = 12
  // gives x = 5, y = 65.
  for (int r = 0; r < 20; ++r)
    work.rectangles[r] = {static_cast<int16_t>(5 + r * 5 % 60), static_cast<int16_t>(5 + r * 5), 60, 40};
  // Arc angles are in 64ths of a degree in the X protocol, so 360 * 64 makes a full ellipse.
  for (int a = 0; a < 10; ++a)
    work.arcs[a] = {static_cast<int16_t>(5 + a * 8), static_cast<int16_t>(5 + a * 8), 60, 50, 0, 360 * 64};
  work.smallPolygon[0] = {20, 20};
  work.smallPolygon[1] = {30, 30};
  work.smallPolygon[2] = {12, 32};
  work.bigPolygon[0] = {2, 2};
  work.bigPolygon[1] = {static_cast<int16_t>(width - 4), 10};
  work.bigPolygon[2] = {static_cast<int16_t>(width - 10), static_cast<int16_t>(height - 4)};
  work.bigPolygon[3] = {6, static_cast<int16_t>(height - 20)};
}

// Patterns of the tile and the stipple.
const uint8_t kTileBits[16][2] = {{0xF0, 0x0F}, {0xF0, 0x0F}, {0xF0, 0x0F}, {0xF0, 0x0F}, {0x0F, 0xF0}, {0x0F, 0xF0},
                                  {0x0F, 0xF0}, {0x0F, 0xF0}, {0xF0, 0x0F}, {0xF0, 0x0F}, {0xF0, 0x0F}, {0xF0, 0x0F},
                                  {0x0F, 0xF0}, {0x0F, 0xF0}, {0x0F, 0xF0}, {0x0F, 0xF0}};
const uint8_t kStippleBits[8] = {0x81, 0x42, 0x24, 0x18, 0x18, 0x24, 0x42, 0x81};

// A pixmap of the pattern: set bits in the foreground pixel, clear ones in the background.
PixmapRecord* PatternPixmap(ScreenRecord* screen, int depth, int size, bool wide) {
  // The size has to match the table that `wide` selects: 16 for the tile bits, 8 for the stipple
  // bits. The caller owns the returned pixmap, and null means that it could not be made.
  PixmapRecord* pixmap = screen->CreatePixmap(screen, size, size, depth);
  if (!pixmap) return nullptr;
  GCRecord* gc = BorrowScratchGC(depth, screen);
  if (!gc) {
    screen->DestroyPixmap(pixmap);
    return nullptr;
  }
  // A pixmap of depth 1 is a mask and takes plain 1 and 0; deeper ones take the screen's black and
  // white pixels.
  uint32_t one = depth == 1 ? 1 : screen->blackPixel, zero = depth == 1 ? 0 : screen->whitePixel;
  GCValue value;
  // The whole pixmap is first painted with the clear-bit colour, since a new pixmap has no defined
  // contents; the set bits are then drawn over it.
  value.value = zero;
  ApplyGCValues(gc, kGCForeground, &value, 0);
  ValidateGCForDrawable(&pixmap->drawable, gc);
  WireRectangle all = {0, 0, static_cast<uint16_t>(size), static_cast<uint16_t>(size)};
  gc->ops->PolyFillRectangle(&pixmap->drawable, gc, 1, &all);
  value.value = one;
  ApplyGCValues(gc, kGCForeground, &value, 0);
  // The GC has changed since the last validation, so it is validated again before its operation
  // vector is used.
  ValidateGCForDrawable(&pixmap->drawable, gc);
  // Room for the largest pattern with every bit set, 16 * 16 = 256.
  WirePoint points[256];
  int count = 0;
  for (int y = 0; y < size; ++y)
    for (int x = 0; x < size; ++x) {
      // The leftmost pixel is the highest bit of its byte. In the wide table x = 10 reads byte 1
      // with a shift of 7 - 2 = 5.
      bool set = wide ? (kTileBits[y][x / 8] >> (7 - x % 8)) & 1 : (kStippleBits[y] >> (7 - x)) & 1;
      if (set) points[count++] = {static_cast<int16_t>(x), static_cast<int16_t>(y)};
    }
  gc->ops->PolyPoint(&pixmap->drawable, gc, 0, count, points);
  ReturnScratchGC(gc);
  return pixmap;
}

// The state of one timing loop. A tiled fill style goes with `tile` and a stippled one with
// `stipple`, since these flags decide whether the pattern pixmap is created and set.
struct LoopSetup {
  uint32_t lineWidth, lineStyle, fillStyle;
  bool tile, stipple;
};

using Drawer = int (*)(DrawableHeader* d, GCRecord* gc);

// The return value of a draw function is what TimeLoop adds up. Here a polyline of five points
// counts as one primitive, not as four lines.
int DrawPolylines(DrawableHeader* d, GCRecord* gc) {
  for (int line = 0; line < 10; ++line) gc->ops->PolyLine(d, gc, 0, 5, &work.polyline[line * 5]);
  return 10;
}
int DrawRectangles(DrawableHeader* d, GCRecord* gc) {
  gc->ops->PolyRectangle(d, gc, 20, work.rectangles);
  return 20;
}
int DrawArcs(DrawableHeader* d, GCRecord* gc) {
  gc->ops->PolyArc(d, gc, 10, work.arcs);
  return 10;
}
int DrawSmallPolygons(DrawableHeader* d, GCRecord* gc) {
  for (int i = 0; i < 10; ++i) gc->ops->FillPoly(d, gc, 2, 0, 3, work.smallPolygon);
  return 10;
}
int DrawBigPolygon(DrawableHeader* d, GCRecord* gc) {
  gc->ops->FillPoly(d, gc, 2, 0, 4, work.bigPolygon);
  return 1;
}
int DrawFilledArcs(DrawableHeader* d, GCRecord* gc) {
  gc->ops->PolyFillArc(d, gc, 10, work.arcs);
  return 10;
}
int DrawFilledRectangles(DrawableHeader* d, GCRecord* gc) {
  gc->ops->PolyFillRectangle(d, gc, 20, work.rectangles);
  return 20;
}
// Counts the two calls, not the lines inside them, so this rate is on a different scale from those
// of the other groups.
int DrawWideLinesAndSegments(DrawableHeader* d, GCRecord* gc) {
  gc->ops->PolyLine(d, gc, 0, 100, work.widePolyline);
  gc->ops->PolySegment(d, gc, 50, work.segments);
  return 2;
}

// One timing loop: primitives per second.
uint32_t TimeLoop(const LoopSetup& setup, Drawer draw) {
  DrawableHeader* d = &benchmarkWindow->drawable;
  ScreenRecord* screen = d->screen;
  GCRecord* gc = NewScratchGC(screen, d->depth);
  if (!gc) return 0;
  PixmapRecord* tile = setup.tile ? PatternPixmap(screen, d->depth, 16, true) : nullptr;
  PixmapRecord* stipple = setup.stipple ? PatternPixmap(screen, 1, 8, false) : nullptr;
  // The values are matched to the mask bits from the lowest bit upwards, so their order must
  // follow the bit values and not the order in which the mask is written.
  GCValue values[6];
  values[0].value = screen->blackPixel;
  values[1].value = setup.lineWidth;
  values[2].value = setup.lineStyle;
  values[3].value = kCapButt;
  values[4].value = kJoinMiter;
  values[5].value = setup.fillStyle;
  ApplyGCValues(gc, kGCForeground | kGCLineWidth | kGCLineStyle | kGCCapStyle | kGCJoinStyle | kGCFillStyle, values, 0);
  if (tile) {
    // The last argument is 1 in the two calls that hand over a pixmap pointer and 0 in those with
    // plain numbers.
    GCValue v;
    v.pointer = tile;
    ApplyGCValues(gc, kGCTile, &v, 1);
  }
  if (stipple) {
    GCValue v[2];
    v[0].value = screen->whitePixel;
    v[1].pointer = stipple;
    ApplyGCValues(gc, kGCBackground | kGCStipple, v, 1);
  }
  uint32_t start = MillisecondClock(), elapsed = 0;
  uint64_t primitives = 0;
  bool dark = true;
  // Unsigned subtraction survives a wrap of the 32-bit clock: from 0xFFFFFF00 to 0x100 is 0x200,
  // or 512 ms. The time is checked between draws, so the last draw may run past the limit.
  while ((elapsed = MillisecondClock() - start) < kLoopMs) {
    GCValue v;
    // Alternating black and white makes successive passes paint in different colours. The GC
    // change and its validation are inside the loop and count towards the measured time.
    v.value = dark ? screen->blackPixel : screen->whitePixel;
    dark = !dark;
    ApplyGCValues(gc, kGCForeground, &v, 0);
    ValidateGCForDrawable(d, gc);
    primitives += static_cast<uint64_t>(draw(d, gc));
  }
  // The GC goes first because it still refers to the pattern pixmaps.
  DisposeGC(gc, 0);
  if (tile) screen->DestroyPixmap(tile);
  if (stipple) screen->DestroyPixmap(stipple);
  // Divides by the time really taken, not by kLoopMs: 12000 primitives in 5010 ms give 2395. The
  // product is 64 bits wide, as 32 bits would overflow above about 4.29 million primitives.
  return elapsed ? static_cast<uint32_t>(primitives * 1000 / elapsed) : 0;
}

}  // namespace

// Fails when a benchmark window already exists or there is no root window yet.
bool CreateBenchmarkWindow(int x, int y, int width, int height) {
  if (benchmarkWindow || !RootWindowTable || !RootWindowTable[0]) return false;
  WindowRecord* root = RootWindowTable[0];
  benchmarkId = FakeClientID(0);
  // In mask bit order: the background pixel, then override-redirect, which keeps a window manager
  // from reparenting or decorating the window.
  uint32_t values[2] = {root->drawable.screen->whitePixel, 1};
  int error = 0;
  benchmarkWindow = CreateChildWindow(benchmarkId, root, x, y, static_cast<unsigned>(width), static_cast<unsigned>(height), 1,
                                      1, kCWBackPixel | kCWOverrideRedirect, values, 0, ServerClient, 0, &error);
  if (!benchmarkWindow) return false;
  if (!AddResource(benchmarkId, kResourceWindow, benchmarkWindow)) {
    benchmarkWindow = nullptr;
    return false;
  }
  MakeWorkload(width, height);
  MapSingleWindow(benchmarkWindow, ServerClient);
  return true;
}

void DestroyBenchmarkWindow() {
  if (!benchmarkWindow) return;
  // The window was registered as a resource, so it is released through its id; the pointer is
  // invalid afterwards and is cleared.
  ReleaseResourceByType(benchmarkId, kResourceWindow, 0);
  benchmarkWindow = nullptr;
  benchmarkId = 0;
}

// Returns 0 for an unknown group as well as for a missing window. The call blocks for the whole
// measurement.
uint32_t RunBenchmark(int group) {
  if (!benchmarkWindow) return 0;
  DrawableHeader* d = &benchmarkWindow->drawable;
  d->screen->ClearArea(benchmarkWindow, 0, 0, d->width, d->height, 0);
  switch (group) {
    case 0:
      // Two loops run one after the other, so this group takes about ten seconds and returns the
      // sum of two rates; group 10 does the same.
      return TimeLoop({0, kLineOnOffDash, kFillSolid, false, false}, DrawPolylines) +
             TimeLoop({0, kLineDoubleDash, kFillSolid, false, false}, DrawPolylines);
    case 1: return TimeLoop({0, kLineSolid, kFillSolid, false, false}, DrawRectangles);
    case 2: return TimeLoop({0, kLineSolid, kFillSolid, false, false}, DrawArcs);
    case 3: return TimeLoop({10, kLineSolid, kFillSolid, false, false}, DrawPolylines);
    case 4: return TimeLoop({10, kLineSolid, kFillSolid, false, false}, DrawRectangles);
    case 5: return TimeLoop({10, kLineSolid, kFillSolid, false, false}, DrawArcs);
    case 6: return TimeLoop({0, kLineSolid, kFillSolid, false, false}, DrawSmallPolygons);
    case 7: return TimeLoop({0, kLineSolid, kFillSolid, false, false}, DrawBigPolygon);
    case 8: return TimeLoop({0, kLineSolid, kFillSolid, false, false}, DrawFilledArcs);
    case 9: return TimeLoop({0, kLineSolid, kFillTiled, true, false}, DrawFilledRectangles);
    case 10:
      return TimeLoop({0, kLineSolid, kFillOpaqueStippled, false, true}, DrawFilledRectangles) +
             TimeLoop({0, kLineSolid, kFillTiled, true, false}, DrawFilledRectangles);
    case 11: return TimeLoop({10, kLineSolid, kFillSolid, false, false}, DrawWideLinesAndSegments);
    default: return 0;
  }
}

int BenchmarkWidth() { return kBenchmarkWidth; }
int BenchmarkLeastHeight() { return kLeastHeight; }

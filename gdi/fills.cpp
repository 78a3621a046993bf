// Area fills through GDI: spans, rectangles, polygons and filled arcs with the GC's brush in one pass, or
// with the two solid brushes of a plane-masked fill in two passes.
#include <cstdlib>
#include <cstring>

#include "batch_drawing.h"
#include "dc_record.h"
#include "drawing_ops.h"
#include "filled_arcs.h"
#include "gc_ops.h"
#include "gdi_objects.h"
#include "heap.h"
#include "images.h"
#include "os_platform.h"
#include "polygon_fill.h"

namespace {

// A list of exactly 512 entries still fits the shared buffer; one of 513 goes to the heap.
constexpr int kSharedEntries = 512;
constexpr int kCopy = 3;

// PatRop gives the raster operation that PatBlt-style calls take as an argument, Rop2 the mode
// that Polygon, Ellipse, Pie and Chord read from the DC. The mask keeps the index within 0 to 15.
DWORD PatRop(int function) { return RopTables.patBlt[function & 15]; }
int Rop2(int function) { return static_cast<int>(RopTables.rop2[function & 15]); }

// After this call GDI takes coordinates relative to the drawable. Paths whose coordinates are
// already absolute set the origin to 0, 0 instead, since the offset would otherwise count twice.
void SetDrawableOrigin(DcRecord* dc, DrawableHeader* drawable) {
  sysSetViewportOrg(dc, DrawableOriginX(drawable), DrawableOriginY(drawable));
}

// A scratch list: the shared buffer for short lists, a heap block for long ones.
template <typename T>
struct Scratch {
  // Null when the heap block could not be had, so callers test it before use. The entries are not
  // initialised.
  T* items;
  bool heap;
  explicit Scratch(int count, T* shared) : items(shared), heap(count > kSharedEntries) {
    if (heap) items = static_cast<T*>(Xalloc(static_cast<uint32_t>(sizeof(T) * static_cast<uint64_t>(count))));
  }
  ~Scratch() {
    if (heap) Xdealloc(items);
  }
};

// One buffer serves each element type, so two live Scratch lists of the same type would overwrite
// each other.
POINT SharedPoints[kSharedEntries];
WireRectangle SharedRectangles[kSharedEntries];

// Turns relative points into absolute ones in place, as a running sum: (10,10), (5,0), (0,5)
// become (10,10), (15,10), (15,15). The first point is the start and stays as it is. Running it
// twice on the same points with the same mode would add the offsets again.
void MakeAbsolute(int mode, int count, WirePoint* points) {
  if (mode != kCoordModePrevious) return;
  for (int i = 1; i < count; ++i) {
    points[i].x = static_cast<int16_t>(points[i].x + points[i - 1].x);
    points[i].y = static_cast<int16_t>(points[i].y + points[i - 1].y);
  }
}

int16_t Clamp16(int32_t v) { return static_cast<int16_t>(v < -32768 ? -32768 : (v > 32767 ? 32767 : v)); }

// Expects the pen, origin and polygon fill mode to be set already. In the two-pass case brush A
// with alu must come before brush B with alu2, because the second operation works on the pixels
// the first one left.
void DrawPolygonPasses(DrawableHeader* drawable, GCRecord* gc, GdiGcState* s, const POINT* points, int count) {
  DcRecord* dc = s->dc;
  if (FillState(s) == kFillTwoPasses) {
    sysSelectBrush(dc, s->passBrushA, gc, drawable);
    sysSetROP2(dc, Rop2(s->alu));
    Polygon(dc->hdc, points, count);
    sysSelectBrush(dc, s->passBrushB, gc, drawable);
    sysSetROP2(dc, Rop2(s->alu2));
    Polygon(dc->hdc, points, count);
  } else {
    sysSelectBrush(dc, s->brush, gc, drawable);
    sysSetROP2(dc, Rop2(s->fillAlu));
    Polygon(dc->hdc, points, count);
  }
  // Leaves the DC with the mode for alu, which is the one sysValidateGC compares against.
  sysSetROP2(dc, Rop2(s->alu));
}

// Step 3 of the Windows polygon fill: one GDI Polygon without outline.
void FillPolygonWithGdi(DrawableHeader* drawable, GCRecord* gc, int mode, int count, WirePoint* points) {
  GdiGcState* s = GcState(gc);
  DcRecord* dc = s->dc;
  sysSetPolyFillMode(dc, gc->fillRule ? WINDING : ALTERNATE);
  sysSelectPen(dc, nullptr);
  SetDrawableOrigin(dc, drawable);
  // The sum has to be done on the wire points before they are copied, since the copy loop takes
  // each point as absolute.
  MakeAbsolute(mode, count, points);
  Scratch<POINT> widened(count, SharedPoints);
  if (!widened.items) return;
  for (int i = 0; i < count; ++i) widened.items[i] = {points[i].x, points[i].y};
  DrawPolygonPasses(drawable, gc, s, widened.items, count);
}

// The DC must already hold the ROP2 mode for the same function: the curved shapes use that mode,
// while the thin case hands the function to PatBlt.
void FillArc(DcRecord* dc, const WireArc& arc, int function, int arcMode) {
  int extent = arc.angle2;
  // An arc one pixel wide or high, or less, is painted as a bar at least one pixel thick: width 0
  // and height 10 give a 1 by 10 bar. This comes before the extent test, so the bar is painted
  // whatever the angles are.
  if (arc.width <= 1 || arc.height <= 1) {
    PatBlt(dc->hdc, arc.x, arc.y, arc.width > 1 ? arc.width : 1, arc.height > 1 ? arc.height : 1, PatRop(function));
    return;
  }
  if (extent == 0) return;
  // Angles are in 64ths of a degree, so 23040 is 360 degrees, and the sign is the direction. GDI
  // leaves out the right and bottom edges of the bounding box, hence the extra one: x 10 and width
  // 20 give a right edge of 31.
  if (std::abs(extent) >= 23040) {
    Ellipse(dc->hdc, arc.x, arc.y, arc.x + arc.width + 1, arc.y + arc.height + 1);
    return;
  }
  ArcEndPoints e = sysArcEndPoints(arc);
  // The extent is neither zero nor a full turn here, but both ends can still round to the same
  // pixel. Pie and Chord could not tell a direction from such ends, so the whole ellipse is drawn.
  if (e.startX == e.endX && e.startY == e.endY) {
    Ellipse(dc->hdc, e.left, e.top, e.right + 1, e.bottom + 1);
  } else if (arcMode == 1) {
    // Arc mode 1 is the X pie slice, closed through the centre; otherwise the two ends are joined
    // by a straight chord.
    Pie(dc->hdc, e.left, e.top, e.right + 1, e.bottom + 1, e.startX, e.startY, e.endX, e.endY);
  } else {
    Chord(dc->hdc, e.left, e.top, e.right + 1, e.bottom + 1, e.startX, e.startY, e.endX, e.endY);
  }
}

// The function is used twice: as the DC's ROP2 mode for the curved shapes and as FillArc's
// argument for the thin ones. The ROP2 mode stays set afterwards, so sysPolyFillArc restores it
// after the last pass.
void FillArcPass(DcRecord* dc, SysBrush* brush, GCRecord* gc, DrawableHeader* drawable, int count, const WireArc* arcs,
                 int function) {
  sysSelectBrush(dc, brush, gc, drawable);
  sysSetROP2(dc, Rop2(function));
  for (int i = 0; i < count; ++i) FillArc(dc, arcs[i], function, gc->arcMode);
}

// The raster operation travels with each call, so the DC's ROP2 mode is neither set nor restored.
// Callers take out the kFillByBlits state first and have the origin ready.
void FillRectanglePasses(DrawableHeader* drawable, GCRecord* gc, GdiGcState* s, WireRectangle* rectangles, int count) {
  DcRecord* dc = s->dc;
  if (FillState(s) == kFillTwoPasses) {
    sysSelectBrush(dc, s->passBrushA, gc, drawable);
    QWGDIPolyFillRectangle(dc->hdc, rectangles, count, PatRop(s->alu));
    sysSelectBrush(dc, s->passBrushB, gc, drawable);
    QWGDIPolyFillRectangle(dc->hdc, rectangles, count, PatRop(s->alu2));
  } else {
    sysSelectBrush(dc, s->brush, gc, drawable);
    QWGDIPolyFillRectangle(dc->hdc, rectangles, count, PatRop(s->fillAlu));
  }
}

// A few unsorted spans (a small filled arc's rows come from its top and bottom alternately) are put in line
// order, so that the batch fill paints runs of equal spans as one rectangle. Each pixel still takes the
// brush once through the same raster operation, so the order changes no pixel.
constexpr int kSortedSpanLimit = 64;

// The arrays are parallel: widths[i] belongs to starts[i].
struct SortedSpans {
  WirePoint starts[kSortedSpanLimit];
  uint32_t widths[kSortedSpanLimit];
};

// An insertion sort by y and then x that writes into out and leaves the caller's arrays alone.
// Rows 5, 9, 4 come out as 4, 5, 9, each with its width. Spans with equal starts keep their order.
// The count must not exceed kSortedSpanLimit, as nothing here checks it.
void SortSpans(int count, const WirePoint* starts, const uint32_t* widths, SortedSpans* out) {
  for (int i = 0; i < count; ++i) {
    int j = i;
    for (; j > 0 && (out->starts[j - 1].y > starts[i].y ||
                     (out->starts[j - 1].y == starts[i].y && out->starts[j - 1].x > starts[i].x));
         --j) {
      out->starts[j] = out->starts[j - 1];
      out->widths[j] = out->widths[j - 1];
    }
    out->starts[j] = starts[i];
    out->widths[j] = widths[i];
  }
}

#ifdef QUILLON_SIXTEEN_BIT
// The 16-bit configuration's batch loop takes 16-bit widths. Each span is cut where the coordinate space
// ends (no pixel lies at 32767 or beyond), so that its width fits and never wraps; no pixel is lost.
constexpr int kCoordinateEnd = 32767;
constexpr int kSpanChunk = 256;

void FillSpanBatch(HDC hdc, const WirePoint* starts, int count, const uint32_t* widths, DWORD rop, int sorted) {
  WirePoint chunkStarts[kSpanChunk];
  BatchSpanWidth chunkWidths[kSpanChunk];
  // The inner loop moves i on; each outer turn sends one chunk of up to 256 spans.
  for (int i = 0; i < count;) {
    int n = 0;
    for (; i < count && n < kSpanChunk; ++i) {
      // At x 32760 the room is 7, so a width of 100 is cut to 7; at x 32767 it is 0 and the span
      // is dropped. The largest room, at x -32768, is 65535, which still fits 16 unsigned bits.
      uint32_t room = static_cast<uint32_t>(kCoordinateEnd - starts[i].x);
      uint32_t width = widths[i] < room ? widths[i] : room;
      if (width == 0) continue;
      chunkStarts[n] = starts[i];
      chunkWidths[n++] = static_cast<BatchSpanWidth>(width);
    }
    QWGDIFillSpans(hdc, chunkStarts, n, chunkWidths, rop, sorted);
  }
}
#else
void FillSpanBatch(HDC hdc, const WirePoint* starts, int count, const uint32_t* widths, DWORD rop, int sorted) {
  QWGDIFillSpans(hdc, starts, count, widths, rop, sorted);
}
#endif

}  // namespace

// Span starts are absolute, as the GC asks for by its translate field, so the solid and pattern
// paths set the viewport origin to 0, 0.
void sysFillSpans(DrawableHeader* drawable, GCRecord* gc, int count, WirePoint* starts, uint32_t* widths, int sorted) {
  GdiGcState* s = GcState(gc);
  DcRecord* dc = s->dc;
  // The DC is null while the GC is not bound to one, for example after sysDetachGC.
  if (count <= 0 || !dc) return;
  KeepAnsweringWindows();
  // Declared outside the if block because starts and widths may point into it until the switch is
  // done.
  SortedSpans inOrder;
  if (!sorted && count > 1 && count <= kSortedSpanLimit && FillState(s) != kFillByBlits) {
    SortSpans(count, starts, widths, &inOrder);
    starts = inOrder.starts;
    widths = inOrder.widths;
    sorted = 1;
  }
  switch (FillState(s)) {
    case kFillByBlits:
      sysTileSpans(drawable, gc, count, starts, widths, sorted);
      return;
    case kFillTwoPasses:
      sysSetViewportOrg(dc, 0, 0);
      sysSelectBrush(dc, s->passBrushA, gc, drawable);
      FillSpanBatch(dc->hdc, starts, count, widths, PatRop(s->alu), sorted);
      sysSelectBrush(dc, s->passBrushB, gc, drawable);
      FillSpanBatch(dc->hdc, starts, count, widths, PatRop(s->alu2), sorted);
      return;
    default:
      sysSetViewportOrg(dc, 0, 0);
      sysSelectBrush(dc, s->brush, gc, drawable);
      FillSpanBatch(dc->hdc, starts, count, widths, PatRop(s->fillAlu), sorted);
      return;
  }
}

void sysPolyFillRectangle(DrawableHeader* drawable, GCRecord* gc, int count, WireRectangle* rectangles) {
  GdiGcState* s = GcState(gc);
  DcRecord* dc = s->dc;
  if (count <= 0 || !dc) return;
  KeepAnsweringWindows();
  switch (FillState(s)) {
    case kFillByBlits:
      for (int i = 0; i < count; ++i) {
        // sysTileRectangles is given absolute positions, so the caller's rectangles are moved in
        // place. The brush paths leave them alone and let the viewport origin do the shift.
        rectangles[i].x = static_cast<int16_t>(rectangles[i].x + DrawableOriginX(drawable));
        rectangles[i].y = static_cast<int16_t>(rectangles[i].y + DrawableOriginY(drawable));
      }
      sysTileRectangles(drawable, gc, count, rectangles);
      return;
    case kFillTwoPasses:
      SetDrawableOrigin(dc, drawable);
      FillRectanglePasses(drawable, gc, s, rectangles, count);
      return;
    default:
      SetDrawableOrigin(dc, drawable);
      // Overlapping copies are painted once, and the box count usually drops.
      if (count >= 26 && count <= 100 && s->fillAlu == kCopy) {
        // Merging is right for a plain copy only, since painting a pixel twice with the same brush
        // then changes nothing; with xor the second paint would undo the first. If no region can
        // be made, the rectangles are filled one by one below.
        if (BoxRegion* region = RectanglesToRegion(count, rectangles, kClipUnsorted)) {
          sysFillRegionBoxes(drawable, dc, region, s->brush);
          DisposeRegion(region);
          return;
        }
      }
      FillRectanglePasses(drawable, gc, s, rectangles, count);
      return;
  }
}

// Fills through a DC other than the GC's own. No origin is set here, so the rectangles must
// already suit that DC.
void sysFillRectanglesOpaque(DrawableHeader* drawable, GCRecord* gc, WireRectangle* rectangles, int count, DcRecord* dc) {
  GdiGcState* s = GcState(gc);
  if (count <= 0) return;
  if (FillState(s) == kFillByBlits) {
    sysTileRectangles(drawable, gc, count, rectangles);
    return;
  }
  DcRecord* saved = s->dc;
  // FillRectanglePasses takes its DC from the GC state, so the given one is lent to it for the
  // call and the GC's own is put back afterwards.
  s->dc = dc;
  FillRectanglePasses(drawable, gc, s, rectangles, count);
  s->dc = saved;
}

// Paints with PATCOPY whatever the GC's function is, so it suits plain copies only. The boxes are
// taken in the coordinates of the DC's current origin.
void sysFillRegionBoxes(DrawableHeader* drawable, DcRecord* dc, BoxRegion* region, SysBrush* brush) {
  sysSelectBrush(dc, brush, nullptr, drawable);
  int n = RegionBoxCount(region);
  const RegionBox* boxes = RegionBoxes(region);
  if (!RegionHasBoxes(region)) return;
  // A single box goes straight to PatBlt, which takes full integers and needs no list.
  if (n <= 1) {
    for (int i = 0; i < n; ++i) {
      PatBlt(dc->hdc, boxes[i].x1, boxes[i].y1, boxes[i].x2 - boxes[i].x1, boxes[i].y2 - boxes[i].y1, PATCOPY);
    }
    return;
  }
  Scratch<WireRectangle> list(n, SharedRectangles);
  if (!list.items) return;
  for (int i = 0; i < n; ++i) {
    const RegionBox& b = boxes[i];
    list.items[i] = {Clamp16(b.x1), Clamp16(b.y1), static_cast<uint16_t>(b.x2 - b.x1), static_cast<uint16_t>(b.y2 - b.y1)};
  }
  QWGDIPolyFillRectangle(dc->hdc, list.items, n, PATCOPY);
}

// The region is in absolute coordinates. The DC's clip is lifted for the fill and then put back,
// but the origin stays at 0, 0.
void sysFillRegionUnclipped(DrawableHeader* drawable, DcRecord* dc, BoxRegion* region, SysBrush* brush) {
  sysSetViewportOrg(dc, 0, 0);
  HRGN previous = sysSelectClipRgn(dc, nullptr);
  sysFillRegionBoxes(drawable, dc, region, brush);
  if (previous) sysSelectClipRgn(dc, previous);
}

void sysFillPoly(DrawableHeader* drawable, GCRecord* gc, int shape, int mode, int count, WirePoint* points) {
  GdiGcState* s = GcState(gc);
  if (count <= 0 || !s->dc) return;
  int fillMode = gc->fillRule ? WINDING : ALTERNATE;
  if (FillState(s) == kFillByBlits) {
    if (GdiState.graphics.drawingOperation[7] == kModeWindows) {
      // Here the polygon becomes a clip region with the tile painted through it, while miFillPoly
      // gets the points and their mode unconverted.
      sysFillPolyByRegion(s->dc, gc, points, count, drawable, fillMode, mode);
    } else {
      miFillPoly(drawable, gc, shape, mode, count, points);
    }
    return;
  }
  FillPolygonWithGdi(drawable, gc, mode, count, points);
}

// With a one-pass brush, an odd number of points (3, 5) goes to GDI and an even number (4, 6) to
// miFillPoly. Other fill states take the route of sysFillPoly.
void sysFillPolyCustom(DrawableHeader* drawable, GCRecord* gc, int shape, int mode, int count, WirePoint* points) {
  GdiGcState* s = GcState(gc);
  if (count <= 0 || !s->dc) return;
  if (FillState(s) != kFillOnePass) {
    sysFillPoly(drawable, gc, shape, mode, count, points);
  } else if (count % 2 == 1) {
    FillPolygonWithGdi(drawable, gc, mode, count, points);
  } else {
    miFillPoly(drawable, gc, shape, mode, count, points);
  }
}

void sysFillPolyByRegion(DcRecord* dc, GCRecord* gc, WirePoint* points, int count, DrawableHeader* drawable,
                         int fillMode, int mode) {
  MakeAbsolute(mode, count, points);
  Scratch<POINT> copy(count, SharedPoints);
  if (!copy.items) return;
  int ox = DrawableOriginX(drawable), oy = DrawableOriginY(drawable);
  // The limits start inside out, so the first point replaces all four.
  int minX = 32767, minY = 32767, maxX = -32768, maxY = -32768;
  for (int i = 0; i < count; ++i) {
    int x = points[i].x + ox, y = points[i].y + oy;
    copy.items[i] = {x, y};
    if (x < minX) minX = x;
    if (y < minY) minY = y;
    if (x > maxX) maxX = x;
    if (y > maxY) maxY = y;
  }
  // RGN_AND combines the polygon with the clip in force, so the tiling stays inside both.
  HRGN region = sysPolygonRgn(dc, RGN_AND, copy.items, count, fillMode);
  if (!region) return;
  HRGN previous = sysSelectClipRgn(dc, region);
  // The box needs no extra pixel, as GDI polygon regions leave out their right and bottom edges: x
  // from 10 to 20 gives width 10.
  WireRectangle bounds{Clamp16(minX), Clamp16(minY), static_cast<uint16_t>(maxX - minX), static_cast<uint16_t>(maxY - minY)};
  sysTileRectangles(drawable, gc, 1, &bounds);
  if (previous) sysSelectClipRgn(dc, previous);
  sysDeleteRegion(region);
}

void sysPolyFillArc(DrawableHeader* drawable, GCRecord* gc, int count, WireArc* arcs) {
  GdiGcState* s = GcState(gc);
  DcRecord* dc = s->dc;
  if (count <= 0 || !dc) return;
  // Tiles and stipples without a pattern brush, and plane-masked fills, go to the filled-arc algorithm.
  if (FillState(s) == kFillByBlits) {
    miFillArcs(drawable, gc, count, arcs);
    return;
  }
  SetDrawableOrigin(dc, drawable);
  // Ellipse, Pie and Chord also draw an outline with the selected pen, so the pen is dropped
  // before the passes.
  sysSelectPen(dc, nullptr);
  if (FillState(s) == kFillTwoPasses) {
    FillArcPass(dc, s->passBrushA, gc, drawable, count, arcs, s->alu);
    FillArcPass(dc, s->passBrushB, gc, drawable, count, arcs, s->alu2);
  } else {
    FillArcPass(dc, s->brush, gc, drawable, count, arcs, s->fillAlu);
  }
  sysSetROP2(dc, Rop2(s->alu));
}

// Tiles and stipples drawn by blits where no 8 x 8 pattern brush serves: the tile enlarged by doubling so
// that one blit covers more, then laid over rectangles or spans on the GC's pattern grid.
#include <algorithm>
#include <vector>

#include "batch_drawing.h"
#include "dc_record.h"
#include "gc_ops.h"
#include "gdi_objects.h"
#include "gdi_state.h"
#include "images.h"
#include "log.h"
#include "pixmaps.h"

namespace {

// Fills rectangles or spans with a GC's tile or stipple by blitting from a pixmap held in a memory
// DC. Both entry points choose the pattern, let PrepareFill set colours, brush and ROP, and may
// enlarge the pattern before QWGDITileArea lays it out. TileSource finds the DC to read from. The
// enlarged pixmap stays in the GC state's expandedTile for later fills; the source is released
// before KeepExpanded may destroy the older one.
constexpr int kExpandLimit = 0x4000;
enum : int { kKindTiled = 1, kKindStippled = 2, kKindOpaqueStippled = 3 };
enum : int { kFnCopy = 3, kFnCopyInverted = 12 };

// The device context a pixmap is read from, with the selection this made (taken back by Release).
struct TileSource {
  DcRecord* dc = nullptr;
  PixmapRecord* previous = nullptr;
  bool selected = false;

  // Uses the DC the pixmap is already selected in, else borrows the primary memory DC, or the
  // secondary when the primary is missing or must be avoided. The avoided DC is the blit's
  // destination. A false result can leave a selection behind, so Release must follow either way.
  bool Take(PixmapRecord* pixmap, DcRecord* avoid) {
    DcRecord* bound = PixmapNodeOf(pixmap)->boundDc;
    if (bound && bound != avoid && bound->pixmap == pixmap) {
      dc = bound;
      return true;
    }
    DcRecord* primary = GdiState.PrimaryMemoryDc;
    DcRecord* secondary = GdiState.SecondaryMemoryDc;
    DcRecord* into = primary && primary != avoid ? primary : secondary;
    if (!into || into == avoid) return false;
    // GDI lets a bitmap be selected into one DC at a time, so the old binding has to go first.
    if (bound && bound->pixmap == pixmap) sysSelectPixmap(bound, nullptr);
    previous = sysSelectPixmap(into, pixmap);
    selected = true;
    dc = into;
    if (into->gc) into->gc->serialNumber |= kGCChangedSerialBit;
    return into->pixmap == pixmap;
  }
  void Release() {
    if (selected) sysSelectPixmap(dc, previous);
    selected = false;
  }
};

PixmapRecord* PatternOf(GCRecord* gc, int kind) {
  if (kind == kKindTiled) return gc->tileIsPixel ? nullptr : gc->tile.pixmap;
  return gc->stipple;
}

bool AllPlanes(GCRecord* gc) {
  uint32_t m = RopTables.depthMask[gc->depth > 24 ? 24 : gc->depth];
  return (gc->planemask & m) == m;
}

// Colours, brush and ROP3 of a blit fill by the GC's fill kind; the solid brush is the caller's to release.
struct FillSetUp {
  DWORD rop = SRCCOPY;
  SysBrush* brush = nullptr;
  SysBrush* previousBrush = nullptr;
};

// For a one-bit source GDI turns 0 bits into the text colour and 1 bits into the background
// colour. A stipple thus becomes a mask with the fill colour in the brush, while an opaque stipple
// becomes its two colours directly. With a partial planemask the brush carries the mask instead,
// hence the other ROP table.
FillSetUp PrepareFill(DcRecord* dc, GCRecord* gc, GdiGcState* s, int kind) {
  FillSetUp f;
  int alu = s->fillAlu & 15;
  if (kind == kKindStippled) {
    f.brush = sysGetSolidBrush(s->fillColourA);
    sysSetTextColor(dc, 0);
    sysSetBkColor(dc, s->planeMaskColour);
    f.rop = RopTables.maskedPattern[alu];
  } else {
    if (kind == kKindOpaqueStippled) {
      sysSetTextColor(dc, s->fillColourB);
      sysSetBkColor(dc, s->fillColourA);
    } else if (GdiState.MonochromeMode) {
      sysSetTextColor(dc, 0);
      sysSetBkColor(dc, 0xffffff);
    }
    if (AllPlanes(gc)) {
      f.rop = RopTables.bitBlt[alu];
    } else {
      f.brush = sysGetSolidBrush(s->planeMaskColour);
      f.rop = RopTables.maskedSource[alu];
    }
  }
  if (f.brush) f.previousBrush = sysSelectBrush(dc, f.brush, nullptr, nullptr);
  return f;
}

void FinishFill(DcRecord* dc, GCRecord* gc, DrawableHeader* drawable, FillSetUp& f) {
  if (!f.brush) return;
  // The old brush goes back in first, because GDI will not delete a brush that is still selected.
  sysSelectBrush(dc, f.previousBrush, gc, drawable);
  sysReleaseBrush(f.brush);
}

// Hands a newly enlarged pixmap to the GC state, which then owns it, and destroys the one it
// replaces.
void KeepExpanded(GdiGcState* s, PixmapRecord* used, PixmapRecord* pattern) {
  if (used == pattern || used == s->expandedTile) return;
  if (s->expandedTile) sysDestroyPixmap(s->expandedTile);
  s->expandedTile = used;
}

}  // namespace

// Returns the tile itself when enlarging is pointless or no pixmap can be made, else a new pixmap
// the caller must keep or destroy; callers tell them apart by pointer.
PixmapRecord* sysExpandTile(PixmapRecord* tile, int areaWidth, int areaHeight) {
  int tw = tile->drawable.width, th = tile->drawable.height;
  if (areaWidth < 16 && areaHeight < 16) return tile;
  if (tw >= areaWidth && th >= areaHeight) return tile;
  if (static_cast<int64_t>(tw) * th >= kExpandLimit) return tile;
  // Whole doublings keep the pattern's period intact. An 8 x 8 tile for a 1000 x 1000 area first
  // grows to 32 x 32, then in width to 512, where 512 x 32 reaches the limit of 16384 pixels and
  // the height stays 32.
  int w = tw, h = th;
  while (w < 32) w *= 2;
  while (h < 32) h *= 2;
  while (w < areaWidth && static_cast<int64_t>(w) * h < kExpandLimit) w *= 2;
  while (h < areaHeight && static_cast<int64_t>(w) * h < kExpandLimit) h *= 2;
  PixmapRecord* expanded = CreateCachedPixmap(tile->drawable.screen, w, h, tile->drawable.depth, kCachedExactSize);
  if (!expanded) {
    WriteLog("Failed to create expanded pixmap size %d x %d\n", w, h);
    return tile;
  }
  DcRecord* to = GdiState.PrimaryMemoryDc;
  TileSource from;
  if (to && from.Take(tile, to)) {
    PixmapRecord* previous = sysSelectPixmap(to, expanded);
    if (to->pixmap == expanded) {
      sysSetTextColor(to, 0);
      sysSetBkColor(to, 0xffffff);
      sysSetViewportOrg(to, 0, 0);
      sysSetViewportOrg(from.dc, 0, 0);
      HRGN toClip = sysSelectClipRgn(to, nullptr);
      HRGN fromClip = sysSelectClipRgn(from.dc, nullptr);
      QWGDIExpandPixmap(from.dc->hdc, to->hdc, tw, th, w, h);
      if (fromClip) sysSelectClipRgn(from.dc, fromClip);
      if (toClip) sysSelectClipRgn(to, toClip);
    }
    sysSelectPixmap(to, previous);
  }
  from.Release();
  return expanded;
}

void sysTileRectangles(DrawableHeader* drawable, GCRecord* gc, int count, WireRectangle* rectangles) {
  GdiGcState* s = GcState(gc);
  DcRecord* dc = s->dc;
  int kind = s->fillKind;
  PixmapRecord* pattern = PatternOf(gc, kind);
  if (count <= 0 || !dc || !pattern) return;
  // With the viewport at 0,0 the drawable's offset must be part of the pattern origin: an offset
  // of 100 and a patOrgX of 3 start the grid at 103.
  int originX = DrawableOriginX(drawable) + gc->patOrgX, originY = DrawableOriginY(drawable) + gc->patOrgY;
  sysSetViewportOrg(dc, 0, 0);
  int areaWidth = std::max(rectangles[0].width, rectangles[count - 1].width);
  int areaHeight = std::max(rectangles[0].height, rectangles[count - 1].height);
  FillSetUp fill = PrepareFill(dc, gc, s, kind);

  RECT clipBox{0, 0, 0, 0};
  bool simpleClip = GetClipBox(dc->hdc, &clipBox) == SIMPLEREGION;
  int mode = GdiState.graphics.drawingOperation[10];
  // The fast form needs a clip that is one rectangle, so that clipBox describes it completely, and
  // a function that ignores the destination, with no planes held back.
  bool fast = mode != kModeCorrect && AllPlanes(gc) && (s->fillAlu == kFnCopy || s->fillAlu == kFnCopyInverted) &&
              kind != kKindStippled && simpleClip;
  PixmapRecord* source = s->expandedTile ? s->expandedTile : pattern;
  if (!fast || (mode != kModeWindows && kind != kKindTiled)) source = sysExpandTile(source, areaWidth, areaHeight);

  TileSource from;
  if (from.Take(source, dc)) {
    sysSetViewportOrg(from.dc, 0, 0);
    QWGDITileArea(dc->hdc, from.dc->hdc, rectangles, count, &clipBox, fast ? TRUE : FALSE, originX, originY,
                  source->drawable.width, source->drawable.height, pattern->drawable.width, pattern->drawable.height,
                  fill.rop);
  }
  from.Release();
  KeepExpanded(s, source, pattern);
  FinishFill(dc, gc, drawable, fill);
}

void sysTileSpans(DrawableHeader* drawable, GCRecord* gc, int count, WirePoint* starts, uint32_t* widths, int sorted) {
  GdiGcState* s = GcState(gc);
  DcRecord* dc = s->dc;
  int kind = s->fillKind;
  PixmapRecord* pattern = PatternOf(gc, kind);
  if (count <= 0 || !dc || !pattern) return;
  // Spans on consecutive lines with equal x and width become one box.
  std::vector<WireRectangle> boxes;
  boxes.reserve(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    if (widths[i] == 0) continue;
    uint16_t width = static_cast<uint16_t>(std::min<uint32_t>(widths[i], 0xffff));
    if (sorted && !boxes.empty()) {
      WireRectangle& last = boxes.back();
      if (last.x == starts[i].x && last.width == width && last.y + last.height == starts[i].y) {
        ++last.height;
        continue;
      }
    }
    boxes.push_back({starts[i].x, starts[i].y, width, 1});
  }
  if (boxes.empty()) return;
  int originX = DrawableOriginX(drawable) + gc->patOrgX, originY = DrawableOriginY(drawable) + gc->patOrgY;
  sysSetViewportOrg(dc, 0, 0);
  FillSetUp fill = PrepareFill(dc, gc, s, kind);
  // A nominal area of 1024 x 1 drives the enlargement, whatever the real spans: a 16 x 16 pattern
  // becomes 512 x 32.
  PixmapRecord* source = sysExpandTile(s->expandedTile ? s->expandedTile : pattern, 1024, 1);
  TileSource from;
  if (from.Take(source, dc)) {
    sysSetViewportOrg(from.dc, 0, 0);
    RECT none{0, 0, 0, 0};
    QWGDITileArea(dc->hdc, from.dc->hdc, boxes.data(), static_cast<int>(boxes.size()), &none, FALSE, originX, originY,
                  source->drawable.width, source->drawable.height, pattern->drawable.width, pattern->drawable.height,
                  fill.rop);
  }
  from.Release();
  KeepExpanded(s, source, pattern);
  FinishFill(dc, gc, drawable, fill);
}

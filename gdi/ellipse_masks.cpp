// Whole filled ellipses of small sizes drawn with one masked blit each. The exact spans of an ellipse depend on
// its size alone (its position only moves them), so the spans the exact arc code makes are painted once per
// size into a monochrome mask, kept in an atlas selected in a context of its own, and every later ellipse of
// that size is one blit of the brush through the mask. Arcs the masks cannot serve go to the exact code.
#include <cstring>

#include "dc_record.h"
#include "drawing_ops.h"
#include "filled_arcs.h"
#include "gc_ops.h"
#include "gdi_objects.h"
#include "gdi_state.h"
#include "resource_cache.h"

namespace {

constexpr int kAtlasSize = 512;
constexpr int kLargestMask = 64;
constexpr int kMaxMasks = 256;
constexpr int kFullCircle = 360 * 64;
constexpr int kMaxSpans = 2 * kLargestMask + 2;

struct MaskPlace {
  uint16_t width, height;
  int16_t x, y;
};

// Masks packed on shelves; a full atlas starts again empty.
struct MaskAtlas {
  HDC hdc = nullptr;
  HBITMAP bitmap = nullptr;
  MaskPlace places[kMaxMasks];
  int count = 0;
  int shelfX = 0, shelfY = 0, shelfHeight = 0;
};
MaskAtlas Atlas;

bool OpenAtlas() {
  if (Atlas.hdc) return true;
  HDC hdc = CreateCompatibleDC(RootDeviceContext());
  HBITMAP bitmap = hdc ? CreateBitmap(kAtlasSize, kAtlasSize, 1, 1, nullptr) : nullptr;
  if (!bitmap) {
    if (hdc) DeleteDC(hdc);
    return false;
  }
  SelectObject(hdc, bitmap);
  Atlas.hdc = hdc;
  Atlas.bitmap = bitmap;
  return true;
}

// The spans the exact arc code makes, caught on their way to the drawable.
struct CaughtSpans {
  WirePoint starts[kMaxSpans];
  uint32_t widths[kMaxSpans];
  int count;
  bool overflow;
};
CaughtSpans Caught;

void CatchSpans(DrawableHeader*, GCRecord*, int count, WirePoint* starts, uint32_t* widths, int) {
  for (int i = 0; i < count; ++i) {
    if (Caught.count >= kMaxSpans) {
      Caught.overflow = true;
      return;
    }
    Caught.starts[Caught.count] = starts[i];
    Caught.widths[Caught.count] = widths[i];
    ++Caught.count;
  }
}

// Paints the ellipse of this size at the next free place of the atlas; false when it cannot be had.
bool MakeMask(DrawableHeader* drawable, GCRecord* gc, int width, int height, MaskPlace* place) {
  if (Atlas.shelfX + width > kAtlasSize) {
    Atlas.shelfY += Atlas.shelfHeight;
    Atlas.shelfX = Atlas.shelfHeight = 0;
  }
  if (Atlas.count == kMaxMasks || Atlas.shelfY + height > kAtlasSize)
    Atlas.count = Atlas.shelfX = Atlas.shelfY = Atlas.shelfHeight = 0;
  WireArc arc{0, 0, static_cast<uint16_t>(width), static_cast<uint16_t>(height), 0, kFullCircle};
  Caught.count = 0;
  Caught.overflow = false;
  GCOpVector catcher = *gc->ops;
  catcher.FillSpans = CatchSpans;
  GCOpVector* ops = gc->ops;
  gc->ops = &catcher;
  miFillArcs(drawable, gc, 1, &arc);
  gc->ops = ops;
  if (Caught.overflow) return false;
  int dx = gc->translate ? drawable->x : 0, dy = gc->translate ? drawable->y : 0;
  *place = MaskPlace{static_cast<uint16_t>(width), static_cast<uint16_t>(height), static_cast<int16_t>(Atlas.shelfX),
                     static_cast<int16_t>(Atlas.shelfY)};
  PatBlt(Atlas.hdc, place->x, place->y, width, height, BLACKNESS);
  for (int i = 0; i < Caught.count; ++i) {
    int x = Caught.starts[i].x - dx, y = Caught.starts[i].y - dy, w = static_cast<int>(Caught.widths[i]);
    // The exact code keeps every span inside the ellipse's box; one that is not would mean another shape.
    if (x < 0 || y < 0 || x + w > width || y >= height) return false;
    PatBlt(Atlas.hdc, place->x + x, place->y + y, w, 1, WHITENESS);
  }
  Atlas.places[Atlas.count++] = *place;
  Atlas.shelfX += width;
  if (height > Atlas.shelfHeight) Atlas.shelfHeight = height;
  return true;
}

const MaskPlace* FindMask(DrawableHeader* drawable, GCRecord* gc, int width, int height) {
  static int last = 0;
  if (last < Atlas.count && Atlas.places[last].width == width && Atlas.places[last].height == height)
    return &Atlas.places[last];
  for (int i = 0; i < Atlas.count; ++i) {
    if (Atlas.places[i].width == width && Atlas.places[i].height == height) return &Atlas.places[last = i];
  }
  MaskPlace place;
  if (!MakeMask(drawable, gc, width, height, &place)) return nullptr;
  last = Atlas.count - 1;
  return &Atlas.places[last];
}

// A one-pass copy of a brush whose colours do not come from the context, through every plane, onto a
// true-colour drawable: the brush lands exactly where the mask is set.
bool MasksServe(DrawableHeader* drawable, GdiGcState* s, GCRecord* gc) {
  if (FillState(s) != kFillOnePass || gc->alu != 3 || s->fillAlu != 3 || !s->brush || !s->dc) return false;
  if (drawable->depth != 24 || GdiState.MonochromeMode || s->planeMaskColour != RGB(255, 255, 255)) return false;
  return s->brush->node.type == kCacheSolidBrush ||
         (s->brush->fillKind == 1 && s->brush->foreground == static_cast<COLORREF>(-1));
}

bool MaskServesArc(const WireArc& arc) {
  bool whole = arc.angle2 >= kFullCircle || arc.angle2 <= -kFullCircle;
  return whole && arc.width > 0 && arc.height > 0 && arc.width <= kLargestMask && arc.height <= kLargestMask &&
         arc.x > -16384 && arc.x < 16384 && arc.y > -16384 && arc.y < 16384;
}

}  // namespace

void sysFillArcsByMask(DrawableHeader* drawable, GCRecord* gc, int count, WireArc* arcs) {
  GdiGcState* s = GcState(gc);
  if (count <= 0 || !MasksServe(drawable, s, gc) || !OpenAtlas()) {
    miFillArcs(drawable, gc, count, arcs);
    return;
  }
  DcRecord* dc = s->dc;
  int dx = gc->translate ? drawable->x : 0, dy = gc->translate ? drawable->y : 0;
  for (int i = 0; i < count; ++i) {
    const MaskPlace* mask = MaskServesArc(arcs[i]) ? FindMask(drawable, gc, arcs[i].width, arcs[i].height) : nullptr;
    if (!mask) {
      miFillArcs(drawable, gc, 1, &arcs[i]);
      continue;
    }
    // Set again for every arc: the exact code may have drawn through the same context meanwhile.
    sysSetViewportOrg(dc, 0, 0);
    sysSelectBrush(dc, s->brush, gc, drawable);
    sysSetTextColor(dc, RGB(0, 0, 0));
    sysSetBkColor(dc, RGB(255, 255, 255));
    BitBlt(dc->hdc, arcs[i].x + dx, arcs[i].y + dy, mask->width, mask->height, Atlas.hdc, mask->x, mask->y,
           RopTables.maskedPattern[3]);
  }
}

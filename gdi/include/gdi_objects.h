// Brushes, pens and GDI regions as items of the resource cache, shared by value and selected into device
// contexts through their DcRecords.
#pragma once
#include <windows.h>

#include <cstdint>

#include "region.h"
#include "resource_cache.h"

struct DcRecord;
struct DrawableHeader;
struct GCRecord;
struct PixmapRecord;

struct SysBrush {
  ResourceCacheNode node;  // type 0 (pattern) or 1 (solid); handle = HBRUSH
  int32_t originX, originY;
  COLORREF foreground;  // a solid brush's colour; a pattern brush's text colour, or -1 (from the GC)
  COLORREF background;
  uint8_t depth;
  uint8_t fillKind;
  DcRecord* dc;  // the record the brush is selected into, or null
};

struct SysPen {
  ResourceCacheNode node;  // type 2; handle = HPEN
  int style;
  int width;
  COLORREF colour;
};

struct SysRgn {
  ResourceCacheNode node;  // type 5; handle = HRGN
  BoxRegion* region;  // the boxes, in the coordinates of the host window it was made for
  int32_t boxes;  // box count charged for (26 + 12 per box)
  uint8_t root;  // made for the root host window
};

SysBrush* sysGetSolidBrush(COLORREF colour);
void sysReleaseBrush(SysBrush* brush);
SysBrush* sysCreatePatternBrush(DrawableHeader* drawable, GCRecord* gc, PixmapRecord* pattern);
SysPen* sysGetPen(int style, int width, COLORREF colour);
void sysReleasePen(SysPen* pen);
SysRgn* sysGetRgn(DcRecord* dc, BoxRegion* region);
void sysReleaseRgn(SysRgn* region);
SysBrush* sysSelectBrush(DcRecord* dc, SysBrush* brush, GCRecord* gc, DrawableHeader* drawable);
SysPen* sysSelectPen(DcRecord* dc, SysPen* pen);
SysRgn* sysSelectRgn(DcRecord* dc, SysRgn* region);
// The GDI region of a clip item for a caller that selects it itself, made now when the cache holds none
// (a new item has none until it is first selected); null when GDI cannot make it.
HRGN sysRgnHandle(DcRecord* dc, SysRgn* region);

// The makers behind the look-ups, with the cache's charging and one "trying harder" retry.
SysBrush* sysAllocBrush(HBRUSH handle, int type, int depth);
HBRUSH sysMakeSolidBrush(COLORREF colour);
HPEN sysMakePen(int style, int width, COLORREF colour);
// limit: the most boxes GDI gets; lowered by a tenth for each simplification that still fails.
HRGN sysMakeRgn(DcRecord* dc, BoxRegion* region, int boxes, int* limit);
// A region of at most limit boxes covering about the same pixels, made through a bitmap; null when the
// bitmap cannot be had.
BoxRegion* sysRegionFromBitmap(BoxRegion* region, ScreenRecord* screen, int limit);
// A depth-1 pixmap's set bits as a region of at most limit boxes (coarsened a copy until it fits).
BoxRegion* PixmapToRegion(PixmapRecord* bitmap, int limit);
// A two-colour tile as a depth-1 pattern brush drawn in its two colours, or null.
SysBrush* sysTileToStipple(DrawableHeader* drawable, GCRecord* gc, PixmapRecord* tile);

// Cache procedures of the brush, pen and region types.
void DestroyBrushNode(ResourceCacheNode* node);
bool ReleaseSolidBrush(ResourceCacheNode* node);
void DestroyPenNode(ResourceCacheNode* node);
bool ReleasePenNode(ResourceCacheNode* node);
void DestroyRegionNode(ResourceCacheNode* node);
bool ReleaseRegionNode(ResourceCacheNode* node);

// The device-layer hooks that the back end does not have yet: the busy cursor.
#include "screen_setup.h"

void sysBusyCursorOn() {}
void sysBusyCursorOff() {}

// ---- The rest of the GDI back end (pixmaps, brushes, pens, regions, images, text, window painting,
// palettes, cursor) and the shell's root host window, until their topics land. Pixmaps, brushes, pens and
// regions are plain GDI objects made at once and freed with their last holder, outside the resource
// cache's lists; everything else has nothing to draw with and does nothing.
#include <cstring>

#include "dc_record.h"
#include "device_procs.h"
#include "exposures.h"
#include "gdi_objects.h"
#include "heap.h"
#include "host_window.h"
#include "images.h"
#include "log.h"
#include "palettes.h"
#include "pixmaps.h"
#include "text_ops.h"
#include "window_paint.h"

HostWindow* RootHostWindow = nullptr;

PixmapRecord* sysCreatePixmap(ScreenRecord* screen, int width, int height, int depth) {
  if (depth != 1 && depth != screen->rootDepth) return nullptr;
  if (width <= 0 || height <= 0 || width > 32767 || height > 32767) return nullptr;
  auto* pixmap = static_cast<PixmapRecord*>(Xalloc(sizeof(PixmapRecord) + sizeof(PixmapNode)));
  if (!pixmap) return nullptr;
  std::memset(pixmap, 0, sizeof(PixmapRecord) + sizeof(PixmapNode));
  auto* node = reinterpret_cast<PixmapNode*>(pixmap + 1);
  node->node.handle = sysNewBitmap(width, height, depth);
  if (!node->node.handle) {
    Xdealloc(pixmap);
    return nullptr;
  }
  pixmap->drawable.kind = kDrawablePixmap;
  pixmap->drawable.depth = static_cast<uint8_t>(depth);
  pixmap->drawable.bitsPerPixel = static_cast<uint8_t>(depth);
  pixmap->drawable.width = static_cast<uint16_t>(width);
  pixmap->drawable.height = static_cast<uint16_t>(height);
  pixmap->drawable.screen = screen;
  pixmap->drawable.serialNumber = NewDrawableSerial();
  pixmap->references = 1;
  pixmap->bytesPerRow = PaddedScanlineBytes(width, depth);
  pixmap->node = node;
  node->node.next = node->node.prev = &node->node;
  node->node.type = kCachePixmap;
  node->node.useCount = 101;
  node->boundDc = SharedMemoryDc;
  node->periodState = 2;
  return pixmap;
}

int sysDestroyPixmap(PixmapRecord* pixmap) {
  if (--pixmap->references > 0) return 1;
  PixmapNode* node = PixmapNodeOf(pixmap);
  if (node->boundDc && node->boundDc->pixmap == pixmap) sysSelectPixmap(node->boundDc, nullptr);
  DeleteObject(node->node.handle);
  Xdealloc(pixmap);
  return 1;
}

PixmapRecord* sysSelectPixmap(DcRecord* dc, PixmapRecord* pixmap) {
  PixmapRecord* previous = dc->pixmap;
  if (pixmap == previous) return previous;
  if (!pixmap) {
    SelectObject(dc->hdc, dc->defaultBitmap);
  } else {
    PixmapNode* node = PixmapNodeOf(pixmap);
    HGDIOBJ old = SelectObject(dc->hdc, node->node.handle);
    if (!old || old == HGDI_ERROR) {
      WriteLog("sysSelectPixmap: fail to select pixmap %x\n", static_cast<unsigned>(reinterpret_cast<uintptr_t>(node->node.handle)));
      SelectObject(dc->hdc, dc->defaultBitmap);
      pixmap = nullptr;
    } else {
      node->node.useCount += kSelectedUse;
    }
  }
  if (previous) PixmapNodeOf(previous)->node.useCount -= kSelectedUse;
  dc->pixmap = pixmap;
  return previous;
}

void sysSetPixmapDC(PixmapRecord* pixmap, DcRecord* dc) {
  PixmapNode* node = PixmapNodeOf(pixmap);
  if (node->boundDc && node->boundDc->pixmap == pixmap) sysSelectPixmap(node->boundDc, nullptr);
  node->boundDc = dc;
}

void ForgetTileState(ResourceCacheNode* node) { reinterpret_cast<PixmapNode*>(node)->periodState = 2; }
// No pattern brushes yet: every tile is drawn by blits.
int sysTileIs8x8(PixmapRecord*) { return 0; }
bool SwapOutPixmap(ResourceCacheNode*) { return false; }
void DestroyPixmapNode(ResourceCacheNode*) {}
void DoNothingPixmapNode(ResourceCacheNode*) {}

namespace {

template <typename Item>
Item* NewPlainItem(uint8_t type, HGDIOBJ handle) {
  if (!handle) return nullptr;
  auto* item = static_cast<Item*>(Xalloc(sizeof(Item)));
  if (!item) {
    DeleteObject(handle);
    return nullptr;
  }
  std::memset(item, 0, sizeof *item);
  item->node.next = item->node.prev = &item->node;
  item->node.type = type;
  item->node.useCount = 1;
  item->node.handle = handle;
  return item;
}

// A holder or a selection let go: the item goes with the last one.
void DropUse(ResourceCacheNode* node, int32_t uses) {
  node->useCount -= uses;
  if (node->useCount > 0) return;
  DeleteObject(node->handle);
  Xdealloc(node);
}

}  // namespace

SysBrush* sysGetSolidBrush(COLORREF colour) {
  auto* brush = NewPlainItem<SysBrush>(kCacheSolidBrush, CreateSolidBrush(colour));
  if (brush) brush->foreground = colour;
  return brush;
}

void sysReleaseBrush(SysBrush* brush) {
  if (brush) DropUse(&brush->node, 1);
}

SysBrush* sysCreatePatternBrush(DrawableHeader*, GCRecord*, PixmapRecord*) { return nullptr; }

SysPen* sysGetPen(int style, int width, COLORREF colour) {
  auto* pen = NewPlainItem<SysPen>(kCachePen, CreatePen(style, width, colour));
  if (pen) {
    pen->style = style;
    pen->width = width;
    pen->colour = colour;
  }
  return pen;
}

void sysReleasePen(SysPen* pen) {
  if (pen) DropUse(&pen->node, 1);
}

SysRgn* sysGetRgn(DcRecord* dc, BoxRegion* region) {
  int n = RegionBoxCount(region);
  const RegionBox* boxes = RegionBoxes(region);
  int dx = 0, dy = 0;
  if (dc->host) {
    dx = dc->host->originX;
    dy = dc->host->originY;
  }
  HRGN handle;
  if (dx || dy) {
    auto* shifted = static_cast<RegionBox*>(Xalloc(static_cast<uint32_t>(n > 0 ? n : 1) * sizeof(RegionBox)));
    if (!shifted) return nullptr;
    for (int i = 0; i < n; ++i) shifted[i] = {boxes[i].x1 - dx, boxes[i].y1 - dy, boxes[i].x2 - dx, boxes[i].y2 - dy};
    handle = sysRegionToGdi(dc, shifted, n);
    Xdealloc(shifted);
  } else {
    handle = sysRegionToGdi(dc, boxes, n);
  }
  auto* item = NewPlainItem<SysRgn>(kCacheRegion, handle);
  if (item) item->boxes = n;
  return item;
}

void sysReleaseRgn(SysRgn* region) {
  if (region) DropUse(&region->node, 1);
}

SysBrush* sysSelectBrush(DcRecord* dc, SysBrush* brush, GCRecord*, DrawableHeader*) {
  SysBrush* previous = dc->brush;
  if (!brush) {
    if (!previous) return nullptr;
    SelectObject(dc->hdc, GetStockObject(NULL_BRUSH));
  } else {
    sysSetBkMode(dc, OPAQUE);
    if (brush == previous) return brush;
    SelectObject(dc->hdc, brush->node.handle);
    brush->dc = dc;
    brush->node.useCount += kSelectedUse;
  }
  dc->brush = brush;
  if (previous) {
    previous->dc = nullptr;
    DropUse(&previous->node, kSelectedUse);
  }
  return previous;
}

SysPen* sysSelectPen(DcRecord* dc, SysPen* pen) {
  SysPen* previous = dc->pen;
  if (pen == previous) return previous;
  SelectObject(dc->hdc, pen ? pen->node.handle : GetStockObject(NULL_PEN));
  if (pen) pen->node.useCount += kSelectedUse;
  dc->pen = pen;
  if (previous) DropUse(&previous->node, kSelectedUse);
  return previous;
}

SysRgn* sysSelectRgn(DcRecord* dc, SysRgn* region) {
  SysRgn* previous = dc->clipItem;
  if (region == previous) return previous;
  sysSelectClipRgn(dc, region ? static_cast<HRGN>(region->node.handle) : nullptr);
  if (region) region->node.useCount += kSelectedUse;
  dc->clipItem = region;
  if (previous) {
    bool last = previous->node.useCount <= kSelectedUse;
    DropUse(&previous->node, kSelectedUse);
    if (last) return nullptr;
  }
  return previous;
}

void DestroyBrushNode(ResourceCacheNode*) {}
bool ReleaseSolidBrush(ResourceCacheNode*) { return false; }
void DestroyPenNode(ResourceCacheNode*) {}
bool ReleasePenNode(ResourceCacheNode*) { return false; }
void DestroyRegionNode(ResourceCacheNode*) {}
bool ReleaseRegionNode(ResourceCacheNode*) { return false; }

BoxRegion* sysCopyArea(DrawableHeader*, DrawableHeader*, GCRecord*, int, int, int, int, int, int) { return nullptr; }
BoxRegion* sysCopyPlane(DrawableHeader*, DrawableHeader*, GCRecord*, int, int, int, int, int, int, uint32_t) {
  return nullptr;
}
void sysPutImage(DrawableHeader*, GCRecord*, int, int, int, int, int, int, int, const uint8_t*) {}
void sysGetImage(DrawableHeader*, int, int, int, int, int, uint32_t, uint8_t*) {}
void sysTileRectangles(DrawableHeader*, GCRecord*, int, WireRectangle*) {}
void sysTileSpans(DrawableHeader*, GCRecord*, int, WirePoint*, uint32_t*, int) {}

int sysPolyText8(DrawableHeader*, GCRecord*, int x, int, int, const uint8_t*) { return x; }
int sysPolyText16(DrawableHeader*, GCRecord*, int x, int, int, const uint8_t*) { return x; }
void sysImageText8(DrawableHeader*, GCRecord*, int, int, int, const uint8_t*) {}
void sysImageText16(DrawableHeader*, GCRecord*, int, int, int, const uint8_t*) {}

int sysCreateWindow(WindowRecord*) { return 1; }
int sysChangeWindowAttributes(WindowRecord*, uint32_t) { return 1; }
// No window brushes yet: every background and border is painted through a GC. A parent-relative background
// is the nearest real ancestor's, painted onto this window.
void sysPaintWindow(WindowRecord* window, BoxRegion* region, int what) {
  if (what != 0 || WindowBackgroundState(window) != kBackgroundParentRelative) {
    miPaintWindowArea(window, region, what);
    return;
  }
  WindowRecord* ancestor = window->parent;
  while (ancestor && WindowBackgroundState(ancestor) == kBackgroundParentRelative) ancestor = ancestor->parent;
  if (!ancestor) return;
  WindowRecord* outer = WindowBeingPainted;
  WindowBeingPainted = outer ? outer : window;
  miPaintWindowArea(ancestor, region, 0);
  WindowBeingPainted = outer;
}
void sysCopyWindow(WindowRecord*, int, int, BoxRegion*) {}
BoxRegion* ClipMaskToRegion(PixmapRecord*) { return nullptr; }

int sysCreateMonoColormap(ColormapRecord*) { return 1; }
int sysCreateFixedColormap(ColormapRecord*) { return 1; }
int sysCreatePaletteColormap(ColormapRecord*) { return 1; }
int InitStaticColormap(ColormapRecord*) { return 1; }
void sysFreeColormap(ColormapRecord*) {}
void sysStoreColors(ColormapRecord*, int, ColorItem*) {}
void sysQuantizeMono(uint16_t*, uint16_t*, uint16_t*, VisualRecord*) {}
void sysQuantizeColor(uint16_t*, uint16_t*, uint16_t*, VisualRecord*) {}
void sysInstallColormap(ColormapRecord*) {}
void sysUninstallColormap(ColormapRecord*) {}
int sysListInstalledColormaps(ScreenRecord*, XID*) { return 0; }

void sysQueryBestSize(int, uint16_t*, uint16_t*, ScreenRecord*) {}
int sysScreenSaverControl(ScreenRecord*, int) { return 1; }
void sysCursorBounds(ScreenRecord*, CursorRecord*, RegionBox* limits, RegionBox* result) { *result = *limits; }
int sysShowCursorImage(ScreenRecord*, CursorRecord*) { return 1; }
int sysMakeCursorImage(ScreenRecord*, CursorRecord*) { return 1; }
int sysFreeCursorImage(ScreenRecord*, CursorRecord*) { return 1; }
void sysRecolorCursor(ScreenRecord*, CursorRecord*, int) {}
int sysMoveCursorTo(ScreenRecord*, int, int, int) { return 1; }

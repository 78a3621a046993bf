// Window painting: the back end's window private, and window backgrounds and borders painted with one
// brush where the background or border can become one.
#include "window_paint.h"

#include "dc_record.h"
#include "drawing_ops.h"
#include "exposures.h"
#include "gc_ops.h"
#include "gdi_objects.h"
#include "gdi_state.h"
#include "heap.h"
#include "host_window.h"
#include "pixmaps.h"
#include "screen.h"
#include "server_main.h"
#include "window_manager_hooks.h"

// Keeps a private record for a window and paints its background or border from it. sysCreateWindow
// fills the record, sysChangeWindowAttributes refreshes the paintable flags, and sysPaintWindow
// reads them through WindowBrush. A paint request is first diverted for parent-relative
// backgrounds and the revealed desktop; then a single brush is used if there is one, and
// miPaintWindowArea does the rest. WindowBeingPainted carries the window first asked for through
// the paint of its ancestor. The initial hooks answer no and do nothing.
WindowPaintShellHooks WindowPaintHooks = {
    [](HostWindow*) { return false; },
    [] { return false; },
    [](const RECT*, int) {},
};

uint32_t BackEndServerOptions = 21;
uint32_t BackEndWindowManagementOptions = 0x1BDE;

namespace {

enum : int { kBrushSolid = 0, kBrushPattern = 1 };

// A tile can be a pattern brush only when the graphics settings let tiles become brushes.
bool TileMakesBrush(PixmapRecord* tile) {
  return tile && GdiState.graphics.drawingOperation[9] != kModeCorrect && sysTileIs8x8(tile);
}

bool BorderPaintable(WindowRecord* window) {
  return (window->flags & kWindowBorderIsPixel) || TileMakesBrush(window->border.pixmap);
}

bool BackgroundPaintable(WindowRecord* window) {
  switch (WindowBackgroundState(window)) {
    case kBackgroundPixel:
      return true;
    case kBackgroundPixmap:
      return TileMakesBrush(window->background.pixmap);
    // Other states get no brush; sysPaintWindow sends parent-relative ones to an ancestor before a
    // brush is sought.
    default:
      return false;
  }
}

bool HasShape(const WindowRecord* window) {
  return window->optional && (window->optional->boundingShape || window->optional->clipShape);
}

// The brush that paints the background (what 0) or border (1) at once, or null when a GC must.
SysBrush* WindowBrush(WindowRecord* window, int what, int* type) {
  // The caller releases the brush. The paintable flags are cached from the last attribute change,
  // while the current state picks between solid and pattern.
  WindowGdiPrivate* priv = sysWindowPrivate(window);
  if (!priv) return nullptr;
  int depth = window->drawable.depth;
  if (what == 0) {
    if (!priv->backgroundPaintable) return nullptr;
    if (WindowBackgroundState(window) == kBackgroundPixel) {
      *type = kBrushSolid;
      return sysGetSolidBrush(sysPixelColor(depth, window->background.pixel));
    }
    if (WindowBackgroundState(window) != kBackgroundPixmap) return nullptr;
    *type = kBrushPattern;
    return sysCreatePatternBrush(&window->drawable, nullptr, window->background.pixmap);
  }
  if (!priv->borderPaintable) return nullptr;
  if (window->flags & kWindowBorderIsPixel) {
    *type = kBrushSolid;
    return sysGetSolidBrush(sysPixelColor(depth, window->border.pixel));
  }
  *type = kBrushPattern;
  return sysCreatePatternBrush(&window->drawable, nullptr, window->border.pixmap);
}

bool RevealsDesktop(WindowRecord* window) {
  // The root shows the Windows desktop through its default pattern in multiple-window mode.
  return !window->parent && MultipleWindowMode && (BackEndWindowManagementOptions & kBackEndRootTransparent) &&
         WindowBackgroundState(window) == kBackgroundPixmap && window->background.pixmap == RootTilePixmap(window->drawable.screen->index);
}

void RevealDesktopUnder(BoxRegion* region) {
  int n = RegionBoxCount(region);
  if (!RegionHasBoxes(region) || n <= 0) return;
  auto* rects = static_cast<RECT*>(Xalloc(static_cast<uint32_t>(n) * sizeof(RECT)));
  if (!rects) return;
  const RegionBox* boxes = RegionBoxes(region);
  for (int i = 0; i < n; ++i) rects[i] = RECT{boxes[i].x1, boxes[i].y1, boxes[i].x2, boxes[i].y2};
  WindowPaintHooks.revealDesktop(rects, n);
  Xdealloc(rects);
}

// Paints the background of the nearest ancestor that is not parent-relative, but inside this
// window's region. The window that started the paint stays in WindowBeingPainted, so
// sysPaintWindow draws on that window's host, which sysSetWindowHost may have made different from
// the ancestor's. The old value is restored at the end; without such an ancestor nothing is
// painted.
void PaintParentRelative(WindowRecord* window, BoxRegion* region) {
  WindowRecord* ancestor = window->parent;
  while (ancestor && WindowBackgroundState(ancestor) == kBackgroundParentRelative) ancestor = ancestor->parent;
  if (!ancestor) return;
  WindowRecord* outer = WindowBeingPainted;
  if (!outer) WindowBeingPainted = window;
  sysPaintWindow(ancestor, region, 0);
  WindowBeingPainted = outer;
}

}  // namespace

WindowGdiPrivate* sysWindowPrivate(WindowRecord* window) {
  // A null window or one without privates gives null, which the setters ignore and the getters
  // turn into null or 0.
  if (!window || !window->devPrivates) return nullptr;
  return static_cast<WindowGdiPrivate*>(window->devPrivates[GdiState.windowPrivateIndex]);
}

// A child starts with its parent's host, and the root is tied to RootHostWindow in both
// directions. The result is 1 even without a private record.
int sysCreateWindow(WindowRecord* window) {
  WindowGdiPrivate* priv = sysWindowPrivate(window);
  if (!priv) return 1;
  // Stays 0 until sysChangeWindowAttributes sees a background bit; until then WindowBrush gives no
  // background brush.
  priv->backgroundPaintable = 0;
  priv->borderPaintable = BorderPaintable(window) ? 1 : 0;
  priv->flags = 0;
  if (window->parent) {
    WindowGdiPrivate* parent = sysWindowPrivate(window->parent);
    priv->host = parent ? parent->host : nullptr;
  } else {
    priv->host = RootHostWindow;
    if (RootHostWindow) RootHostWindow->xWindow = window;
  }
  if (!(BackEndServerOptions & kBackEndFastModeNoTracking)) {
    // A window starts as covered unless fast mode is on and its host is the active one; with the
    // no-tracking option the flag is not set at all.
    bool active = (BackEndServerOptions & kBackEndFastMode) && priv->host && WindowPaintHooks.isActiveHostWindow(priv->host);
    if (!active) priv->flags |= kWindowCovered;
  }
  return 1;
}

int sysChangeWindowAttributes(WindowRecord* window, uint32_t mask) {
  WindowGdiPrivate* priv = sysWindowPrivate(window);
  if (!priv) return 1;
  if (mask & (kCWBackPixmap | kCWBackPixel)) priv->backgroundPaintable = BackgroundPaintable(window) ? 1 : 0;
  if (mask & (kCWBorderPixmap | kCWBorderPixel)) priv->borderPaintable = BorderPaintable(window) ? 1 : 0;
  return 1;
}

void sysSetWindowHost(WindowRecord* window, HostWindow* host) {
  if (WindowGdiPrivate* priv = sysWindowPrivate(window)) priv->host = host;
}

HostWindow* sysWindowHost(WindowRecord* window) {
  WindowGdiPrivate* priv = sysWindowPrivate(window);
  return priv ? priv->host : nullptr;
}

void sysSetWindowFlags(WindowRecord* window, uint8_t flags) {
  if (WindowGdiPrivate* priv = sysWindowPrivate(window)) priv->flags = flags;
}

uint8_t sysWindowFlags(WindowRecord* window) {
  WindowGdiPrivate* priv = sysWindowPrivate(window);
  return priv ? priv->flags : 0;
}

void sysPaintWindow(WindowRecord* window, BoxRegion* region, int what) {
  if (!region || !RegionHasBoxes(region)) return;
  if (what == 0 && WindowBackgroundState(window) == kBackgroundParentRelative) {
    PaintParentRelative(window, region);
    return;
  }
  if (what == 0 && RevealsDesktop(window)) {
    RevealDesktopUnder(region);
    return;
  }
  HostWindow* host = sysWindowHost(WindowBeingPainted ? WindowBeingPainted : window);
  DcRecord* dc = host ? host->dc : nullptr;
  int type = kBrushSolid;
  // Null without a host DC as well, so the general painter below serves that case too.
  SysBrush* brush = dc ? WindowBrush(window, what, &type) : nullptr;
  if (!brush) {
    miPaintWindowArea(window, region, what);
    return;
  }
  // One box equals its own extents, so it can be filled without a clip region; shaped windows and
  // regions of several boxes take the other road.
  if (!HasShape(window) && RegionBoxCount(region) <= 1) {
    sysFillWindowArea(window, region, brush, type, dc);
  } else {
    sysFillRegionUnclipped(&window->drawable, dc, region, brush);
  }
  sysReleaseBrush(brush);
}

void sysFillWindowArea(WindowRecord* window, BoxRegion* region, SysBrush* brush, int, DcRecord* dc) {
  sysSetViewportOrg(dc, 0, 0);
  sysSelectBrush(dc, brush, nullptr, &window->drawable);
  const RegionBox& e = region->extents;
  // For several boxes the extents cover more than the region, so a clip is needed, except on the
  // root while qwmIsRunning is set, where the whole extents are painted.
  bool wholeExtents = RegionBoxCount(region) <= 1 || (!window->parent && qwmIsRunning);
  SysRgn* clip = wholeExtents ? nullptr : sysGetRgn(dc, region);
  // A region that cannot become a GDI clip paints nothing rather than its whole extents.
  if (!wholeExtents && !clip) return;
  HRGN previous = sysSelectClipRgn(dc, clip ? static_cast<HRGN>(clip->node.handle) : nullptr);
  // Box ends are exclusive: extents from 10,20 to 110,70 give a fill of 100 x 50.
  PatBlt(dc->hdc, e.x1, e.y1, e.x2 - e.x1, e.y2 - e.y1, PATCOPY);
  if (previous) sysSelectClipRgn(dc, previous);
  sysReleaseRgn(clip);
}

// What the back end does for backing store: the bit copies between a window and its backing pixmap, the
// pixmaps themselves (scratch pixmaps of the cache, drawn on through their own memory device context), what
// of a window its host device context shows, and the covered mark of Fast Mode.
#include "backing_store_procs.h"

#include "dc_record.h"
#include "gdi_state.h"
#include "host_window.h"
#include "images.h"
#include "pixmaps.h"
#include "region.h"
#include "window_paint.h"

namespace {

// The backing store hands both copies their region in pixmap coordinates; the restoring blit writes the
// window at the region's boxes, so they are moved onto the screen for it.
void RestoreToScreen(PixmapRecord* pixmap, BoxRegion* region, int xOrigin, int yOrigin, WindowRecord* window) {
  ShiftRegion(region, xOrigin, yOrigin);
  sysRestoreAreas(pixmap, region, xOrigin, yOrigin, window);
  ShiftRegion(region, -xOrigin, -yOrigin);
}

PixmapRecord* NewBackingPixmap(ScreenRecord* screen, int width, int height, int depth) {
  return CreateCachedPixmap(screen, width, height, depth, kCachedExactSize);
}

void BindToBackingDc(PixmapRecord* pixmap) {
  if (GdiState.BackingMemoryDc) sysSetPixmapDC(pixmap, GdiState.BackingMemoryDc);
}

// The host's own clip would narrow the answer to the last drawing's clip: it is taken out meanwhile.
BoxRegion* VisibleThroughHost(WindowRecord* window) {
  HostWindow* host = sysWindowHost(window);
  if (!host || !host->dc) return nullptr;
  HRGN previous = sysSelectClipRgn(host->dc, nullptr);
  BoxRegion* visible = sysVisibleRegion(host->dc);
  if (previous) sysSelectClipRgn(host->dc, previous);
  return visible;
}

bool CoveredByWindowsWindow(WindowRecord* window) {
  WindowGdiPrivate* priv = sysWindowPrivate(window);
  return priv && (priv->flags & kWindowCovered) != 0;
}

int FrameMovesInProgress() { return ManagedFrameMoveCount; }

const BackingStoreDeviceProcs kBackingStoreDeviceProcs = {
    sysSaveAreas, RestoreToScreen, NewBackingPixmap, BindToBackingDc, VisibleThroughHost, CoveredByWindowsWindow,
    FrameMovesInProgress,
};

}  // namespace

DcRecord* WindowManagerDisplayDc = nullptr;
int ManagedFrameMoveCount = 0;

const BackingStoreDeviceProcs* sysBackingStoreDeviceProcs() { return &kBackingStoreDeviceProcs; }

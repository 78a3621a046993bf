// CopyWindow: a moved window's visible contents are blitted within its host window; what could not be
// copied (hidden by other Windows windows) is left for exposure.
#include "dc_record.h"
#include "gdi_objects.h"
#include "host_window.h"
#include "window_paint.h"

namespace {

struct CopyRegions {
  BoxRegion* visible = nullptr;
  BoxRegion* target = nullptr;
  BoxRegion* source = nullptr;
  BoxRegion* copy = nullptr;
  ~CopyRegions() {
    DisposeRegion(visible);
    DisposeRegion(target);
    DisposeRegion(source);
    DisposeRegion(copy);
  }
};

bool BlitWithin(DcRecord* dc, BoxRegion* copy, int dx, int dy) {
  if (!RegionHasBoxes(copy)) return true;
  SysRgn* clip = sysGetRgn(dc, copy);
  HRGN handle = clip ? sysRgnHandle(dc, clip) : nullptr;
  if (!handle) {  // never copy unclipped
    sysReleaseRgn(clip);
    return false;
  }
  HRGN previous = sysSelectClipRgn(dc, handle);
  const RegionBox& e = copy->extents;
  BitBlt(dc->hdc, e.x1, e.y1, e.x2 - e.x1, e.y2 - e.y1, dc->hdc, e.x1 + dx, e.y1 + dy, SRCCOPY);
  sysSelectClipRgn(dc, previous);
  sysReleaseRgn(clip);
  return true;
}

// During a window-manager move the parts whose source was hidden are exposed as Windows would ask.
void ExposeLostParts(WindowRecord* window, BoxRegion* moved, CopyRegions& r, DcRecord* dc) {
  BoxRegion* lost = NewRegion(nullptr, 1);
  BoxRegion* scratch = NewRegion(nullptr, 1);
  if (lost && scratch && SubtractRegions(lost, moved, r.source) && IntersectRegions(lost, lost, r.target) &&
      RegionHasBoxes(lost)) {
    ExposeVisit visit{lost, scratch, dc};
    VisitWindowSubtree(window, sysExposeVisitor, &visit);
  }
  DisposeRegion(lost);
  DisposeRegion(scratch);
}

}  // namespace

void sysCopyWindow(WindowRecord* window, int oldX, int oldY, BoxRegion* region) {
  HostWindow* host = sysWindowHost(window);
  DcRecord* dc = host ? host->dc : nullptr;
  if (!dc || !region) return;
  int dx = oldX - window->drawable.x, dy = oldY - window->drawable.y;
  sysSetViewportOrg(dc, 0, 0);
  HRGN previous = sysSelectClipRgn(dc, nullptr);
  CopyRegions r;
  r.visible = sysVisibleRegion(dc);
  r.target = NewRegion(nullptr, 1);
  r.source = NewRegion(nullptr, 1);
  r.copy = NewRegion(nullptr, 1);
  bool ok = r.visible && r.target && r.source && r.copy && IntersectRegions(r.target, &window->borderClip, r.visible) &&
            IntersectRegions(r.source, r.visible, region);
  if (ok) {
    ShiftRegion(region, -dx, -dy);
    ShiftRegion(r.source, -dx, -dy);
    ok = IntersectRegions(r.copy, r.target, r.source);
  }
  // Nothing counts as copied when the blit could not be clipped: the caller exposes it all.
  if (ok) ok = BlitWithin(dc, r.copy, dx, dy);
  if (previous) sysSelectClipRgn(dc, previous);
  if (!ok) {
    MakeRegionEmpty(region);
    return;
  }
  if (WindowPaintHooks.windowMoveInProgress()) {
    ExposeLostParts(window, region, r, dc);
  } else if (!CopyRegion(region, r.copy)) {
    MakeRegionEmpty(region);
  }
}

// Paint exposures: the parts of a host window that Windows asks to repaint become X exposures of the
// windows shown there; and the windows of a host that other Windows windows cover are marked for the
// Fast Mode backing store.
#include <cstring>

#include "backing_store.h"
#include "dc_record.h"
#include "drawing_ops.h"
#include "gdi_objects.h"
#include "heap.h"
#include "host_window.h"
#include "screen.h"
#include "window_manager_hooks.h"
#include "window_paint.h"

namespace {

// Turns a Windows repaint request into X exposures, and keeps the covered state of windows up to
// date. For a repaint, the Windows region is converted, the host's window subtree is visited to
// record exposed border and content parts in each window's validation record, and
// ProcessPendingExposures then acts on these records. For covering, a similar visit saves or
// restores backing store. Both visits pass one scratch region from window to window, so its
// contents hold only until the next region operation.
bool HasShape(const WindowRecord* window) {
  return window->optional && (window->optional->boundingShape || window->optional->clipShape);
}

// The frame's parts outside a shaped top-level window are white.
void PaintOutsideShape(WindowRecord* window, ExposeVisit* visit) {
  if (!visit->dc || !SubtractRegions(visit->scratch, visit->paint, &window->borderSize)) return;
  if (!RegionHasBoxes(visit->scratch)) return;
  SysBrush* white = sysGetSolidBrush(RGB(255, 255, 255));
  if (!white) return;
  sysFillRegionUnclipped(&window->drawable, visit->dc, visit->scratch, white);
  sysReleaseBrush(white);
}

// When the union fails the target is emptied, so later steps find a valid region rather than a
// half-built one.
void AddExposedPart(BoxRegion* target, BoxRegion* part) {
  if (!UnionRegions(target, target, part)) MakeRegionEmpty(target);
}

// Visitor data for sysSaveOrRestoreCovered: the part of the host that shows on the screen, a
// region to compute in, and the new state, nonzero for covered.
struct CoverVisit {
  BoxRegion* visible;
  BoxRegion* scratch;
  int covered;
};

}  // namespace

// The caller owns the result. An empty Windows region gives an empty X region, not null, so null
// can be taken as failure.
BoxRegion* sysRegionFromGdi(HRGN region) {
  // The first call, without a buffer, only asks for the size in bytes; the second fills the
  // buffer.
  DWORD size = GetRegionData(region, 0, nullptr);
  if (size == 0) return nullptr;
  auto* data = static_cast<RGNDATA*>(Xalloc(size));
  if (!data) return nullptr;
  BoxRegion* result = nullptr;
  if (GetRegionData(region, size, data) == size) {
    int n = static_cast<int>(data->rdh.nCount);
    const RECT* rects = reinterpret_cast<const RECT*>(data->Buffer);
    result = NewRegion(nullptr, n > 0 ? n : 1);
    for (int i = 0; result && i < n; ++i) {
      RegionBox box{rects[i].left, rects[i].top, rects[i].right, rects[i].bottom};
      // A region without a data block is just its one box, so it can live on the stack and needs
      // no disposal.
      BoxRegion one{box, nullptr};
      if (!UnionRegions(result, result, &one)) {
        DisposeRegion(result);
        result = nullptr;
      }
    }
  }
  Xdealloc(data);
  return result;
}

void sysExposeFromPaint(HostWindow* host, HRGN paintRegion) {
  if (!paintRegion) return;
  // Stays null without a host or an X window, so the code after the early return may use
  // host->xWindow freely.
  BoxRegion* paint = host && host->xWindow ? sysRegionFromGdi(paintRegion) : nullptr;
  // The region is deleted before any later return, which keeps the promise of ownership on each
  // path.
  DeleteObject(paintRegion);
  if (!paint) return;
  BoxRegion* scratch = NewRegion(nullptr, 1);
  if (scratch) {
    ExposeVisit visit{paint, scratch, host->dc};
    VisitWindowSubtree(host->xWindow, sysExposeVisitor, &visit);
    DisposeRegion(scratch);
  }
  DisposeRegion(paint);
  // Runs after the whole visit, when all windows have their exposed parts recorded.
  ProcessPendingExposures(host->xWindow);
}

int sysExposeVisitor(WindowRecord* window, void* data) {
  auto* visit = static_cast<ExposeVisit*>(data);
  // Children of a window that is not viewable can't be on the screen either, so the whole branch
  // is left out.
  if (!WindowIsViewable(window)) return kVisitSkipChildren;
  if (qwmIsRunning && IsTopLevelWindow(window) && HasShape(window)) PaintOutsideShape(window, visit);
  // An existing record is kept and added to, so exposures already waiting are not lost.
  if (!window->valdata) MarkWindowForValidation(window);
  ValidationRecord* v = window->valdata;
  if (!v) return kVisitDescend;
  bool clipShaped = window->optional && window->optional->clipShape;
  // The border is borderClip less winSize. On a scan line through a window with contents from 10
  // to 110 and a border of 2, a repaint of 0 to 50 exposes 8 to 10 as border and, below, 10 to 50
  // as contents.
  if ((window->borderWidth || clipShaped) && SubtractRegions(visit->scratch, &window->borderClip, &window->winSize) &&
      IntersectRegions(visit->scratch, visit->scratch, visit->paint)) {
    AddExposedPart(&v->borderExposed, visit->scratch);
  }
  if (IntersectRegions(visit->scratch, &window->clipList, visit->paint)) AddExposedPart(&v->exposed, visit->scratch);
  return kVisitDescend;
}

int sysSaveOrRestoreCovered(WindowRecord* window, void* data) {
  auto* visit = static_cast<CoverVisit*>(data);
  if (!WindowIsViewable(window)) return kVisitSkipChildren;
  WindowGdiPrivate* priv = sysWindowPrivate(window);
  if (!priv) return kVisitDescend;
  // After a failed intersection the scratch region is emptied, so nothing is saved or restored
  // from stale boxes.
  if (!IntersectRegions(visit->scratch, &window->clipList, visit->visible)) MakeRegionEmpty(visit->scratch);
  ScreenRecord* screen = window->drawable.screen;
  if (visit->covered) {
    priv->flags |= kWindowCovered;
    // What is saved already stays: the screen may show another Windows window over it by now.
    if (window->backStorage) miBSSaveRegion(window, visit->scratch, 0, 0);
  } else {
    priv->flags &= static_cast<uint8_t>(~kWindowCovered);
    if (window->backStorage && screen->RestoreSavedAreas) {
      BoxRegion* left = screen->RestoreSavedAreas(window, visit->scratch);
      // The returned region may be the scratch region itself, which the visit still needs and
      // sysTrackCoveredWindows disposes of.
      if (left && left != visit->scratch) DisposeRegion(left);
    }
  }
  // A new serial number makes graphics contexts validate again before they next draw here, so they
  // take notice of the changed state.
  if (window->backStorage) window->drawable.serialNumber = NewDrawableSerial();
  return kVisitDescend;
}

void sysTrackCoveredWindows(HostWindow* host, int covered) {
  if (!(BackEndServerOptions & kBackEndFastMode) || (BackEndServerOptions & kBackEndFastModeNoTracking)) return;
  if (!host || !host->dc || !host->xWindow) return;
  // The selected clip region is taken off while the visible region is fetched, then put back so
  // that drawing goes on as before.
  HRGN previous = sysSelectClipRgn(host->dc, nullptr);
  BoxRegion* visible = sysVisibleRegion(host->dc);
  if (previous) sysSelectClipRgn(host->dc, previous);
  BoxRegion* scratch = NewRegion(nullptr, 1);
  if (visible && scratch) {
    CoverVisit visit{visible, scratch, covered};
    VisitWindowSubtree(host->xWindow, sysSaveOrRestoreCovered, &visit);
  }
  DisposeRegion(scratch);
  DisposeRegion(visible);
}

// CopyArea: the source rectangle clipped to what the source can give, moved to the destination, clipped by
// the GC and blitted; the parts the source could not give are answered as exposures.
#include <algorithm>

#include "dc_record.h"
#include "exposures.h"
#include "gc_ops.h"
#include "host_window.h"
#include "images.h"
#include "server_main.h"
#include "window.h"
#include "window_paint.h"

namespace {

// The part of a window's host that Windows shows: what other Windows windows cover cannot be copied.
// None when it cannot be told (the X clip alone then counts).
BoxRegion* ShownOnWindowsScreen(WindowRecord* window, GCRecord* gc) {
  // The root with IncludeInferiors while the window manager runs spans the frames of other hosts.
  if (!window->parent && gc->subWindowMode == 1 && MultipleWindowMode) return nullptr;
  HostWindow* host = sysWindowHost(window);
  DcRecord* dc = host ? host->dc : nullptr;
  if (!dc) return nullptr;
  return sysVisibleRegionBelowOthers(dc);
}

// What the source can give, in absolute coordinates: a window's clip list (or its visible interior for
// IncludeInferiors) as far as Windows shows it, a pixmap's bounds.
BoxRegion* SourceClip(DrawableHeader* source, GCRecord* gc) {
  if (source->kind == kDrawablePixmap) {
    RegionBox bounds{0, 0, source->width, source->height};
    return NewRegion(&bounds, 1);
  }
  auto* window = reinterpret_cast<WindowRecord*>(source);
  BoxRegion* clip = nullptr;
  if (gc->subWindowMode == 1) {
    clip = VisibleInteriorRegion(window);
  } else {
    clip = NewRegion(nullptr, 1);
    if (clip && !CopyRegion(clip, &window->clipList)) MakeRegionEmpty(clip);
  }
  if (!clip) return nullptr;
  if (BoxRegion* shown = ShownOnWindowsScreen(window, gc)) {
    IntersectRegions(clip, clip, shown);
    DisposeRegion(shown);
  }
  return clip;
}

BoxRegion* DestinationClipCopy(GdiGcState* s, DrawableHeader* destination) {
  BoxRegion* copy = NewRegion(nullptr, 1);
  if (!copy) return nullptr;
  if (s->compositeClip) {
    if (!CopyRegion(copy, s->compositeClip)) MakeRegionEmpty(copy);
  } else if (destination->kind == kDrawablePixmap) {
    RegionBox bounds{0, 0, destination->width, destination->height};
    ResetRegion(copy, &bounds);
  } else {
    MakeRegionEmpty(copy);
  }
  return copy;
}

int OriginX(const DrawableHeader* d) { return d->kind == kDrawablePixmap ? 0 : d->x; }
int OriginY(const DrawableHeader* d) { return d->kind == kDrawablePixmap ? 0 : d->y; }

}  // namespace

BoxRegion* sysCopyExposures(DrawableHeader* source, DrawableHeader* destination, GCRecord* gc, int srcX, int srcY,
                            int width, int height, int dstX, int dstY, uint32_t plane) {
  GdiGcState* s = GcState(gc);
  if (!(s->clipFlags & kClipExposures)) return nullptr;
  BoxRegion* sourceClip = SourceClip(source, gc);
  BoxRegion* destinationClip = DestinationClipCopy(s, destination);
  BoxRegion* exposed = nullptr;
  if (sourceClip && destinationClip) {
    exposed = miCopyExposures(source, destination, gc, srcX, srcY, width, height, dstX, dstY, plane, sourceClip,
                              destinationClip);
  }
  if (sourceClip) DisposeRegion(sourceClip);
  if (destinationClip) DisposeRegion(destinationClip);
  return exposed;
}

BoxRegion* sysCopyArea(DrawableHeader* source, DrawableHeader* destination, GCRecord* gc, int srcX, int srcY,
                       int width, int height, int dstX, int dstY) {
  if (width <= 0 || height <= 0) return nullptr;
  bool destinationIsWindow = destination->kind != kDrawablePixmap;
  auto* destinationWindow = reinterpret_cast<WindowRecord*>(destination);
  if (destinationIsWindow && !WindowIsRealized(destinationWindow)) return nullptr;
  GdiGcState* s = GcState(gc);
  if (s->dc) {
    sysSetTextColor(s->dc, s->fgColour);
    sysSetBkColor(s->dc, s->bgColour);
  }
  if (destinationIsWindow && !WindowIsViewable(destinationWindow)) return nullptr;

  BoxRegion* sourceClip = SourceClip(source, gc);
  if (!sourceClip) return nullptr;
  RegionBox wanted{srcX + OriginX(source), srcY + OriginY(source), srcX + OriginX(source) + width,
                   srcY + OriginY(source) + height};
  BoxRegion* copied = NewRegion(&wanted, 1);
  if (!copied) {
    DisposeRegion(sourceClip);
    return nullptr;
  }
  IntersectRegions(copied, copied, sourceClip);
  bool clipped = RegionCoversRect(sourceClip, &wanted) != kRectIn;
  int dx = dstX + OriginX(destination) - wanted.x1, dy = dstY + OriginY(destination) - wanted.y1;
  ShiftRegion(copied, dx, dy);
  if (s->compositeClip) {
    IntersectRegions(copied, copied, s->compositeClip);
  } else {
    MakeRegionEmpty(copied);
  }
  if (RegionHasBoxes(copied)) {
    sysBitBlt(source, destination, gc->alu, copied, dstX + OriginX(destination), dstY + OriginY(destination),
              wanted.x1, wanted.y1, width, height, gc->planemask, s->dc);
  }
  DisposeRegion(copied);
  DisposeRegion(sourceClip);
  if (!clipped) return nullptr;
  return sysCopyExposures(source, destination, gc, srcX, srcY, width, height, dstX, dstY, 0);
}

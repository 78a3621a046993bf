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

// Whether the source gives the whole rectangle (absolute coordinates): SourceClip would cover it, and the
// copy then needs no region of its own nor an exposure. False where only SourceClip can tell.
bool SourceGivesWhole(DrawableHeader* source, GCRecord* gc, const RegionBox& wanted) {
  if (source->kind == kDrawablePixmap) {
    return wanted.x1 >= 0 && wanted.y1 >= 0 && wanted.x2 <= source->width && wanted.y2 <= source->height;
  }
  if (gc->subWindowMode == 1) return false;
  auto* window = reinterpret_cast<WindowRecord*>(source);
  if (RegionCoversRect(&window->clipList, &wanted) != kRectIn) return false;
  HostWindow* host = sysWindowHost(window);
  return host && host->dc && sysShownPartCovers(host->dc, &wanted);
}

// Blits what was copied (source coordinates, absolute), moved to the destination and clipped by the GC.
void BlitCopied(DrawableHeader* source, DrawableHeader* destination, GCRecord* gc, BoxRegion* copied,
                const RegionBox& wanted, int width, int height, int dstX, int dstY) {
  GdiGcState* s = GcState(gc);
  int toX = dstX + OriginX(destination), toY = dstY + OriginY(destination);
  ShiftRegion(copied, toX - wanted.x1, toY - wanted.y1);
  if (s->compositeClip) {
    IntersectRegions(copied, copied, s->compositeClip);
  } else {
    MakeRegionEmpty(copied);
  }
  if (RegionHasBoxes(copied)) {
    sysBitBlt(source, destination, gc->alu, copied, toX, toY, wanted.x1, wanted.y1, width, height, gc->planemask,
              s->dc);
  }
}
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

  RegionBox wanted{srcX + OriginX(source), srcY + OriginY(source), srcX + OriginX(source) + width,
                   srcY + OriginY(source) + height};
  if (SourceGivesWhole(source, gc, wanted)) {
    BoxRegion copied;
    InitRegion(&copied, &wanted, 1);
    BlitCopied(source, destination, gc, &copied, wanted, width, height, dstX, dstY);
    UninitRegion(&copied);
    return nullptr;
  }
  BoxRegion* sourceClip = SourceClip(source, gc);
  if (!sourceClip) return nullptr;
  BoxRegion* copied = NewRegion(&wanted, 1);
  if (!copied) {
    DisposeRegion(sourceClip);
    return nullptr;
  }
  IntersectRegions(copied, copied, sourceClip);
  bool clipped = RegionCoversRect(sourceClip, &wanted) != kRectIn;
  BlitCopied(source, destination, gc, copied, wanted, width, height, dstX, dstY);
  DisposeRegion(copied);
  DisposeRegion(sourceClip);
  if (!clipped) return nullptr;
  return sysCopyExposures(source, destination, gc, srcX, srcY, width, height, dstX, dstY, 0);
}

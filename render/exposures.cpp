// Exposures and area clearing. Every event array and rectangle array here is sized by a region that
// clients shape (window layouts, clip rectangles, copies), so they come from the server heap.
#include "exposures.h"

#include <algorithm>
#include <cstring>

#include "backing_store.h"
#include "events.h"
#include "heap.h"
#include "log.h"
#include "protocol_bytes.h"
#include "resource.h"

// When set, miPaintWindowArea draws root-depth paint through this window instead of the one being
// painted, and shifts the tile origin so the pattern still lines up with the painted window.
WindowRecord* WindowBeingPainted = nullptr;

namespace {

constexpr uint8_t kExpose = 12;
constexpr uint8_t kGraphicsExpose = 13;
constexpr uint8_t kNoExpose = 14;

// One GC per screen index, made on first use by CachedPaintGC. FreePaintGC clears the entry, and
// PaintGCCount tells it when the last one has gone and the resource type must be forgotten.
GCRecord* PaintGCs[kMaxScreens];
int PaintGCCount = 0;
ResourceType PaintGCResourceType = 0;

bool IsWindow(const DrawableHeader* d) { return d->kind != kDrawablePixmap; }
// The cast relies on DrawableHeader being the first member of WindowRecord, so use it only after
// IsWindow has said yes.
WindowRecord* AsWindow(DrawableHeader* d) { return reinterpret_cast<WindowRecord*>(d); }
bool HasBackingStore(const WindowRecord* w) { return w->backStorage != nullptr; }

// Null when the count cannot be had; size arithmetic in 64 bits.
template <typename T>
T* AllocateArray(int64_t count) {
  // The limit is on bytes, not elements: with 8-byte rectangles, 268435455 still pass and one more
  // gives null. Zero and negative counts also give null, so callers deal with empty regions first.
  int64_t bytes = count * static_cast<int64_t>(sizeof(T));
  if (count <= 0 || bytes > 0x7FFFFFFF) return nullptr;
  // The earlier flag value is put back rather than cleared, so a caller that had already set it
  // keeps its setting.
  int previous = SetAllocReportFlag(1);
  void* p = XallocBig(static_cast<uint32_t>(bytes));
  SetAllocReportFlag(previous);
  return static_cast<T*>(p);
}

WireEvent* AllocateEvents(int64_t count) {
  WireEvent* events = AllocateArray<WireEvent>(count);
  // The senders fill in only some bytes of each event; zeroing keeps old heap contents from
  // reaching the client in the others.
  if (events) std::memset(events, 0, static_cast<size_t>(count) * sizeof(WireEvent));
  return events;
}

// Expose and GraphicsExpose hold x, y, width and height at the same offsets, so both use this. The
// origin is taken off the position only: a box from 110 to 150 with dx 100 is stored as x 10,
// width 40. Values are cut to 16 bits, and a negative position is stored as its two's complement.
void StoreBoxGeometry(uint8_t* bytes, const RegionBox& box, int dx, int dy) {
  StoreCard16(bytes + 8, static_cast<uint16_t>(box.x1 - dx));
  StoreCard16(bytes + 10, static_cast<uint16_t>(box.y1 - dy));
  StoreCard16(bytes + 12, static_cast<uint16_t>(box.x2 - box.x1));
  StoreCard16(bytes + 14, static_cast<uint16_t>(box.y2 - box.y1));
}

bool HasClientClip(const GCRecord* gc) { return gc->clientClipType != kGCClipNone; }

// pixel counts only when tiled is false, and tile only when it is true.
struct PaintChoice {
  bool tiled;
  uint32_t pixel;
  PixmapRecord* tile;
};

// False when there is nothing to paint.
bool ChoosePaint(WindowRecord* w, int what, PaintChoice* choice) {
  // 0 selects the background and any other value the border. A background that is neither pixel
  // nor pixmap paints nothing here; miPaintWindowArea has already sent the parent-relative case to
  // the parent.
  if (what == 0) {
    switch (WindowBackgroundState(w)) {
      case kBackgroundPixel:
        *choice = {false, w->background.pixel, nullptr};
        return true;
      case kBackgroundPixmap:
        *choice = {true, 0, w->background.pixmap};
        return true;
      default:
        return false;
    }
  }
  if (w->flags & kWindowBorderIsPixel) {
    *choice = {false, w->border.pixel, nullptr};
  } else {
    *choice = {true, 0, w->border.pixmap};
  }
  return true;
}

GCRecord* CachedPaintGC(WindowRecord* w) {
  int index = w->drawable.screen->index;
  if (PaintGCs[index]) return PaintGCs[index];
  if (!PaintGCResourceType) {
    PaintGCResourceType = NewResourceType(FreePaintGC);
    if (!PaintGCResourceType) return nullptr;
  }
  int error = Success;
  GCRecord* gc = NewGC(&w->drawable, 0, nullptr, &error);
  if (!gc) return nullptr;
  PaintGCs[index] = gc;
  // Counted before registration, because a failing AddResource runs FreePaintGC, which takes the
  // count down again.
  ++PaintGCCount;
  // On failure AddResource has run FreePaintGC, which dropped the cache entry again.
  if (!AddResource(FakeClientID(0), PaintGCResourceType, gc)) return nullptr;
  return gc;
}

// Only the components that differ are changed, in bit order, in one call.
void ApplyPaintChoice(GCRecord* gc, const PaintChoice& choice, int originX, int originY) {
  // The values are packed without gaps, so only their order ties them to the mask bits; a new
  // component must be inserted at its bit's place. A tiled choice adds at most six values and a
  // plain one four, which fits the array.
  uint32_t mask = 0;
  GCValue values[8];
  int n = 0;
  // 3 is the copy operation, so paint replaces what was there instead of combining with it.
  if (gc->alu != 3) {
    mask |= kGCFunction;
    values[n++].value = 3;
  }
  if (!choice.tiled && gc->fgPixel != choice.pixel) {
    mask |= kGCForeground;
    values[n++].value = choice.pixel;
  }
  uint32_t fillStyle = choice.tiled ? 1 : 0;
  if (gc->fillStyle != fillStyle) {
    mask |= kGCFillStyle;
    values[n++].value = fillStyle;
  }
  if (choice.tiled) {
    // The tile pointer is compared only when the GC's tile is not a plain pixel, since only then
    // does the pixmap member hold a pixmap.
    if (gc->tileIsPixel || gc->tile.pixmap != choice.tile) {
      mask |= kGCTile;
      values[n++].pointer = choice.tile;
    }
    if (gc->patOrgX != originX) {
      mask |= kGCTileStipXOrigin;
      values[n++].value = static_cast<uint32_t>(originX);
    }
    if (gc->patOrgY != originY) {
      mask |= kGCTileStipYOrigin;
      values[n++].value = static_cast<uint32_t>(originY);
    }
  }
  // A client clip left on the GC would cut the paint, so it is removed.
  if (HasClientClip(gc)) {
    mask |= kGCClipMask;
    values[n++].pointer = nullptr;
  }
  if (mask) ApplyGCValues(gc, mask, values, 1);
}

}  // namespace

// The boxes are in the coordinates whose origin (dx, dy) is subtracted, which for screen boxes is
// the window's position. An empty region sends nothing and counts as success.
int SendExposeEvents(WindowRecord* window, BoxRegion* region, int dx, int dy) {
  int32_t n = RegionBoxCount(region);
  if (n == 0) return Success;
  WireEvent* events = AllocateEvents(n);
  if (!events) {
    WriteLog("SendExposeEvents: out of memory for %ld events\n", static_cast<long>(n));
    return BadAlloc;
  }
  const RegionBox* boxes = RegionBoxes(region);
  for (int32_t i = 0; i < n; ++i) {
    uint8_t* e = events[i].bytes;
    e[0] = kExpose;
    StoreCard32(e + 4, window->drawable.id);
    StoreBoxGeometry(e, boxes[i], dx, dy);
    // The number of events still to follow: three boxes carry 2, 1 and 0, and a client may wait
    // for the 0 before it redraws.
    StoreCard16(e + 16, static_cast<uint16_t>(n - 1 - i));
  }
  DeliverWindowEvents(window, events, n, nullptr);
  Xdealloc(events);
  return Success;
}

// Two regions are kept apart here: region is what gets painted, exposures what gets reported. Both
// are in screen coordinates. The caller keeps ownership of region and other, but region comes back
// empty and other may have grown.
void miExposeWindowRegion(WindowRecord* w, BoxRegion* region, BoxRegion* other) {
  if (!RegionHasBoxes(region) && !other) return;
  ScreenRecord* screen = w->drawable.screen;
  BoxRegion* exposures = region;
  // The hook may answer with region itself or with a new region that has to be disposed of here;
  // the comparisons with region below tell these apart.
  if (HasBackingStore(w) && screen->RestoreSavedAreas) exposures = screen->RestoreSavedAreas(w, region);
  if (other) {
    if (exposures) {
      if (!UnionRegions(other, other, exposures)) WriteLog("miExposeWindowRegion: out of memory\n");
      if (exposures != region) DisposeRegion(exposures);
    }
    exposures = other;
  }

  BoxRegion oneBox;
  bool oneBoxUsed = false;
  // Past the limit, one event for the bounding box replaces many small ones; the client redraws
  // more than was strictly lost.
  if (exposures && RegionBoxCount(exposures) > kMaxExposeBoxes) {
    RegionBox box = exposures->extents;
    // When one region serves both purposes, the report moves to a box of its own, because region
    // is about to be cut to the clip list and the report must stay whole.
    if (exposures == region) {
      InitRegion(&oneBox, &box, 1);
      oneBoxUsed = true;
      exposures = &oneBox;
      ResetRegion(region, &box);
    } else {
      // Here the report already has its own region, so region is widened to the same box: all
      // visible ground the client is told to redraw must also get its background.
      ResetRegion(exposures, &box);
      if (!UnionRegions(region, region, exposures)) WriteLog("miExposeWindowRegion: out of memory\n");
    }
    // The paint stays within what is visible even though the report is the whole box.
    if (!IntersectRegions(region, region, &w->clipList)) WriteLog("miExposeWindowRegion: out of memory\n");
    // The saved contents of the whole box are cleared too, since the client will be asked to draw
    // all of it. The hook takes window-relative coordinates, hence the subtraction.
    if (HasBackingStore(w) && screen->ClearSavedArea) {
      DisposeRegion(screen->ClearSavedArea(w, box.x1 - w->drawable.x, box.y1 - w->drawable.y, box.x2 - box.x1,
                                           box.y2 - box.y1, 0));
    }
  }

  // The background goes down before the events are sent, so that the client's redrawing lands on
  // top of it.
  if (RegionHasBoxes(region) && screen->PaintBackground) screen->PaintBackground(w, region, 0);
  if (exposures && RegionHasBoxes(exposures)) {
    // Under another Windows window the screen cannot show what the client will draw there: the exposed
    // part is kept in backing store, where that drawing lands too.
    if (HasBackingStore(w) && IsCoveredByWindowsWindow(w)) miBSSaveRegion(w, exposures, 0, 0);
    SendExposeEvents(w, exposures, w->drawable.x, w->drawable.y);
  }

  // Only a region made by RestoreSavedAreas is freed as an object; oneBox lives on the stack and
  // gives up just its contents.
  if (oneBoxUsed) UninitRegion(&oneBox);
  else if (exposures && exposures != region && exposures != other) DisposeRegion(exposures);
  MakeRegionEmpty(region);
}

// Finds the part of a copy whose source pixels were not available: the source rectangle minus the
// source clip, moved to the destination and cut to its clip. The answer is in destination
// coordinates and belongs to the caller; null means there is nothing to report from a region.
// Window clips passed in may come back shifted to window-relative coordinates.
BoxRegion* miCopyExposures(DrawableHeader* source, DrawableHeader* destination, GCRecord* gc, int srcX, int srcY,
                           int width, int height, int dstX, int dstY, uint32_t plane, BoxRegion* sourceClip,
                           BoxRegion* destinationClip) {
  bool sourceIsWindow = IsWindow(source);
  bool destinationIsWindow = IsWindow(destination);
  WindowRecord* sourceWindow = sourceIsWindow ? AsWindow(source) : nullptr;
  bool sourceBacked = sourceWindow && HasBackingStore(sourceWindow);
  // With no events wanted, no window background to paint and no backing store to consult, the
  // result would have no use.
  if (!gc->graphicsExposures && !destinationIsWindow && !sourceBacked) return nullptr;
  ScreenRecord* screen = destination->screen;

  RegionBox sourceBox = {srcX, srcY, srcX + width, srcY + height};
  BoxRegion localClip;
  bool localClipUsed = false;
  if (!sourceIsWindow) {
    if (srcX >= 0 && srcY >= 0 && sourceBox.x2 <= source->width && sourceBox.y2 <= source->height) return nullptr;
    RegionBox whole = {0, 0, source->width, source->height};
    InitRegion(&localClip, &whole, 1);
    localClipUsed = true;
    sourceClip = &localClip;
  } else {
    // A window's clip is in screen coordinates, so the rectangle is moved there for the quick
    // test; only if that fails is the clip itself shifted to match sourceBox.
    RegionBox onScreen = {sourceBox.x1 + source->x, sourceBox.y1 + source->y, sourceBox.x2 + source->x,
                          sourceBox.y2 + source->y};
    if (RegionCoversRect(sourceClip, &onScreen) == kRectIn) return nullptr;
    ShiftRegion(sourceClip, -source->x, -source->y);
  }

  // Within one drawable the source clip is already in the right coordinates and serves for both,
  // which avoids shifting the same region twice.
  if (source == destination) {
    destinationClip = sourceClip;
  } else if (destinationIsWindow) {
    ShiftRegion(destinationClip, -destination->x, -destination->y);
  }

  bool ok = true;
  BoxRegion exposed;
  InitRegion(&exposed, &sourceBox, 1);
  // For a 100 by 100 pixmap, copying 20 by 10 from (90, 0) to (5, 5) leaves x 100 to 110, y 0 to
  // 10 here, which the shift below turns into x 15 to 25, y 5 to 15.
  ok &= SubtractRegions(&exposed, &exposed, sourceClip) != 0;
  // This has to come before the shift, while the exposed region is still in source coordinates.
  if (sourceBacked && screen->ExposeCopySource)
    screen->ExposeCopySource(source, destination, gc, &exposed, srcX, srcY, dstX, dstY, plane);
  ShiftRegion(&exposed, dstX - srcX, dstY - srcY);
  ok &= IntersectRegions(&exposed, &exposed, destinationClip) != 0;

  // Only a window destination that wants events has its report reduced to one box. A shaped source
  // window that does not wholly cover the source rectangle keeps the exact boxes.
  bool extentsRule = gc->graphicsExposures && RegionBoxCount(&exposed) > kMaxExposeBoxes && destinationIsWindow;
  if (extentsRule && sourceWindow && sourceWindow->optional) {
    const BoxRegion* shape = sourceWindow->optional->clipShape ? sourceWindow->optional->clipShape
                                                               : sourceWindow->optional->boundingShape;
    if (shape && RegionCoversRect(shape, &sourceBox) != kRectIn) extentsRule = false;
  }
  // Copied by value, because exposed is clipped for painting further down and the full box is
  // needed again for the report.
  RegionBox extents = exposed.extents;
  WindowRecord* destinationWindow = destinationIsWindow ? AsWindow(destination) : nullptr;
  if (extentsRule) {
    ResetRegion(&exposed, &extents);
    if (HasBackingStore(destinationWindow) && screen->ClearSavedArea) {
      DisposeRegion(screen->ClearSavedArea(destinationWindow, extents.x1, extents.y1, extents.x2 - extents.x1,
                                           extents.y2 - extents.y1, 0));
    }
  }

  // Painting needs screen coordinates, so the region is shifted there and back. Under the extents
  // rule it is also cut to the visible part, and is then rebuilt from extents instead of shifted
  // back.
  if (destinationWindow && WindowBackgroundState(destinationWindow) != kBackgroundNone) {
    ShiftRegion(&exposed, destination->x, destination->y);
    if (extentsRule) ok &= IntersectRegions(&exposed, &exposed, &destinationWindow->clipList) != 0;
    if (RegionHasBoxes(&exposed) && screen->PaintBackground) screen->PaintBackground(destinationWindow, &exposed, 0);
    if (extentsRule) ResetRegion(&exposed, &extents);
    else ShiftRegion(&exposed, -destination->x, -destination->y);
  }

  if (localClipUsed) UninitRegion(&localClip);
  if (!ok) WriteLog("miCopyExposures: out of memory\n");
  // The background has been painted by now whether or not events are wanted; only the region for
  // the events is dropped.
  if (!gc->graphicsExposures) {
    UninitRegion(&exposed);
    return nullptr;
  }
  BoxRegion* result = NewRegion(nullptr, 1);
  if (!result) {
    UninitRegion(&exposed);
    WriteLog("miCopyExposures: out of memory\n");
    return nullptr;
  }
  // The result takes over the store.
  *result = exposed;
  return result;
}

// A null or empty region sends a single NoExpose, so the client learns that nothing was missing.
// If the events cannot be allocated, nothing is sent and the answer is 0.
int SendGraphicsExposures(ClientRecord* client, BoxRegion* region, XID drawable, int major, int minor) {
  if (region && RegionHasBoxes(region)) {
    int32_t n = RegionBoxCount(region);
    WireEvent* events = AllocateEvents(n);
    if (!events) {
      WriteLog("SendGraphicsExposures: out of memory for %ld events\n", static_cast<long>(n));
      return 0;
    }
    const RegionBox* boxes = RegionBoxes(region);
    for (int32_t i = 0; i < n; ++i) {
      uint8_t* e = events[i].bytes;
      e[0] = kGraphicsExpose;
      StoreCard32(e + 4, drawable);
      StoreBoxGeometry(e, boxes[i], 0, 0);
      StoreCard16(e + 16, static_cast<uint16_t>(minor));
      // In this event the count sits after the minor opcode, at 18 and not at 16 as in Expose.
      StoreCard16(e + 18, static_cast<uint16_t>(n - 1 - i));
      e[20] = static_cast<uint8_t>(major);
    }
    int result = OfferEventsToClient(client, events, n, 0, 0, nullptr);
    Xdealloc(events);
    return result;
  }
  WireEvent event = {};
  event.bytes[0] = kNoExpose;
  StoreCard32(event.bytes + 4, drawable);
  StoreCard16(event.bytes + 8, static_cast<uint16_t>(minor));
  event.bytes[10] = static_cast<uint8_t>(major);
  return OfferEventsToClient(client, &event, 1, 0, 0, nullptr);
}

void miSendGraphicsExposures(ClientRecord* client, BoxRegion* region, XID drawable, int major, int minor) {
  SendGraphicsExposures(client, region, drawable, major, minor);
}

// A zero width or height reaches to the window's far edge: in a window 200 wide, x 50 with width 0
// clears 50 to 200.
void miClearArea(WindowRecord* w, int x, int y, int width, int height, int exposures) {
  ScreenRecord* screen = w->drawable.screen;
  int32_t x1 = w->drawable.x + x, y1 = w->drawable.y + y;
  int32_t x2 = width ? x1 + width : w->drawable.x + static_cast<int32_t>(w->drawable.width);
  int32_t y2 = height ? y1 + height : w->drawable.y + static_cast<int32_t>(w->drawable.height);
  const RegionBox& clip = w->clipList.extents;
  RegionBox box = {std::max<int32_t>(x1, clip.x1), std::max<int32_t>(y1, clip.y1), std::min<int32_t>(x2, clip.x2),
                   std::min<int32_t>(y2, clip.y2)};
  // A box outside the clip extents would have its edges reversed; an empty box at the origin
  // stands in for it.
  if (box.x1 >= box.x2 || box.y1 >= box.y2) box = {0, 0, 0, 0};

  BoxRegion region;
  InitRegion(&region, &box, 1);
  // What the hook returns is passed on as additional area to report, and stays owned here until
  // the end.
  BoxRegion* saved = nullptr;
  if (HasBackingStore(w) && screen->ClearSavedArea) saved = screen->ClearSavedArea(w, x, y, width, height, exposures);
  if (!IntersectRegions(&region, &region, &w->clipList)) WriteLog("miClearArea: out of memory\n");
  // With exposures wanted, painting is left to the expose hook, which is called even for an empty
  // region because saved may still hold something to report.
  if (exposures) {
    if (screen->ExposeWindowRegion) screen->ExposeWindowRegion(w, &region, saved);
  } else if (WindowBackgroundState(w) != kBackgroundNone && RegionHasBoxes(&region) && screen->PaintBackground) {
    screen->PaintBackground(w, &region, 0);
  }
  UninitRegion(&region);
  DisposeRegion(saved);
}

void miPaintWindowArea(WindowRecord* w, BoxRegion* region, int what) {
  ScreenRecord* screen = w->drawable.screen;
  // The region is in screen coordinates, so it goes to the parent unchanged, and the pattern is
  // then aligned to the parent's origin.
  if (what == 0 && WindowBackgroundState(w) == kBackgroundParentRelative) {
    if (w->parent && screen->PaintBackground) screen->PaintBackground(w->parent, region, what);
    return;
  }
  PaintChoice choice;
  if (!ChoosePaint(w, what, &choice)) return;
  int32_t n = RegionBoxCount(region);
  if (n == 0) return;
  // Allocated before any GC or window state is touched, so failure can simply return.
  WireRectangle* rectangles = AllocateArray<WireRectangle>(n);
  if (!rectangles) {
    WriteLog("miPaintWindowArea: out of memory for %ld rectangles\n", static_cast<long>(n));
    return;
  }

  WindowRecord* root = RootWindowTable ? RootWindowTable[screen->index] : nullptr;
  // The cached GC is shared by windows that match the root in depth and bits per pixel; others
  // borrow a scratch GC of their own depth.
  bool rootLike = root && w->drawable.depth == root->drawable.depth &&
                  w->drawable.bitsPerPixel == root->drawable.bitsPerPixel;
  WindowRecord* target = w;
  GCRecord* gc = nullptr;
  bool scratch = false;
  int originX = 0, originY = 0;
  BoxRegion savedClip;
  int16_t savedX = 0, savedY = 0;
  if (rootLike) {
    gc = CachedPaintGC(w);
    if (gc && WindowBeingPainted) {
      target = WindowBeingPainted;
      // Keeps the tile anchored to w: with w at x 120 and the target at 100, the origin becomes
      // 20.
      originX = w->drawable.x - target->drawable.x;
      originY = w->drawable.y - target->drawable.y;
    }
  } else {
    gc = BorrowScratchGC(w->drawable.depth, screen);
    scratch = gc != nullptr;
    // A border lies outside the window's own area, so the window temporarily gets a clip of the
    // whole screen and position (0, 0). savedClip holds the real clip's contents meanwhile, and
    // the new serial number makes GCs validate against the changed state.
    if (gc && what == 1) {
      savedClip = w->clipList;
      RegionBox whole = {0, 0, screen->width, screen->height};
      InitRegion(&w->clipList, &whole, 1);
      savedX = w->drawable.x;
      savedY = w->drawable.y;
      w->drawable.x = w->drawable.y = 0;
      w->drawable.serialNumber = NewDrawableSerial();
    }
  }
  if (!gc) {
    Xdealloc(rectangles);
    return;
  }

  bool guarded = HasBackingStore(target) && screen->SetDrawGuarantee;
  if (guarded) screen->SetDrawGuarantee(target, gc, 1);
  ApplyPaintChoice(gc, choice, originX, originY);
  // This must follow both the clip swap and the GC changes, as validation works from the state it
  // finds.
  if (gc->serialNumber != target->drawable.serialNumber) ValidateGCForDrawable(&target->drawable, gc);

  const RegionBox* boxes = RegionBoxes(region);
  for (int32_t i = 0; i < n; ++i) {
    rectangles[i] = {static_cast<int16_t>(boxes[i].x1 - target->drawable.x),
                     static_cast<int16_t>(boxes[i].y1 - target->drawable.y),
                     static_cast<uint16_t>(boxes[i].x2 - boxes[i].x1), static_cast<uint16_t>(boxes[i].y2 - boxes[i].y1)};
  }
  gc->ops->PolyFillRectangle(&target->drawable, gc, n, rectangles);
  if (guarded) screen->SetDrawGuarantee(target, gc, 0);
  Xdealloc(rectangles);

  if (scratch) {
    if (what == 1) {
      // The temporary clip is released before the saved one is copied back. Another new serial
      // number keeps a GC validated during the swap from passing as current.
      UninitRegion(&w->clipList);
      w->clipList = savedClip;
      w->drawable.x = savedX;
      w->drawable.y = savedY;
      w->drawable.serialNumber = NewDrawableSerial();
    }
    ReturnScratchGC(gc);
  }
}

// Runs as the resource type's delete function, also when AddResource fails. Cache entries are
// cleared before the GC is disposed of, so CachedPaintGC cannot hand out a dead one.
int FreePaintGC(void* value, XID id) {
  auto* gc = static_cast<GCRecord*>(value);
  for (GCRecord*& cached : PaintGCs) {
    if (cached == gc) cached = nullptr;
  }
  DisposeGC(gc, id);
  if (--PaintGCCount <= 0) {
    PaintGCCount = 0;
    // With the last GC gone the type is forgotten, and the next CachedPaintGC call registers a new
    // one.
    PaintGCResourceType = 0;
  }
  return 0;
}

// Fills the whole drawable by lending the background pixel to the foreground. The GC's other
// settings, such as its function and clip, still apply. Each change is followed by validation, so
// the fill sees the new pixel and the caller gets back a GC ready for its old one.
void miFillWithBackground(DrawableHeader* drawable, GCRecord* gc) {
  uint32_t oldForeground = gc->fgPixel;
  GCValue value;
  value.value = gc->bgPixel;
  ApplyGCValues(gc, kGCForeground, &value, 0);
  ValidateGCForDrawable(drawable, gc);
  WireRectangle whole = {0, 0, drawable->width, drawable->height};
  gc->ops->PolyFillRectangle(drawable, gc, 1, &whole);
  value.value = oldForeground;
  ApplyGCValues(gc, kGCForeground, &value, 0);
  ValidateGCForDrawable(drawable, gc);
}

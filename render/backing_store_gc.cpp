// Graphics contexts on windows with backing store: a context validated for such a window draws on the
// window with its own operations and then repeats the drawing, translated, on the window's backing pixmap
// through a private backing GC clipped to the saved region.
#include <cstring>
#include <utility>

#include "backing_store.h"
#include "heap.h"
#include "log.h"

namespace {

// Wraps the function and operation vectors of graphics contexts in two stages. miBSWrapNewGC
// starts a context on the plain vector; a validation for a window with backing storage, or
// miBSSetDrawGuarantee, moves it to the drawing vectors with a BackingStoreGC record. The single
// private slot therefore holds either the context's own function vector (plain stage) or the
// record (drawing stage), and gc->funcs tells which. DrawingValidate brings the backing GC up to
// date for the operations, or drops the record and returns the context to the plain stage. Around
// inner calls the wrappers put the context's own vectors back, then store whatever vectors the
// call left.
constexpr uint32_t kAllComponents = 0x7FFFFF;
// Masked out before CopyGCValues because the backing GC has its own settings here: its clip and
// tile origin are in pixmap coordinates and its exposures were switched off at creation.
constexpr uint32_t kNotCopied = 0xFB000;  // clip origin and mask, subwindow mode, exposures, tile origin
constexpr int kClipRegionType = 2;
constexpr int kIncludeInferiors = 1;

struct BackingStoreGC {
  // Created by the first validation that needs it and null until then, which makes Backing::Ready
  // false so that the operations draw on the window alone.
  GCRecord* backingGC;
  // Set by miBSSetDrawGuarantee. The value 1 makes the next validation drop the whole record.
  int guarantee;
  // Serial number of the window for which the backing clip was last built; a different one forces
  // a new clip.
  uint32_t serial;
  // Components still to be copied to the backing GC. It starts full, so the first successful
  // validation copies everything outside kNotCopied.
  uint32_t changes;
  // The context's own vectors, held here while the drawing vectors are installed on it.
  GCOpVector* ops;
  GCFuncVector* funcs;
};

extern GCFuncVector PlainFuncs;
extern GCFuncVector DrawingFuncs;
extern GCOpVector DrawingOps;

// Returns a reference, so the same expression reads and replaces the slot. What it points to
// depends on the stage the context is in.
void*& Slot(GCRecord* gc) { return gc->devPrivates[BackingStoreGCIndex]; }
// Valid only in the drawing stage. In the plain stage the slot holds a function vector, and the
// cast would misread it as a record.
BackingStoreGC* Record(GCRecord* gc) { return static_cast<BackingStoreGC*>(Slot(gc)); }

// Null for a null drawable, for a pixmap and for a window without backing storage, so callers need
// just one test.
WindowRecord* BackedWindow(DrawableHeader* d) {
  if (!d || d->kind != kDrawableWindow) return nullptr;
  auto* w = reinterpret_cast<WindowRecord*>(d);
  return w->backStorage ? w : nullptr;
}

// ---- The plain function vector: only watches for a validation against a backed window

struct PlainScope {
  GCRecord* gc;
  explicit PlainScope(GCRecord* g) : gc(g) { gc->funcs = static_cast<GCFuncVector*>(Slot(gc)); }
  ~PlainScope() {
    Slot(gc) = gc->funcs;
    gc->funcs = &PlainFuncs;
  }
};

// Does not use PlainScope: once miBSNewGCPrivate succeeds the slot holds the record, and the
// scope's destructor would overwrite it with a function vector. In that case gc->funcs is already
// the drawing vector, so the call on it runs DrawingValidate. If the record can't be allocated,
// the context is validated as a plain one.
void PlainValidate(GCRecord* gc, uint32_t changes, DrawableHeader* d) {
  gc->funcs = static_cast<GCFuncVector*>(Slot(gc));
  if (BackedWindow(d) && miBSNewGCPrivate(gc)) {
    gc->funcs->ValidateGC(gc, changes, d);
    return;
  }
  if (gc->funcs->ValidateGC) gc->funcs->ValidateGC(gc, changes, d);
  Slot(gc) = gc->funcs;
  gc->funcs = &PlainFuncs;
}
void PlainChange(GCRecord* gc, uint32_t mask) {
  PlainScope s(gc);
  if (gc->funcs->NoteGCChange) gc->funcs->NoteGCChange(gc, mask);
}
// Only the destination is unwrapped, since it is the context being changed and the one whose
// vector is called.
void PlainCopy(GCRecord* source, uint32_t mask, GCRecord* destination) {
  PlainScope s(destination);
  if (destination->funcs->NoteGCCopy) destination->funcs->NoteGCCopy(source, mask, destination);
}
// Nothing is wrapped again here because the context is going away; the slot is cleared before the
// inner destroy runs.
void PlainDestroy(GCRecord* gc) {
  gc->funcs = static_cast<GCFuncVector*>(Slot(gc));
  Slot(gc) = nullptr;
  if (gc->funcs->DestroyGC) gc->funcs->DestroyGC(gc);
}
void PlainChangeClip(GCRecord* gc, int type, void* value, int n) {
  PlainScope s(gc);
  if (gc->funcs->ChangeGCClip) gc->funcs->ChangeGCClip(gc, type, value, n);
}
void PlainDestroyClip(GCRecord* gc) {
  PlainScope s(gc);
  if (gc->funcs->DestroyGCClip) gc->funcs->DestroyGCClip(gc);
}
void PlainCopyClip(GCRecord* destination, GCRecord* source) {
  PlainScope s(destination);
  if (destination->funcs->CopyGCClip) destination->funcs->CopyGCClip(destination, source);
}

GCFuncVector PlainFuncs = {PlainValidate, PlainChange, PlainCopy, PlainDestroy, PlainChangeClip, PlainDestroyClip, PlainCopyClip};

// ---- The drawing function vector

struct DrawingScope {
  GCRecord* gc;
  BackingStoreGC* p;
  explicit DrawingScope(GCRecord* g) : gc(g), p(Record(g)) {
    gc->funcs = p->funcs;
    gc->ops = p->ops;
  }
  ~DrawingScope() {
    p->funcs = gc->funcs;
    p->ops = gc->ops;
    gc->funcs = &DrawingFuncs;
    gc->ops = &DrawingOps;
  }
};

// Builds the region, in window coordinates, where drawing must reach the pixmap: the saved region,
// cut by the client clip if there is one. Null means that nothing needs drawing there or that
// memory ran out, and DrawingValidate drops the record in both cases. A returned region belongs to
// the caller.
BoxRegion* BackingClip(GCRecord* gc, WindowRecord* w) {
  BackingStoreWindow* bs = w->backStorage;
  if (!RegionHasBoxes(&bs->saved)) return nullptr;
  BoxRegion* clip = NewRegion(nullptr, 1);
  if (!clip) return nullptr;
  if (gc->clientClipType == kClipRegionType && gc->clientClip) {
    CopyRegion(clip, static_cast<BoxRegion*>(gc->clientClip));
    // The client clip is relative to the clip origin, so it must be moved before it can be
    // intersected with the saved region. With an origin of 10, a box starting at 5 starts at
    // window x 15.
    ShiftRegion(clip, gc->clipOrgX, gc->clipOrgY);
    IntersectRegions(clip, clip, &bs->saved);
  } else {
    CopyRegion(clip, &bs->saved);
  }
  // In this mode the drawing on the window itself already covers the visible interior, so that
  // part is taken out of the pixmap's share. The interior comes in screen coordinates and is moved
  // to window coordinates first.
  if (gc->subWindowMode == kIncludeInferiors) {
    if (BoxRegion* inside = VisibleInteriorRegion(w)) {
      ShiftRegion(inside, -w->drawable.x, -w->drawable.y);
      SubtractRegions(clip, clip, inside);
      DisposeRegion(inside);
    }
  }
  if (!RegionHasBoxes(clip)) {
    DisposeRegion(clip);
    return nullptr;
  }
  return clip;
}

// Validates the context's own side first, then decides step by step whether the record is still
// worth keeping. Each failed step sets lift, which skips the later steps and ends in
// miBSDropGCPrivate. Otherwise the backing GC gets the changed components, tile origin and clip,
// and the drawing vectors are installed again.
void DrawingValidate(GCRecord* gc, uint32_t changes, DrawableHeader* d) {
  BackingStoreGC* p = Record(gc);
  WindowRecord* w = BackedWindow(d);
  bool lift = !w;
  gc->funcs = p->funcs;
  gc->ops = p->ops;
  if (gc->funcs->ValidateGC) gc->funcs->ValidateGC(gc, changes, d);
  // The inner validation may have chosen other vectors, so they are saved before anything else;
  // miBSDropGCPrivate later restores them from the record.
  p->funcs = gc->funcs;
  p->ops = gc->ops;
  BackingStoreWindow* bs = w ? w->backStorage : nullptr;
  // The record is dropped when the guarantee is 1, or when the window is not realized and its
  // backing store setting is anything but 2.
  if (!lift && (p->guarantee == 1 || (!WindowIsRealized(w) && ((w->flags & kWindowBackingStoreMask) >> kWindowBackingStoreShift) != 2)))
    lift = true;
  BoxRegion* clip = nullptr;
  bool newClip = false;
  // The clip is rebuilt only when the window's serial has moved on or when the clip origin, clip
  // mask or subwindow mode changed. Otherwise the clip already in the backing GC stays in use.
  if (!lift && (w->drawable.serialNumber != p->serial || (changes & (0x20000 | 0x40000 | 0x80000 | 0x8000)))) {
    clip = BackingClip(gc, w);
    newClip = true;
    if (!clip) {
      lift = true;
      if (bs->status == BackingBackgroundOnly && (w->parent || gc->subWindowMode != kIncludeInferiors))
        bs->status = BackingBackgroundDirty;
    }
  }
  if (!lift && !bs->pixmap) {
    miBSCreatePixmap(w, nullptr);
    if (!bs->pixmap) lift = true;
  }
  if (!lift && !p->backingGC) {
    uint32_t exposuresOff = 0;
    int error = Success;
    // Exposures are turned off at creation and their bit is in kNotCopied, so copies into the
    // pixmap don't take over the client's setting.
    p->backingGC = NewGC(&bs->pixmap->drawable, kGCGraphicsExposures, &exposuresOff, &error);
    if (!p->backingGC || error != Success) {
      p->backingGC = nullptr;
      lift = true;
    }
  }
  p->changes |= changes;
  if (lift) {
    // A clip built above has not been handed to the backing GC yet, so it must be freed here.
    if (clip) DisposeRegion(clip);
    miBSDropGCPrivate(gc);
    return;
  }
  GCRecord* b = p->backingGC;
  p->changes &= ~kNotCopied;
  if (p->changes) CopyGCValues(gc, b, p->changes);
  // Moves the tile origin into pixmap coordinates so that patterns line up on both surfaces. With
  // patOrgX 5 and bs->x 30 the backing GC gets -25.
  int tileX = gc->patOrgX - bs->x, tileY = gc->patOrgY - bs->y;
  if (b->patOrgX != tileX || b->patOrgY != tileY) {
    GCValue v[2];
    v[0].value = static_cast<uint32_t>(tileX);
    v[1].value = static_cast<uint32_t>(tileY);
    ApplyGCValues(b, kGCTileStipXOrigin | kGCTileStipYOrigin, v, 0);
  }
  p->changes = 0;
  if (newClip && clip) {
    GCValue v[2];
    // The clip region stays in window coordinates and the negative origin does the translation:
    // with bs->x 30, a box starting at window x 40 clips from pixmap x 10.
    v[0].value = static_cast<uint32_t>(-bs->x);
    v[1].value = static_cast<uint32_t>(-bs->y);
    ApplyGCValues(b, kGCClipXOrigin | kGCClipYOrigin, v, 0);
    // The region passes to the backing GC with this call and must not be freed or used here
    // afterwards; it is disposed of only when there is nobody to take it.
    if (b->funcs && b->funcs->ChangeGCClip) b->funcs->ChangeGCClip(b, kClipRegionType, clip, 0);
    else DisposeRegion(clip);
    p->serial = w->drawable.serialNumber;
  }
  // The changes made above may have altered the serial of the backing GC; if it still equals the
  // pixmap's, the validation is skipped.
  if (b->serialNumber != bs->pixmap->drawable.serialNumber) ValidateGCForDrawable(&bs->pixmap->drawable, b);
  if (b->clientClipType == 0) WriteLog("backing store clip list nil");
  gc->funcs = &DrawingFuncs;
  gc->ops = &DrawingOps;
}

void DrawingChange(GCRecord* gc, uint32_t mask) {
  DrawingScope s(gc);
  if (gc->funcs->NoteGCChange) gc->funcs->NoteGCChange(gc, mask);
}
void DrawingCopy(GCRecord* source, uint32_t mask, GCRecord* destination) {
  DrawingScope s(destination);
  if (destination->funcs->NoteGCCopy) destination->funcs->NoteGCCopy(source, mask, destination);
}
void DrawingDestroy(GCRecord* gc) {
  BackingStoreGC* p = Record(gc);
  // The vectors are taken out of the record before it is freed, because the inner destroy is still
  // called through them.
  gc->funcs = p->funcs;
  gc->ops = p->ops;
  if (p->backingGC) DisposeGC(p->backingGC, 0);
  Slot(gc) = nullptr;
  Xdealloc(p);
  if (gc->funcs->DestroyGC) gc->funcs->DestroyGC(gc);
}
void DrawingChangeClip(GCRecord* gc, int type, void* value, int n) {
  DrawingScope s(gc);
  if (gc->funcs->ChangeGCClip) gc->funcs->ChangeGCClip(gc, type, value, n);
}
void DrawingDestroyClip(GCRecord* gc) {
  DrawingScope s(gc);
  if (gc->funcs->DestroyGCClip) gc->funcs->DestroyGCClip(gc);
}
void DrawingCopyClip(GCRecord* destination, GCRecord* source) {
  DrawingScope s(destination);
  if (destination->funcs->CopyGCClip) destination->funcs->CopyGCClip(destination, source);
}

GCFuncVector DrawingFuncs = {DrawingValidate, DrawingChange, DrawingCopy, DrawingDestroy,
                             DrawingChangeClip, DrawingDestroyClip, DrawingCopyClip};

// ---- The drawing operations: on the window, then translated on the backing pixmap

struct Backing {
  BackingStoreWindow* bs;
  GCRecord* gc;
  DrawableHeader* pixmap;
  bool Ready() const { return bs && bs->pixmap && gc; }
};

Backing BackingFor(DrawableHeader* d, BackingStoreGC* p) {
  WindowRecord* w = BackedWindow(d);
  Backing b = {w ? w->backStorage : nullptr, p->backingGC, nullptr};
  if (b.Ready()) b.pixmap = &b.bs->pixmap->drawable;
  return b;
}

// Must run before each use of the backing GC. Setting the changed bit keeps its serial from
// matching the pixmap's, so the GC counts as out of date and is validated again.
void PrepareBacking(const Backing& b) {
  b.gc->serialNumber |= kGCChangedSerialBit;
  ValidateGCForDrawable(b.pixmap, b.gc);
}

// Returns null for a count of zero or less, for a size above 0x7FFFFFFF bytes and when allocation
// fails. The size is computed in 64 bits so that the product can't wrap before the check. The
// caller frees the result with Xdealloc.
template <typename T>
T* CopyOf(const T* items, int n) {
  if (n <= 0) return nullptr;
  uint64_t bytes = static_cast<uint64_t>(n) * sizeof(T);
  if (bytes > 0x7FFFFFFF) return nullptr;
  T* copy = static_cast<T*>(Xalloc(static_cast<uint32_t>(bytes)));
  if (copy) std::memcpy(copy, items, bytes);
  return copy;
}

// Moves a coordinate from window to pixmap space; the result is cut to the 16 bits of the wire
// format.
int16_t Moved(int v, int by) { return static_cast<int16_t>(v - by); }

// Copies the starts and widths before drawing, so the pixmap pass does not depend on what the
// window's operation leaves in the caller's arrays. With a ready pixmap and no copies (n of zero
// or less, or no memory), neither surface is drawn.
void OpFillSpans(DrawableHeader* d, GCRecord* gc, int n, WirePoint* starts, uint32_t* widths, int sorted) {
  DrawingScope s(gc);
  Backing b = BackingFor(d, s.p);
  WirePoint* moved = b.Ready() ? CopyOf(starts, n) : nullptr;
  uint32_t* w = moved ? CopyOf(widths, n) : nullptr;
  if (b.Ready() && !w) {
    Xdealloc(moved);
    return;
  }
  gc->ops->FillSpans(d, gc, n, starts, widths, sorted);
  if (!w) return;
  // When gc->translate is set the spans are in screen coordinates, so the window's position is
  // subtracted as well. For a window at x 100 with bs->x 10, a span at 130 lands at pixmap x 20.
  int dx = b.bs->x + (gc->translate ? d->x : 0), dy = b.bs->y + (gc->translate ? d->y : 0);
  for (int i = 0; i < n; ++i) moved[i] = {Moved(moved[i].x, dx), Moved(moved[i].y, dy)};
  PrepareBacking(b);
  b.gc->ops->FillSpans(b.pixmap, b.gc, n, moved, w, sorted);
  Xdealloc(moved);
  Xdealloc(w);
}

void OpPutSpans(DrawableHeader* d, GCRecord* gc, const uint8_t* pixels, WirePoint* starts, uint32_t* widths, int n,
                int sorted) {
  DrawingScope s(gc);
  Backing b = BackingFor(d, s.p);
  WirePoint* moved = b.Ready() ? CopyOf(starts, n) : nullptr;
  if (b.Ready() && !moved) return;
  gc->ops->PutSpans(d, gc, pixels, starts, widths, n, sorted);
  if (!moved) return;
  int dx = b.bs->x + (gc->translate ? d->x : 0), dy = b.bs->y + (gc->translate ? d->y : 0);
  for (int i = 0; i < n; ++i) moved[i] = {Moved(moved[i].x, dx), Moved(moved[i].y, dy)};
  PrepareBacking(b);
  b.gc->ops->PutSpans(b.pixmap, b.gc, pixels, moved, widths, n, sorted);
  Xdealloc(moved);
}

void OpPutImage(DrawableHeader* d, GCRecord* gc, int depth, int x, int y, int width, int height, int leftPad,
                int format, const uint8_t* data) {
  DrawingScope s(gc);
  gc->ops->PutImage(d, gc, depth, x, y, width, height, leftPad, format, data);
  Backing b = BackingFor(d, s.p);
  if (!b.Ready()) return;
  PrepareBacking(b);
  // The origin moves and the image data is passed unchanged: with bs->x 30, an image at window x
  // 45 goes to pixmap x 15.
  b.gc->ops->PutImage(b.pixmap, b.gc, depth, x - b.bs->x, y - b.bs->y, width, height, leftPad, format, data);
}

// A box of a copy inside a backed window, and whether its source lies in the pixmap.
struct CopyBox {
  RegionBox box;
  bool fromPixmap;
};

// Orders by top edge, then by left edge, the order in which regions keep their boxes; MergeBoxes
// relies on both inputs following it.
bool BoxBefore(const RegionBox& a, const RegionBox& b) { return a.y1 != b.y1 ? a.y1 < b.y1 : a.x1 < b.x1; }

// The visible and the obscured boxes in one list, by rows from the top and left to right within a row.
int MergeBoxes(const BoxRegion* visible, const BoxRegion* obscured, CopyBox* out) {
  const RegionBox* v = RegionBoxes(visible);
  const RegionBox* o = RegionBoxes(obscured);
  int nv = RegionBoxCount(visible), no = RegionBoxCount(obscured), i = 0, j = 0, n = 0;
  while (i < nv || j < no) {
    // Takes from the obscured list when the visible one is used up or the next obscured box comes
    // first. The output needs room for both counts together.
    bool takeObscured = i == nv || (j < no && BoxBefore(o[j], v[i]));
    out[n++] = takeObscured ? CopyBox{o[j++], true} : CopyBox{v[i++], false};
  }
  return n;
}

// Puts the boxes in an order in which no copy reads what an earlier one of the same request wrote.
void OrderForMove(CopyBox* boxes, int n, int dx, int dy) {
  // Reverses the half-open range in place; an empty range or a single box is left alone.
  auto reverse = [](CopyBox* from, CopyBox* to) {
    for (; from < --to; ++from) std::swap(*from, *to);
  };
  bool down = dy > 0;
  // Example with rows A B and C D: moving right without moving down gives B A D C. Moving down and
  // left also reverses each row here, and the full reversal below then gives C D A B.
  if ((!down && dx > 0) || (down && dx < 0)) {
    // Rows keep their place; within each row the boxes go right to left.
    for (int start = 0; start < n;) {
      int end = start;
      while (end < n && boxes[end].box.y1 == boxes[start].box.y1) ++end;
      reverse(boxes + start, boxes + end);
      start = end;
    }
  }
  // Moving down: the rows go bottom up (and moving down and left keeps each row's own order).
  if (down) reverse(boxes, boxes + n);
}

// Copies return null when they have no lost region to report, so null is accepted.
void DisposeLost(BoxRegion* lost) {
  if (lost) DisposeRegion(lost);
}

// A copy within a backed window whose source is partly saved: each box comes from where its contents are
// (the window or the pixmap) and goes to both. False when no part of the source is saved.
bool miBSCopyInWindow(WindowRecord* w, GCRecord* gc, const Backing& b, int srcX, int srcY, int width, int height,
                      int dstX, int dstY, uint32_t plane, bool isPlane, BoxRegion** result) {
  ScreenRecord* screen = w->drawable.screen;
  const BackingStoreDeviceProcs& device = BackingStoreOf(screen)->device;
  int wx = w->drawable.x, wy = w->drawable.y;
  RegionBox source = {srcX, srcY, srcX + width, srcY + height};
  RegionBox onScreen = {srcX + wx, srcY + wy, srcX + wx + width, srcY + wy + height};
  BoxRegion visible, obscured;
  InitRegion(&visible, &onScreen, 1);
  // clipList is in screen coordinates, which is why the visible part starts from onScreen and is
  // moved back to window coordinates after the intersections.
  IntersectRegions(&visible, &visible, &w->clipList);
  if (device.VisibleRegion) {
    if (BoxRegion* shown = device.VisibleRegion(w)) {
      IntersectRegions(&visible, &visible, shown);
      DisposeRegion(shown);
    }
  }
  ShiftRegion(&visible, -wx, -wy);
  InitRegion(&obscured, &source, 1);
  // What is not visible counts as obscured only where it was saved; the remainder is in neither
  // region and is handled as uncovered at the end.
  SubtractRegions(&obscured, &obscured, &visible);
  IntersectRegions(&obscured, &obscured, &b.bs->saved);
  if (!RegionHasBoxes(&obscured)) {
    UninitRegion(&visible);
    UninitRegion(&obscured);
    return false;
  }
  *result = nullptr;
  uint64_t count = static_cast<uint64_t>(RegionBoxCount(&visible)) + RegionBoxCount(&obscured);
  auto* boxes = count * sizeof(CopyBox) <= 0x7FFFFFFF
                    ? static_cast<CopyBox*>(Xalloc(static_cast<uint32_t>(count * sizeof(CopyBox))))
                    : nullptr;
  if (!boxes) {
    UninitRegion(&visible);
    UninitRegion(&obscured);
    // Without memory for the list the request still counts as handled: nothing is copied and no
    // region is reported.
    return true;
  }
  int n = MergeBoxes(&visible, &obscured, boxes);
  int dx = dstX - srcX, dy = dstY - srcY;
  OrderForMove(boxes, n, dx, dy);
  DrawableHeader* window = &w->drawable;
  int ox = b.bs->x, oy = b.bs->y;
  auto copy = [&](GCRecord* g, DrawableHeader* from, DrawableHeader* to, int fx, int fy, int bw, int bh, int tx, int ty) {
    DisposeLost(isPlane ? g->ops->CopyPlane(from, to, g, fx, fy, bw, bh, tx, ty, plane)
                        : g->ops->CopyArea(from, to, g, fx, fy, bw, bh, tx, ty));
  };
  uint8_t exposures = gc->graphicsExposures;
  // Exposures are off during the box copies, because the uncovered area is worked out once for the
  // whole request below. The saved value is put back afterwards and decides whether that area is
  // returned.
  gc->graphicsExposures = 0;
  for (int i = 0; i < n; ++i) {
    const RegionBox& r = boxes[i].box;
    int bw = r.x2 - r.x1, bh = r.y2 - r.y1;
    if (boxes[i].fromPixmap) {
      // The window is written first because the pixmap-to-pixmap copy that follows may overwrite
      // its own source box.
      copy(gc, b.pixmap, window, r.x1 - ox, r.y1 - oy, bw, bh, r.x1 + dx, r.y1 + dy);
      PrepareBacking(b);
      copy(b.gc, b.pixmap, b.pixmap, r.x1 - ox, r.y1 - oy, bw, bh, r.x1 + dx - ox, r.y1 + dy - oy);
    } else {
      // Here the window is the source, so the pixmap is served first; the window-to-window copy
      // may overwrite the box being read.
      PrepareBacking(b);
      copy(b.gc, window, b.pixmap, r.x1, r.y1, bw, bh, r.x1 + dx - ox, r.y1 + dy - oy);
      copy(gc, window, window, r.x1, r.y1, bw, bh, r.x1 + dx, r.y1 + dy);
    }
  }
  gc->graphicsExposures = exposures;
  Xdealloc(boxes);
  // What neither the window nor the pixmap held is painted at the destination and reported.
  BoxRegion* uncovered = NewRegion(&source, 1);
  if (uncovered) {
    UnionRegions(&visible, &visible, &obscured);
    SubtractRegions(uncovered, uncovered, &visible);
  }
  UninitRegion(&visible);
  UninitRegion(&obscured);
  if (!uncovered || !RegionHasBoxes(uncovered)) {
    if (uncovered) DisposeRegion(uncovered);
    return true;
  }
  // Goes from source to destination and from window to screen coordinates in one step, to match
  // clipList. With srcX 10, dstX 25 and a window at x 100, source x 10 becomes 125. The later
  // shift by -wx, -wy makes it window-relative again for the clearing and the result.
  ShiftRegion(uncovered, dx + wx, dy + wy);
  IntersectRegions(uncovered, uncovered, &w->clipList);
  if (RegionHasBoxes(uncovered) && screen->PaintBackground) screen->PaintBackground(w, uncovered, 0);
  ShiftRegion(uncovered, -wx, -wy);
  const RegionBox& e = uncovered->extents;
  if (RegionHasBoxes(uncovered) && screen->ClearSavedArea)
    DisposeLost(screen->ClearSavedArea(w, e.x1, e.y1, e.x2 - e.x1, e.y2 - e.y1, 0));
  // Ownership passes to the caller when exposures are wanted; otherwise the region is freed here.
  if (exposures) *result = uncovered;
  else DisposeRegion(uncovered);
  return true;
}

// Shared by the area and plane copies. A copy within one window first tries miBSCopyInWindow;
// otherwise the source is copied to the pixmap and then to the window. The returned region,
// possibly null, belongs to the caller.
BoxRegion* CopyToBacked(DrawableHeader* source, DrawableHeader* d, GCRecord* gc, int srcX, int srcY, int width,
                        int height, int dstX, int dstY, uint32_t plane, bool isPlane) {
  DrawingScope s(gc);
  Backing b = BackingFor(d, s.p);
  BoxRegion* inWindow = nullptr;
  if (b.Ready() && source == d &&
      miBSCopyInWindow(reinterpret_cast<WindowRecord*>(d), gc, b, srcX, srcY, width, height, dstX, dstY, plane,
                       isPlane, &inWindow))
    return inWindow;
  BoxRegion* pixmapLost = nullptr;
  if (b.Ready()) {
    // Only the part that lands in the saved region matters for the pixmap.
    int sx = srcX, sy = srcY, dx = dstX, dy = dstY, w = width, h = height;
    if (b.gc->clientClipType == kClipRegionType && b.gc->clientClip) {
      RegionBox e = static_cast<BoxRegion*>(b.gc->clientClip)->extents;
      // Adding bs->x undoes the clip origin of -bs->x set by DrawingValidate, so the extents are
      // back in window coordinates and can be compared with dstX and dstY.
      int ex1 = e.x1 + b.gc->clipOrgX + b.bs->x, ey1 = e.y1 + b.gc->clipOrgY + b.bs->y;
      int ex2 = e.x2 + b.gc->clipOrgX + b.bs->x, ey2 = e.y2 + b.gc->clipOrgY + b.bs->y;
      // Trimming the left edge moves source and destination together: with ex1 50, dx 40, sx 0 and
      // w 30, the copy becomes dx 50, sx 10 and w 20. If w or h drops to zero or below, the pixmap
      // copy is skipped.
      if (dx < ex1) { sx += ex1 - dx; w -= ex1 - dx; dx = ex1; }
      if (dy < ey1) { sy += ey1 - dy; h -= ey1 - dy; dy = ey1; }
      if (dx + w > ex2) w = ex2 - dx;
      if (dy + h > ey2) h = ey2 - dy;
    }
    if (w > 0 && h > 0) {
      // The pixmap copy runs before the window copy, since the source may be this same window and
      // would otherwise already be overwritten.
      PrepareBacking(b);
      pixmapLost = isPlane ? b.gc->ops->CopyPlane(source, b.pixmap, b.gc, sx, sy, w, h, dx - b.bs->x, dy - b.bs->y, plane)
                           : b.gc->ops->CopyArea(source, b.pixmap, b.gc, sx, sy, w, h, dx - b.bs->x, dy - b.bs->y);
    }
  }
  BoxRegion* lost = isPlane ? gc->ops->CopyPlane(source, d, gc, srcX, srcY, width, height, dstX, dstY, plane)
                            : gc->ops->CopyArea(source, d, gc, srcX, srcY, width, height, dstX, dstY);
  if (lost && pixmapLost) {
    // The union is collected in lost, so only the pixmap's region has to be freed.
    UnionRegions(lost, lost, pixmapLost);
    DisposeRegion(pixmapLost);
    return lost;
  }
  return lost ? lost : pixmapLost;
}

BoxRegion* OpCopyArea(DrawableHeader* source, DrawableHeader* d, GCRecord* gc, int srcX, int srcY, int width,
                      int height, int dstX, int dstY) {
  return CopyToBacked(source, d, gc, srcX, srcY, width, height, dstX, dstY, 0, false);
}

BoxRegion* OpCopyPlane(DrawableHeader* source, DrawableHeader* d, GCRecord* gc, int srcX, int srcY, int width,
                       int height, int dstX, int dstY, uint32_t plane) {
  return CopyToBacked(source, d, gc, srcX, srcY, width, height, dstX, dstY, plane, true);
}

// Common path for operations on point lists. The callback captures mode and n and is run twice,
// once with the window and the caller's points and once with the pixmap and the moved copy.
template <typename Draw>
void PointsOp(DrawableHeader* d, GCRecord* gc, int mode, int n, WirePoint* points, Draw draw) {
  DrawingScope s(gc);
  Backing b = BackingFor(d, s.p);
  WirePoint* moved = b.Ready() ? CopyOf(points, n) : nullptr;
  if (b.Ready() && !moved) return;
  draw(d, gc, points);
  if (!moved) return;
  // In mode 1 each point after the first is relative to the one before it, so only the first
  // moves. With bs->x 30, the x values 50, 5, 5 become 20, 5, 5.
  int count = mode == 1 ? (n > 0 ? 1 : 0) : n;
  for (int i = 0; i < count; ++i) moved[i] = {Moved(moved[i].x, b.bs->x), Moved(moved[i].y, b.bs->y)};
  PrepareBacking(b);
  draw(b.pixmap, b.gc, moved);
  Xdealloc(moved);
}

void OpPolyPoint(DrawableHeader* d, GCRecord* gc, int mode, int n, WirePoint* p) {
  PointsOp(d, gc, mode, n, p, [&](DrawableHeader* t, GCRecord* g, WirePoint* q) { g->ops->PolyPoint(t, g, mode, n, q); });
}
void OpPolyLine(DrawableHeader* d, GCRecord* gc, int mode, int n, WirePoint* p) {
  PointsOp(d, gc, mode, n, p, [&](DrawableHeader* t, GCRecord* g, WirePoint* q) { g->ops->PolyLine(t, g, mode, n, q); });
}
void OpFillPoly(DrawableHeader* d, GCRecord* gc, int shape, int mode, int n, WirePoint* p) {
  PointsOp(d, gc, mode, n, p,
           [&](DrawableHeader* t, GCRecord* g, WirePoint* q) { g->ops->FillPoly(t, g, shape, mode, n, q); });
}

// Segments have two absolute end points instead of an x and y, so ItemsOp can't move them and both
// ends are moved here.
void OpPolySegment(DrawableHeader* d, GCRecord* gc, int n, WireSegment* segments) {
  DrawingScope s(gc);
  Backing b = BackingFor(d, s.p);
  WireSegment* moved = b.Ready() ? CopyOf(segments, n) : nullptr;
  if (b.Ready() && !moved) return;
  gc->ops->PolySegment(d, gc, n, segments);
  if (!moved) return;
  for (int i = 0; i < n; ++i) {
    moved[i].x1 = Moved(moved[i].x1, b.bs->x);
    moved[i].y1 = Moved(moved[i].y1, b.bs->y);
    moved[i].x2 = Moved(moved[i].x2, b.bs->x);
    moved[i].y2 = Moved(moved[i].y2, b.bs->y);
  }
  PrepareBacking(b);
  b.gc->ops->PolySegment(b.pixmap, b.gc, n, moved);
  Xdealloc(moved);
}

// Common path for rectangles and arcs. Only x and y change in the copy, since sizes and angles are
// the same on both surfaces.
template <typename Item, typename Draw>
void ItemsOp(DrawableHeader* d, GCRecord* gc, int n, Item* items, Draw draw) {
  DrawingScope s(gc);
  Backing b = BackingFor(d, s.p);
  Item* moved = b.Ready() ? CopyOf(items, n) : nullptr;
  if (b.Ready() && !moved) return;
  draw(d, gc, items);
  if (!moved) return;
  for (int i = 0; i < n; ++i) {
    moved[i].x = Moved(moved[i].x, b.bs->x);
    moved[i].y = Moved(moved[i].y, b.bs->y);
  }
  PrepareBacking(b);
  draw(b.pixmap, b.gc, moved);
  Xdealloc(moved);
}

void OpPolyRectangle(DrawableHeader* d, GCRecord* gc, int n, WireRectangle* r) {
  ItemsOp(d, gc, n, r, [&](DrawableHeader* t, GCRecord* g, WireRectangle* q) { g->ops->PolyRectangle(t, g, n, q); });
}
void OpPolyFillRectangle(DrawableHeader* d, GCRecord* gc, int n, WireRectangle* r) {
  ItemsOp(d, gc, n, r, [&](DrawableHeader* t, GCRecord* g, WireRectangle* q) { g->ops->PolyFillRectangle(t, g, n, q); });
}
void OpPolyArc(DrawableHeader* d, GCRecord* gc, int n, WireArc* a) {
  ItemsOp(d, gc, n, a, [&](DrawableHeader* t, GCRecord* g, WireArc* q) { g->ops->PolyArc(t, g, n, q); });
}
void OpPolyFillArc(DrawableHeader* d, GCRecord* gc, int n, WireArc* a) {
  ItemsOp(d, gc, n, a, [&](DrawableHeader* t, GCRecord* g, WireArc* q) { g->ops->PolyFillArc(t, g, n, q); });
}

int OpPolyText8(DrawableHeader* d, GCRecord* gc, int x, int y, int n, const uint8_t* chars) {
  DrawingScope s(gc);
  // The end position returned is the window's; the pixmap's own result would be off by bs->x and
  // is ignored.
  int end = gc->ops->PolyText8(d, gc, x, y, n, chars);
  Backing b = BackingFor(d, s.p);
  if (b.Ready()) {
    PrepareBacking(b);
    b.gc->ops->PolyText8(b.pixmap, b.gc, x - b.bs->x, y - b.bs->y, n, chars);
  }
  return end;
}
int OpPolyText16(DrawableHeader* d, GCRecord* gc, int x, int y, int n, const uint8_t* chars) {
  DrawingScope s(gc);
  int end = gc->ops->PolyText16(d, gc, x, y, n, chars);
  Backing b = BackingFor(d, s.p);
  if (b.Ready()) {
    PrepareBacking(b);
    b.gc->ops->PolyText16(b.pixmap, b.gc, x - b.bs->x, y - b.bs->y, n, chars);
  }
  return end;
}
void OpImageText8(DrawableHeader* d, GCRecord* gc, int x, int y, int n, const uint8_t* chars) {
  DrawingScope s(gc);
  gc->ops->ImageText8(d, gc, x, y, n, chars);
  Backing b = BackingFor(d, s.p);
  if (!b.Ready()) return;
  PrepareBacking(b);
  b.gc->ops->ImageText8(b.pixmap, b.gc, x - b.bs->x, y - b.bs->y, n, chars);
}
void OpImageText16(DrawableHeader* d, GCRecord* gc, int x, int y, int n, const uint8_t* chars) {
  DrawingScope s(gc);
  gc->ops->ImageText16(d, gc, x, y, n, chars);
  Backing b = BackingFor(d, s.p);
  if (!b.Ready()) return;
  PrepareBacking(b);
  b.gc->ops->ImageText16(b.pixmap, b.gc, x - b.bs->x, y - b.bs->y, n, chars);
}
void OpImageGlyphBlt(DrawableHeader* d, GCRecord* gc, int x, int y, unsigned n, const GlyphMetrics* m, const void* g) {
  DrawingScope s(gc);
  gc->ops->OpaqueGlyphBlt(d, gc, x, y, n, m, g);
  Backing b = BackingFor(d, s.p);
  if (!b.Ready()) return;
  PrepareBacking(b);
  b.gc->ops->OpaqueGlyphBlt(b.pixmap, b.gc, x - b.bs->x, y - b.bs->y, n, m, g);
}
void OpPolyGlyphBlt(DrawableHeader* d, GCRecord* gc, int x, int y, unsigned n, const GlyphMetrics* m, const void* g) {
  DrawingScope s(gc);
  gc->ops->PolyGlyphBlt(d, gc, x, y, n, m, g);
  Backing b = BackingFor(d, s.p);
  if (!b.Ready()) return;
  PrepareBacking(b);
  b.gc->ops->PolyGlyphBlt(b.pixmap, b.gc, x - b.bs->x, y - b.bs->y, n, m, g);
}
// Pushed bitmaps (the scratch bitmaps of wide arcs and others) reach the pixmap too, moved like the rest.
void OpPushPixels(GCRecord* gc, PixmapRecord* bitmap, DrawableHeader* d, int width, int height, int x, int y) {
  DrawingScope s(gc);
  gc->ops->PushPixels(gc, bitmap, d, width, height, x, y);
  Backing b = BackingFor(d, s.p);
  if (!b.Ready()) return;
  PrepareBacking(b);
  b.gc->ops->PushPixels(b.gc, bitmap, b.pixmap, width, height, x - b.bs->x, y - b.bs->y);
}
void OpLineHelper() { FatalServerError("miBSLineHelper called\n"); }

// Filled by position, so the order must match the fields of GCOpVector. Entries with the same
// signature, such as OpPolyPoint and OpPolyLine, could be swapped without a compile error.
GCOpVector DrawingOps = {OpFillSpans,     OpPutSpans,       OpPutImage,          OpCopyArea,    OpCopyPlane,
                         OpPolyPoint,     OpPolyLine,       OpPolySegment,       OpPolyRectangle, OpPolyArc,
                         OpFillPoly,      OpPolyFillRectangle, OpPolyFillArc,    OpPolyText8,   OpPolyText16,
                         OpImageText8,    OpImageText16,    OpImageGlyphBlt,     OpPolyGlyphBlt, OpPushPixels,
                         OpLineHelper,    0};

}  // namespace

// Wraps context creation on the screen. The screen's own CreateGC is put back for the call, read
// again afterwards in case it changed, and then wrapped once more. A missing CreateGC counts as
// success, and a failed creation leaves the context unwrapped.
int miBSWrapNewGC(GCRecord* gc) {
  ScreenRecord* screen = gc->screen;
  BackingStoreScreen* bs = BackingStoreOf(screen);
  screen->CreateGC = bs->CreateGC;
  int ok = screen->CreateGC ? screen->CreateGC(gc) : 1;
  bs->CreateGC = screen->CreateGC;
  screen->CreateGC = miBSWrapNewGC;
  if (ok && gc->devPrivates) {
    Slot(gc) = gc->funcs;
    gc->funcs = &PlainFuncs;
  }
  return ok;
}

// Moves a context to the drawing stage. It must not be called for one that already has a record,
// because the drawing vectors would then be saved as the context's own. On failure the context is
// unchanged.
bool miBSNewGCPrivate(GCRecord* gc) {
  auto* p = static_cast<BackingStoreGC*>(Xalloc(sizeof(BackingStoreGC)));
  if (!p) return false;
  p->backingGC = nullptr;
  p->guarantee = 0;
  p->serial = 0;
  p->changes = kAllComponents;
  p->ops = gc->ops;
  // A context under the plain vector keeps its own vector in the slot that the record now takes.
  p->funcs = gc->funcs == &PlainFuncs ? static_cast<GCFuncVector*>(Slot(gc)) : gc->funcs;
  gc->funcs = &DrawingFuncs;
  gc->ops = &DrawingOps;
  Slot(gc) = p;
  return true;
}

// Returns a context to the plain stage and frees its record and backing GC. The slot must hold a
// record or null. Within DrawingValidate this runs after the record has taken over the current
// vectors, so the newest ones are restored.
void miBSDropGCPrivate(GCRecord* gc) {
  BackingStoreGC* p = Record(gc);
  if (!p) return;
  Slot(gc) = p->funcs;
  gc->funcs = &PlainFuncs;
  gc->ops = p->ops;
  if (p->backingGC) DisposeGC(p->backingGC, 0);
  Xdealloc(p);
}

void miBSSetDrawGuarantee(WindowRecord* window, GCRecord* gc, int guarantee) {
  if (!window->backStorage || !gc->devPrivates || BackingStoreGCIndex < 0) return;
  // A context in the plain stage needs no record for a guarantee of 0; for any other value one is
  // created ahead of the next validation.
  if (gc->funcs != &DrawingFuncs) {
    if (guarantee == 0) return;
    if (!miBSNewGCPrivate(gc)) return;
  }
  BackingStoreGC* p = Record(gc);
  // A guarantee other than 0 or 1 sticks: later calls can't change it for as long as this record
  // lives.
  if (p->guarantee == 0 || p->guarantee == 1) p->guarantee = guarantee;
}

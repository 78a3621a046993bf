// Backing store for windows: covered parts saved into the window's pixmap before they are covered, put
// back when they are exposed again, and the background recorded while only the background is known.
#include "backing_store.h"

#include <cstring>

#include "exposures.h"
#include "heap.h"
#include "log.h"

// Keeps the covered parts of windows in pixmaps, so that they can be put back on the screen,
// copied or read as images without a redraw by the client. miBSInitScreen hooks the module into
// the screen's procedures and has to succeed before the rest is used. Each window's record pairs a
// saved region in window coordinates with a pixmap and a status: no pixmap, only a background
// known, real pixels saved, or allocation failed. Saving enlarges the region and copies pixels in,
// restoring copies them out and shrinks it, and moves or resizes shift both. Region arguments are
// mostly in screen coordinates, so routines shift them back and forth.
int BackingStoreScreenIndex = -1;
int BackingStoreGCIndex = -1;

namespace {

// The value between these two, tested as 1 in miBSAllocWindow, asks for backing only while the
// window is viewable.
constexpr int kAttributeNotUseful = 0, kAttributeAlways = 2;

int BackingAttribute(const WindowRecord* w) {
  return static_cast<int>((w->flags & kWindowBackingStoreMask) >> kWindowBackingStoreShift);
}

// In screen coordinates, without the border; x2 and y2 lie just outside.
RegionBox WindowBox(const WindowRecord* w) {
  return {w->drawable.x, w->drawable.y, w->drawable.x + w->drawable.width, w->drawable.y + w->drawable.height};
}

// Dereferences the screen's record without a test, so it may be used only on screens that
// miBSInitScreen has set up.
const BackingStoreDeviceProcs& Device(const WindowRecord* w) { return BackingStoreOf(w->drawable.screen)->device; }

// The window's box less what is visible of it, in window coordinates, within its shapes.
void HiddenPart(WindowRecord* w, BoxRegion* out) {
  RegionBox box = WindowBox(w);
  BoxRegion whole;
  InitRegion(&whole, &box, 1);
  SubtractRegions(out, &whole, &w->clipList);
  UninitRegion(&whole);
  // The clip list is in screen coordinates but the shapes are relative to the window, so the shift
  // has to come between the two steps.
  ShiftRegion(out, -w->drawable.x, -w->drawable.y);
  if (w->optional) {
    if (w->optional->boundingShape) IntersectRegions(out, out, w->optional->boundingShape);
    if (w->optional->clipShape) IntersectRegions(out, out, w->optional->clipShape);
  }
}

// Accepts null. It also gives back a reference that was taken by raising the pixmap's count.
void ReleasePixmap(ScreenRecord* screen, PixmapRecord* pixmap) {
  if (pixmap && screen && screen->DestroyPixmap) screen->DestroyPixmap(pixmap);
}

// A recorded tile carries its own reference, which must be given back here before the state that
// tells a tile from a pixel is cleared.
void ForgetBackground(WindowRecord* w) {
  BackingStoreWindow* bs = w->backStorage;
  if (bs->backgroundState == kBackingPixmap) ReleasePixmap(w->drawable.screen, bs->background.pixmap);
  bs->backgroundState = kBackingBackgroundNone;
  bs->background.pixel = 0;
}

// The device's own allocator is preferred over the screen's. Empty sizes and failures both give
// null.
PixmapRecord* NewBackingPixmap(WindowRecord* w, int width, int height) {
  ScreenRecord* screen = w->drawable.screen;
  const BackingStoreDeviceProcs& d = Device(w);
  if (width <= 0 || height <= 0) return nullptr;
  if (d.CreatePixmap) return d.CreatePixmap(screen, width, height, w->drawable.depth);
  return screen->CreatePixmap ? screen->CreatePixmap(screen, width, height, w->drawable.depth) : nullptr;
}

void BindPixmap(WindowRecord* w) {
  const BackingStoreDeviceProcs& d = Device(w);
  if (d.BindPixmap && w->backStorage->pixmap) d.BindPixmap(w->backStorage->pixmap);
}

// Tiles are compared by address. That works because the recorded tile is still referenced, so its
// address cannot have been reused for another one.
bool BackgroundChanged(WindowRecord* w) {
  BackingStoreWindow* bs = w->backStorage;
  uint32_t state = WindowBackgroundState(w);
  if (state != bs->backgroundState) return true;
  if (state == kBackingPixel) return w->background.pixel != bs->background.pixel;
  if (state == kBackingPixmap) return w->background.pixmap != bs->background.pixmap;
  return false;
}

// Fills the boxes of region (pixmap coordinates) of the pixmap with a background.
void FillPixmapBoxes(WindowRecord* w, BoxRegion* region, int state, uint32_t pixel, PixmapRecord* tile, int tileX,
                     int tileY) {
  BackingStoreWindow* bs = w->backStorage;
  if (!bs->pixmap || state == kBackingBackgroundNone || state == kBackingParentRelative) return;
  GCRecord* gc = BorrowScratchGC(w->drawable.depth, w->drawable.screen);
  if (!gc) return;
  // The boxes go in moved back by the tile origin, which miBSPaintBoxes adds to them and uses as origin.
  ShiftRegion(region, -tileX, -tileY);
  // With a tile origin of -5, a box at 3 goes in as 8 and is painted at 3 again, while the pattern
  // is anchored at -5. The second shift gives the caller its region back unchanged.
  miBSPaintBoxes(&bs->pixmap->drawable, gc, region, tileX, tileY, state, pixel, tile, 0xFFFFFFFF);
  ShiftRegion(region, tileX, tileY);
  ReturnScratchGC(gc);
}

}  // namespace

// While this holds, miBSRestoreSavedAreas leaves the saved region as it is, even for the parts it
// has just put back.
bool IsCoveredByWindowsWindow(WindowRecord* w) {
  BackingStoreScreen* bs = BackingStoreOf(w->drawable.screen);
  return bs && bs->device.WindowCovered && bs->device.WindowCovered(w);
}

BackingStoreScreen* BackingStoreOf(ScreenRecord* screen) {
  if (!screen || BackingStoreScreenIndex < 0 || !screen->devPrivates) return nullptr;
  return static_cast<BackingStoreScreen*>(screen->devPrivates[BackingStoreScreenIndex]);
}

bool miBSInitScreen(ScreenRecord* screen, const BackingStoreDeviceProcs* device) {
  // SaveAreas and RestoreAreas are called without a test later, so they are required here. The
  // other device procedures are optional and are checked at each use.
  if (!screen || !device || !device->SaveAreas || !device->RestoreAreas) return false;
  BackingStoreScreenIndex = NewScreenPrivateIndex();
  BackingStoreGCIndex = NewGCPrivateIndex();
  if (BackingStoreScreenIndex < 0 || BackingStoreGCIndex < 0) return false;
  if (!ReserveGCPrivateSpace(screen, BackingStoreGCIndex, 0)) return false;
  auto* bs = static_cast<BackingStoreScreen*>(Xalloc(sizeof(BackingStoreScreen)));
  if (!bs) return false;
  // All steps that can fail come before this point, so a false result leaves the screen's
  // procedures as they were. The old pointers have to be kept before the slots are overwritten.
  bs->ShutdownScreen = screen->ShutdownScreen;
  bs->GetImage = screen->GetImage;
  bs->GetSpans = screen->GetSpans;
  bs->ChangeWindowAttributes = screen->ChangeWindowAttributes;
  bs->CreateGC = screen->CreateGC;
  bs->DestroyWindow = screen->DestroyWindow;
  // The table is copied, so the caller's own need not stay around.
  bs->device = *device;
  screen->devPrivates[BackingStoreScreenIndex] = bs;
  screen->ShutdownScreen = miBSShutdownScreen;
  screen->GetImage = miBSReadImage;
  screen->GetSpans = miBSGetSpans;
  screen->ChangeWindowAttributes = miBSNoteWindowAttributes;
  screen->CreateGC = miBSWrapNewGC;
  screen->DestroyWindow = miBSDropWindow;
  screen->SaveCoveredAreas = miBSSaveCoveredAreas;
  screen->RestoreSavedAreas = miBSRestoreSavedAreas;
  screen->ExposeCopySource = miBSExposeCopySource;
  screen->ShiftSavedAreas = miBSShiftSavedAreas;
  screen->ClearSavedArea = miBSClearSavedArea;
  screen->SetDrawGuarantee = miBSSetDrawGuarantee;
  return true;
}

int miBSShutdownScreen(int index, ScreenRecord* screen) {
  BackingStoreScreen* bs = BackingStoreOf(screen);
  if (!bs) return 0;
  // Every wrapped slot goes back, DestroyWindow too: a window destroyed during the teardown must not
  // reach a freed record.
  screen->ShutdownScreen = bs->ShutdownScreen;
  screen->GetImage = bs->GetImage;
  screen->GetSpans = bs->GetSpans;
  screen->ChangeWindowAttributes = bs->ChangeWindowAttributes;
  screen->CreateGC = bs->CreateGC;
  screen->DestroyWindow = bs->DestroyWindow;
  // Cleared before the record is freed, so that BackingStoreOf answers null from now on instead of
  // a dangling pointer.
  screen->devPrivates[BackingStoreScreenIndex] = nullptr;
  // Read out first, because the record is gone by the time the next shutdown procedure runs.
  auto shutdown = bs->ShutdownScreen;
  Xdealloc(bs);
  return shutdown ? shutdown(index, screen) : 1;
}

void miBSGetSpans(DrawableHeader*, int, WirePoint*, uint32_t*, int, uint8_t*) { WriteLog("miBSGetSpans\n"); }

namespace {

constexpr int kIncludeInferiors = 1;

// An image of an obscured window put together in a scratch pixmap: what the screen shows, then what the
// backing store of the window and of its inferiors holds for the rest.
struct ImageComposition {
  WindowRecord* top;
  RegionBox box;  // the image, screen coordinates
  BoxRegion toRead;  // what the screen cannot show, screen coordinates
  // Null until the first window with something to add is met. image and gc exist together or not
  // at all.
  PixmapRecord* image;
  GCRecord* gc;
};

// Scratch GCs are shared, so whoever changes this mode has to set it back to 0 before returning
// the GC.
void SetSubwindowMode(GCRecord* gc, uint32_t mode) {
  if (gc->subWindowMode == mode) return;
  GCValue value;
  value.value = mode;
  ApplyGCValues(gc, kGCSubwindowMode, &value, 0);
}

// The pixmap and what the screen shows of the window, read through its parent so that inferiors count.
bool StartImage(ImageComposition* c) {
  WindowRecord* w = c->top;
  ScreenRecord* screen = w->drawable.screen;
  int width = c->box.x2 - c->box.x1, height = c->box.y2 - c->box.y1;
  c->image = screen->CreatePixmap ? screen->CreatePixmap(screen, width, height, w->drawable.depth) : nullptr;
  c->gc = c->image ? BorrowScratchGC(w->drawable.depth, screen) : nullptr;
  // A missing GC makes the pixmap useless, so it is released and the caller falls back to reading
  // the screen.
  if (!c->gc) {
    ReleasePixmap(screen, c->image);
    c->image = nullptr;
    return false;
  }
  SetSubwindowMode(c->gc, kIncludeInferiors);
  ValidateGCForDrawable(&c->image->drawable, c->gc);
  // Reading through the parent also reaches the window's border, which lies outside the window's
  // own drawable. A window without a parent is read directly.
  DrawableHeader* source = w->parent ? &w->parent->drawable : &w->drawable;
  int sx = c->box.x1 - source->x, sy = c->box.y1 - source->y;
  BoxRegion* lost = c->gc->ops->CopyArea(source, &c->image->drawable, c->gc, sx, sy, width, height, 0, 0);
  if (lost) DisposeRegion(lost);
  // What is visible, border and inferiors included, has just been copied, so only the hidden rest
  // is left for backing store to fill.
  SubtractRegions(&c->toRead, &c->toRead, &w->borderClip);
  return true;
}

// Paints the boxes of region (window coordinates of w) into the image with a background or border.
void PaintIntoImage(ImageComposition* c, WindowRecord* w, BoxRegion* region, int state, uint32_t pixel,
                    PixmapRecord* tile) {
  // The offset turns window coordinates into image coordinates and serves as the tile origin too,
  // so a pattern lines up as it does in the window.
  miBSPaintBoxes(&c->image->drawable, c->gc, region, w->drawable.x - c->box.x1, w->drawable.y - c->box.y1, state,
                 pixel, tile, 0xFFFFFFFF);
}

// The part of the image inside w that backing store holds, and the hidden part of w's border.
void FillFromBackingStore(ImageComposition* c, WindowRecord* w) {
  BackingStoreWindow* bs = w->backStorage;
  BoxRegion part;
  InitRegion(&part, nullptr, 1);
  // toRead is in screen coordinates and saved in window coordinates, hence the shift between the
  // two intersections.
  IntersectRegions(&part, &c->toRead, &w->winSize);
  ShiftRegion(&part, -w->drawable.x, -w->drawable.y);
  IntersectRegions(&part, &part, &bs->saved);
  if (RegionHasBoxes(&part) && bs->status == BackingSaved && bs->pixmap) {
    // Painting a background for an earlier window may have changed the GC, so it is validated
    // again before copying.
    if (c->gc->serialNumber != c->image->drawable.serialNumber) ValidateGCForDrawable(&c->image->drawable, c->gc);
    const RegionBox* b = RegionBoxes(&part);
    for (int32_t i = 0; i < RegionBoxCount(&part); ++i) {
      // The source is relative to the pixmap's origin in the window, the destination to the image.
      // With bs->x 10, a box at 15, the window at 100 and the image starting at 90, column 5 goes
      // to column 25.
      BoxRegion* lost = c->gc->ops->CopyArea(&bs->pixmap->drawable, &c->image->drawable, c->gc, b[i].x1 - bs->x,
                                             b[i].y1 - bs->y, b[i].x2 - b[i].x1, b[i].y2 - b[i].y1,
                                             b[i].x1 + w->drawable.x - c->box.x1, b[i].y1 + w->drawable.y - c->box.y1);
      if (lost) DisposeRegion(lost);
    }
  } else if (RegionHasBoxes(&part) && (bs->status == BackingBackgroundOnly || bs->status == BackingBackgroundDirty)) {
    PaintIntoImage(c, w, &part, bs->backgroundState, bs->background.pixel, bs->background.pixmap);
  }
  // The saved region does not cover the border, so its hidden part is painted afresh from the
  // window's border pixel or tile.
  SubtractRegions(&part, &w->borderSize, &w->winSize);
  IntersectRegions(&part, &part, &c->toRead);
  if (RegionHasBoxes(&part)) {
    ShiftRegion(&part, -w->drawable.x, -w->drawable.y);
    bool pixel = (w->flags & kWindowBorderIsPixel) != 0;
    PaintIntoImage(c, w, &part, pixel ? kBackingPixel : kBackingPixmap, w->border.pixel, w->border.pixmap);
  }
  UninitRegion(&part);
}

// Windows of another depth are left out, because their pixels cannot be copied into the image with
// CopyArea. A window counts if its saved region meets the image or if a part of its border there
// is hidden.
bool HoldsPartOfImage(ImageComposition* c, WindowRecord* w) {
  if (!WindowIsViewable(w) || !w->backStorage || w->drawable.depth != c->top->drawable.depth) return false;
  RegionBox inWindow = {c->box.x1 - w->drawable.x, c->box.y1 - w->drawable.y, c->box.x2 - w->drawable.x,
                        c->box.y2 - w->drawable.y};
  if (RegionCoversRect(&w->backStorage->saved, &inWindow) != kRectOut) return true;
  BoxRegion border;
  InitRegion(&border, nullptr, 1);
  IntersectRegions(&border, &w->borderSize, &c->toRead);
  bool meets = RegionHasBoxes(&border) != 0;
  UninitRegion(&border);
  return meets;
}

// The window and its viewable inferiors, parents before children and siblings from the bottom of the
// stack up, so that what is filled later lies on top.
WindowRecord* NextInPreorder(WindowRecord* w, WindowRecord* top) {
  // Children of a window that is not viewable are skipped as a whole. Without a child to enter,
  // the walk climbs until an ancestor has a sibling above it, and ends once it is back at top.
  if (w->lastChild && WindowIsViewable(w)) return w->lastChild;
  while (w != top && !w->prevSib) w = w->parent;
  return w == top ? nullptr : w->prevSib;
}

}  // namespace

// An image of an obscured window takes the parts the screen cannot show from the backing store of the
// window and of its inferiors.
void miBSReadImage(DrawableHeader* drawable, int x, int y, int width, int height, int format, uint32_t planeMask,
                   uint8_t* destination) {
  ScreenRecord* screen = drawable->screen;
  BackingStoreScreen* bss = BackingStoreOf(screen);
  if (!bss || !bss->GetImage) return;
  auto* w = drawable->kind == kDrawableWindow ? reinterpret_cast<WindowRecord*>(drawable) : nullptr;
  // Other drawables, windows whose visibility bits are zero and empty sizes need no composition
  // and go straight to the wrapped procedure.
  if (!w || (w->flags & kWindowVisibilityMask) == 0 || width <= 0 || height <= 0) {
    bss->GetImage(drawable, x, y, width, height, format, planeMask, destination);
    return;
  }
  ImageComposition c = {};
  c.top = w;
  c.box = {w->drawable.x + x, w->drawable.y + y, w->drawable.x + x + width, w->drawable.y + y + height};
  InitRegion(&c.toRead, &c.box, 1);
  bool failed = false;
  // The scratch pixmap is made only when the first window has something to add, so an image that
  // needs nothing from backing store is read directly without an additional copy.
  for (WindowRecord* v = w; v && !failed; v = NextInPreorder(v, w)) {
    if (!HoldsPartOfImage(&c, v)) continue;
    if (!c.image && !StartImage(&c)) failed = true;
    else FillFromBackingStore(&c, v);
  }
  UninitRegion(&c.toRead);
  // The pixmap holds just the requested box, so reading starts at 0, 0. After a failed start the
  // screen is read instead, with whatever covers the window.
  if (c.image) bss->GetImage(&c.image->drawable, 0, 0, width, height, format, planeMask, destination);
  else bss->GetImage(drawable, x, y, width, height, format, planeMask, destination);
  if (c.gc) {
    SetSubwindowMode(c.gc, 0);
    ReturnScratchGC(c.gc);
  }
  ReleasePixmap(screen, c.image);
}

int miBSNoteWindowAttributes(WindowRecord* w, uint32_t mask) {
  ScreenRecord* screen = w->drawable.screen;
  BackingStoreScreen* bs = BackingStoreOf(screen);
  // The usual wrapping order: the slot holds the wrapped procedure during the call and is read
  // back afterwards, because that layer may have replaced its own pointer. Without the reinstall,
  // later changes would pass this module by.
  screen->ChangeWindowAttributes = bs->ChangeWindowAttributes;
  int result = screen->ChangeWindowAttributes ? screen->ChangeWindowAttributes(w, mask) : 1;
  bs->ChangeWindowAttributes = screen->ChangeWindowAttributes;
  screen->ChangeWindowAttributes = miBSNoteWindowAttributes;
  if (result && (mask & kCWBackingStore)) {
    // A window that serves save-unders keeps its record even if the client has turned backing
    // store off.
    if (BackingAttribute(w) != kAttributeNotUseful || (w->flags & kWindowSaveUnderInUse)) miBSAllocWindow(w);
    else miBSFreeWindow(w);
  }
  return result;
}

// The record is freed after the wrapped procedure returns, so the window structure must still be
// readable then.
int miBSDropWindow(WindowRecord* w) {
  ScreenRecord* screen = w->drawable.screen;
  BackingStoreScreen* bs = BackingStoreOf(screen);
  screen->DestroyWindow = bs->DestroyWindow;
  int result = screen->DestroyWindow ? screen->DestroyWindow(w) : 1;
  bs->DestroyWindow = screen->DestroyWindow;
  screen->DestroyWindow = miBSDropWindow;
  miBSFreeWindow(w);
  return result;
}

// Can be called again for a window that already has a record: only one without a pixmap or
// recorded background is started anew, and saved contents are left alone.
void miBSAllocWindow(WindowRecord* w) {
  ScreenRecord* screen = w->drawable.screen;
  if (!screen->backingStoreSupport) return;
  if (!w->backStorage) {
    auto* bs = static_cast<BackingStoreWindow*>(Xalloc(sizeof(BackingStoreWindow)));
    if (!bs) return;
    std::memset(bs, 0, sizeof *bs);
    InitRegion(&bs->saved, nullptr, 1);
    bs->viewable = WindowIsViewable(w);
    bs->status = BackingNoPixmap;
    w->backStorage = bs;
  }
  BackingStoreWindow* bs = w->backStorage;
  int attribute = BackingAttribute(w);
  if (bs->status != BackingNoPixmap) return;
  // The value 1 starts saving only for a viewable window, while kAttributeAlways does so for an
  // unmapped one too.
  if (!((attribute == 1 && WindowIsViewable(w)) || attribute == kAttributeAlways)) return;
  HiddenPart(w, &bs->saved);
  // Must be set before the call below, which turns every status except this one into
  // BackingBackgroundOnly.
  if (WindowIsViewable(w)) bs->status = BackingBackgroundDirty;
  miBSUseBackground(w);
  // A parent-relative background makes the call above create a pixmap and change the status, and
  // in that case no events are sent from here.
  if (bs->status == BackingBackgroundOnly || bs->status == BackingBackgroundDirty)
    SendExposeEvents(w, &bs->saved, 0, 0);
}

// Accepts a window without a record. miBSFreePixmap still needs the record, so the record itself
// goes last.
void miBSFreeWindow(WindowRecord* w) {
  BackingStoreWindow* bs = w->backStorage;
  if (!bs) return;
  miBSFreePixmap(w);
  UninitRegion(&bs->saved);
  ForgetBackground(w);
  Xdealloc(bs);
  w->backStorage = nullptr;
}

// Returns the record to its starting status but does not touch the saved region, which callers
// empty or reuse themselves.
void miBSFreePixmap(WindowRecord* w) {
  BackingStoreWindow* bs = w->backStorage;
  if (!bs) return;
  ReleasePixmap(w->drawable.screen, bs->pixmap);
  bs->pixmap = nullptr;
  bs->x = bs->y = 0;
  ForgetBackground(w);
  bs->status = BackingNoPixmap;
  // A new serial makes GCs validated for the window look out of date, so they are validated again
  // before they next draw and do not go on using the released pixmap.
  w->drawable.serialNumber = NewDrawableSerial();
}

void miBSUseBackground(WindowRecord* w) {
  BackingStoreWindow* bs = w->backStorage;
  ForgetBackground(w);
  bs->backgroundState = static_cast<uint8_t>(WindowBackgroundState(w));
  if (bs->backgroundState == kBackingPixmap) {
    bs->background.pixmap = w->background.pixmap;
    // The additional reference keeps the tile alive after the window switches to another
    // background; ForgetBackground gives it back.
    if (bs->background.pixmap) ++bs->background.pixmap->references;
  } else if (bs->backgroundState == kBackingPixel) {
    bs->background.pixel = w->background.pixel;
  }
  if (bs->status != BackingBackgroundDirty) bs->status = BackingBackgroundOnly;
  // A parent-relative background depends on the ancestors and cannot be recorded as a pixel or
  // tile, so its pixels are produced at once.
  if (bs->backgroundState == kBackingParentRelative) miBSCreatePixmap(w, nullptr);
}

void miBSCreatePixmap(WindowRecord* w, const RegionBox* extents) {
  BackingStoreWindow* bs = w->backStorage;
  // After a failed allocation no new attempt is made until some other step resets the status.
  if (!bs || bs->status == BackingAllocFailed) return;
  bool backgroundOnly = bs->status == BackingBackgroundOnly || bs->status == BackingBackgroundDirty;
  if (!bs->pixmap) {
    if (!RegionHasBoxes(&bs->saved)) return;
    const RegionBox& e = bs->saved.extents;
    // The pixmap covers only the bounding box of the saved region. Its pixel 0, 0 is window
    // position x, y, and all copies subtract that origin.
    bs->x = static_cast<int16_t>(e.x1);
    bs->y = static_cast<int16_t>(e.y1);
    bs->pixmap = NewBackingPixmap(w, e.x2 - e.x1, e.y2 - e.y1);
    if (!bs->pixmap) {
      bs->status = BackingAllocFailed;
      return;
    }
  }
  BindPixmap(w);
  // Set before the clearing below, since miBSClearSavedArea paints in this status even if the
  // background has not changed.
  bs->status = BackingSaved;
  uint32_t ownState = WindowBackgroundState(w);
  auto ownValue = w->background;
  if (backgroundOnly) {
    // The window wears its recorded background for a moment, so that the clearing paints what the
    // covered part really showed and not a background set since then. The original is put back at
    // the end.
    w->flags = (w->flags & ~kWindowBackgroundStateMask) | bs->backgroundState;
    if (bs->backgroundState == kBackingPixmap) {
      w->background.pixmap = bs->background.pixmap;
      // Balanced by the release further down; without it the tile would lose a reference that
      // belongs to the record.
      if (w->background.pixmap) ++w->background.pixmap->references;
    } else {
      w->background.pixel = bs->background.pixel;
    }
  }
  // Given the extents from before an enlargement, only the older part is painted, because the
  // caller is about to copy real pixels into the new part.
  RegionBox area = extents ? *extents : bs->saved.extents;
  if (area.y2 > area.y1) {
    // Exposures are asked for only if no background had been recorded; otherwise the area is
    // filled quietly.
    BoxRegion* exposed = miBSClearSavedArea(w, area.x1, area.y1, area.x2 - area.x1, area.y2 - area.y1, !backgroundOnly);
    if (exposed) {
      SendExposeEvents(w, exposed, w->drawable.x, w->drawable.y);
      DisposeRegion(exposed);
    }
  }
  if (backgroundOnly) {
    if (bs->backgroundState == kBackingPixmap) ReleasePixmap(w->drawable.screen, w->background.pixmap);
    w->flags = (w->flags & ~kWindowBackgroundStateMask) | ownState;
    w->background = ownValue;
    ForgetBackground(w);
  }
}

void miBSResizePixmap(WindowRecord* w, int dx, int dy, bool keepBits) {
  BackingStoreWindow* bs = w->backStorage;
  if (!bs || !bs->pixmap) return;
  ScreenRecord* screen = w->drawable.screen;
  const RegionBox& e = bs->saved.extents;
  PixmapRecord* old = bs->pixmap;
  PixmapRecord* fresh = old;
  int width = e.x2 - e.x1, height = e.y2 - e.y1;
  // A pixmap that already has the right size is reused, and its contents are moved within it where
  // necessary.
  if (width != old->drawable.width || height != old->drawable.height) {
    // Without keepBits a pixmap of another size is simply dropped and the status falls back to
    // BackingNoPixmap.
    fresh = keepBits ? NewBackingPixmap(w, width, height) : nullptr;
    if (!fresh && keepBits) bs->status = BackingAllocFailed;
    if (!keepBits) bs->status = BackingNoPixmap;
  }
  if (fresh) {
    // Where the old pixmap's corner lands in the new one. If the origin goes from 10 to 4 with dx
    // 0, the contents move by 6, so window column 10 is still found at 10 - 4 = 6.
    int moveX = bs->x - e.x1 + dx, moveY = bs->y - e.y1 + dy;
    bs->x = static_cast<int16_t>(e.x1);
    bs->y = static_cast<int16_t>(e.y1);
    if (keepBits && (fresh != old || moveX || moveY)) {
      GCRecord* gc = BorrowScratchGC(w->drawable.depth, screen);
      if (gc) {
        ValidateGCForDrawable(&fresh->drawable, gc);
        BoxRegion* lost = gc->ops->CopyArea(&old->drawable, &fresh->drawable, gc, 0, 0, old->drawable.width,
                                            old->drawable.height, moveX, moveY);
        if (lost) DisposeRegion(lost);
        ReturnScratchGC(gc);
      }
    }
  } else {
    bs->x = bs->y = 0;
  }
  w->drawable.serialNumber = NewDrawableSerial();
  if (fresh != old) {
    // Released only now, because the old pixmap was the source of the copy.
    ReleasePixmap(screen, old);
    bs->pixmap = fresh;
    BindPixmap(w);
  }
}

// Must run while the pixels are still on the screen. r is in screen coordinates for the window's
// present position, and dx and dy tell how far the window has moved from where the pixels lie. The
// result is null on every path.
BoxRegion* miBSSaveCoveredAreas(WindowRecord* w, BoxRegion* r, int dx, int dy) {
  BackingStoreWindow* bs = w->backStorage;
  if (!bs) return nullptr;
  if (!WindowIsRealized(w)) {
    bs->viewable = WindowIsViewable(w);
    // Unless backing is kept always, an unrealized window gives up everything it had saved.
    if (BackingAttribute(w) != kAttributeAlways) {
      MakeRegionEmpty(&bs->saved);
      miBSFreePixmap(w);
      return nullptr;
    }
    // Unmapping is one of the moments at which a failed allocation gets another chance.
    if (bs->status == BackingAllocFailed) bs->status = BackingNoPixmap;
  }
  if ((bs->status == BackingBackgroundOnly && bs->backgroundState == kBackingBackgroundNone) || !RegionHasBoxes(r))
    return nullptr;
  ShiftRegion(r, -w->drawable.x, -w->drawable.y);
  // The state before the union decides how much a newly made pixmap has to clear.
  bool hadSaved = RegionHasBoxes(&bs->saved) != 0;
  RegionBox oldExtents = bs->saved.extents;
  UnionRegions(&bs->saved, &bs->saved, r);
  // If only the background is known, enlarging the saved region is enough and no pixels are
  // copied.
  if (bs->status != BackingBackgroundOnly) {
    if (bs->pixmap) miBSResizePixmap(w, 0, 0, true);
    else miBSCreatePixmap(w, hadSaved ? &oldExtents : nullptr);
    if (bs->pixmap) {
      const BackingStoreDeviceProcs& d = Device(w);
      int oldX = w->drawable.x - dx, oldY = w->drawable.y - dy;
      int frameShift = d.FrameMoveCount && d.FrameMoveCount() ? 1 : 0;
      // Checks the region against what is visible at the old position on the screen. While the
      // device reports a frame move, the region is moved on by the distance of the move.
      ShiftRegion(r, oldX + frameShift * dx, oldY + frameShift * dy);
      if (d.VisibleRegion) {
        if (BoxRegion* visible = d.VisibleRegion(w)) {
          IntersectRegions(r, r, visible);
          DisposeRegion(visible);
        }
      }
      ShiftRegion(r, -oldX, -oldY);
      ShiftRegion(r, -bs->x, -bs->y);
      // The region is now in pixmap coordinates and the offset leads back to the old screen
      // position. For a window moved from 100 to 130 with bs->x 5, window column 8 is pixmap
      // column 3, and 3 + 130 + 5 - 30 = 108, its place on the old screen.
      d.SaveAreas(bs->pixmap, r, w->drawable.x + bs->x - dx, w->drawable.y + bs->y - dy, w);
      // Undoes the shifts so that r returns in screen coordinates; it may still be smaller than it
      // was, by what the visible region cut away.
      ShiftRegion(r, bs->x - frameShift * dx, bs->y - frameShift * dy);
    }
  }
  ShiftRegion(r, w->drawable.x, w->drawable.y);
  return nullptr;
}

void miBSSaveRegion(WindowRecord* w, BoxRegion* r, int dx, int dy) {
  BackingStoreWindow* bs = w->backStorage;
  if (!bs) return;
  if (!WindowIsRealized(w)) {
    bs->viewable = WindowIsViewable(w);
    if (BackingAttribute(w) != kAttributeAlways) {
      MakeRegionEmpty(&bs->saved);
      miBSFreePixmap(w);
      return;
    }
  }
  if ((bs->status == BackingBackgroundOnly && bs->backgroundState == kBackingBackgroundNone) || !RegionHasBoxes(r))
    return;
  BoxRegion fresh;
  InitRegion(&fresh, nullptr, 1);
  ShiftRegion(&bs->saved, w->drawable.x, w->drawable.y);
  // Only what is not saved yet is passed on, since the screen may already show something else over
  // the rest and would overwrite good pixels. The saved region is moved to screen coordinates just
  // for this step.
  SubtractRegions(&fresh, r, &bs->saved);
  ShiftRegion(&bs->saved, -w->drawable.x, -w->drawable.y);
  miBSSaveCoveredAreas(w, &fresh, dx, dy);
  UninitRegion(&fresh);
}

// Returns the region for which exposures are still due. That is either exposed itself, reduced in
// place, or a new region which the caller then owns.
BoxRegion* miBSRestoreSavedAreas(WindowRecord* w, BoxRegion* exposed) {
  BackingStoreWindow* bs = w->backStorage;
  if (!bs) return exposed;
  BoxRegion* result = exposed;
  int x = w->drawable.x, y = w->drawable.y;
  bool covered = IsCoveredByWindowsWindow(w);
  if (bs->status == BackingSaved) {
    ShiftRegion(&bs->saved, x, y);
    BoxRegion restored;
    InitRegion(&restored, nullptr, 1);
    IntersectRegions(&restored, exposed, &bs->saved);
    if (RegionHasBoxes(&restored)) {
      if (!covered) SubtractRegions(&bs->saved, &bs->saved, exposed);
      // What the pixmap supplies needs no redraw by the client and leaves the exposed region.
      SubtractRegions(exposed, exposed, &restored);
      ShiftRegion(&restored, -(x + bs->x), -(y + bs->y));
      Device(w).RestoreAreas(bs->pixmap, &restored, x + bs->x, y + bs->y, w);
    }
    UninitRegion(&restored);
    ShiftRegion(&bs->saved, -x, -y);
    // The pixmap shrinks with the saved region and is freed when nothing is left.
    if (RegionHasBoxes(&bs->saved)) miBSResizePixmap(w, 0, 0, true);
    else miBSFreePixmap(w);
  } else if (bs->status == BackingBackgroundOnly || bs->status == BackingBackgroundDirty) {
    ShiftRegion(&bs->saved, x, y);
    // The exposed area itself stays whole: the caller paints the background over it, which is all that
    // was saved there; only the report leaves the saved part out.
    bool changed = BackgroundChanged(w);
    if (changed) miBSUseBackground(w);
    // If no region can be allocated the result stays the whole exposed area, which reports too
    // much but loses nothing.
    if (BoxRegion* report = NewRegion(nullptr, 1)) {
      if (changed) UnionRegions(report, exposed, &bs->saved);
      else SubtractRegions(report, exposed, &bs->saved);
      result = report;
    }
    if (!covered) SubtractRegions(&bs->saved, &bs->saved, exposed);
    ShiftRegion(&bs->saved, -x, -y);
  } else if (WindowIsViewable(w) && !bs->viewable && BackingAttribute(w) != kAttributeAlways) {
    if (!covered) HiddenPart(w, &bs->saved);
    miBSUseBackground(w);
    RegionBox box = WindowBox(w);
    BoxRegion* all = NewRegion(&box, 1);
    if (all) result = all;
  }
  bs->viewable = WindowIsViewable(w);
  return result;
}

namespace {

// A copy of region (window coordinates) in screen coordinates, or null when it is empty.
BoxRegion* ToReport(WindowRecord* w, BoxRegion* region) {
  // The caller owns the result. Null also stands for a failed allocation, in which case nothing
  // gets reported.
  if (!RegionHasBoxes(region)) return nullptr;
  BoxRegion* report = NewRegion(nullptr, 1);
  if (!report) return nullptr;
  if (!CopyRegion(report, region)) {
    DisposeRegion(report);
    return nullptr;
  }
  ShiftRegion(report, w->drawable.x, w->drawable.y);
  return report;
}

}  // namespace

// Adjusts the store after a move or resize. dx and dy are the movement of the contents inside the
// window, oldClip is what was visible before in screen coordinates, and oldX and oldY the old
// position. The result lists the parts whose contents are lost, or is null.
BoxRegion* miBSShiftSavedAreas(WindowRecord* w, int dx, int dy, BoxRegion* oldClip, int oldX, int oldY) {
  BackingStoreWindow* bs = w->backStorage;
  if (!bs || bs->status == BackingNoPixmap || bs->status == BackingAllocFailed) return nullptr;
  BoxRegion hidden;
  InitRegion(&hidden, nullptr, 1);
  HiddenPart(w, &hidden);
  if (!oldClip) {
    // The contents were dropped: the whole hidden part starts again from the background.
    if (!CopyRegion(&bs->saved, &hidden)) MakeRegionEmpty(&bs->saved);
    miBSResizePixmap(w, 0, 0, false);
    DisposeRegion(miBSClearSavedArea(w, 0, 0, w->drawable.width, w->drawable.height, 0));
    BoxRegion* report = ToReport(w, &hidden);
    UninitRegion(&hidden);
    return report;
  }
  // A recorded background describes only contents in their original place, so real pixels are made
  // before anything moves.
  if ((dx || dy) && bs->status != BackingSaved) miBSCreatePixmap(w, nullptr);
  // What the screen shows of the window now and the backing store must take over: visible before, at its
  // new place in the window, and hidden now.
  BoxRegion doomed, unknown;
  InitRegion(&doomed, nullptr, 1);
  InitRegion(&unknown, nullptr, 1);
  // From old screen coordinates to the new place in the window; the opposite shift two lines on
  // gives the caller its region back.
  ShiftRegion(oldClip, dx - oldX, dy - oldY);
  IntersectRegions(&doomed, oldClip, &hidden);
  ShiftRegion(oldClip, oldX - dx, oldY - dy);
  ShiftRegion(&bs->saved, dx, dy);
  // Has to be taken before the union below, after which nothing hidden would count as missing any
  // more.
  SubtractRegions(&unknown, &hidden, &bs->saved);
  UnionRegions(&bs->saved, &bs->saved, &hidden);
  miBSResizePixmap(w, dx, dy, true);
  SubtractRegions(&unknown, &unknown, &doomed);
  if (RegionHasBoxes(&doomed)) {
    ShiftRegion(&doomed, w->drawable.x, w->drawable.y);
    // The whole distance on the screen is the window's own move plus the movement inside it. A
    // window going from 100 to 120 with dx 5 passes 25, so window column 30 is fetched from 120 +
    // 30 - 25 = 125, its old place.
    miBSSaveCoveredAreas(w, &doomed, dx + w->drawable.x - oldX, dy + w->drawable.y - oldY);
  }
  BoxRegion* report = nullptr;
  if (RegionHasBoxes(&unknown)) {
    // These parts were neither saved nor visible, so they get the background and are reported for
    // redrawing.
    miBSClearSavedBoxes(w, &unknown);
    report = ToReport(w, &unknown);
  }
  UninitRegion(&doomed);
  UninitRegion(&unknown);
  UninitRegion(&hidden);
  return report;
}

// Paints the saved part of an area, given in window coordinates, with the background. With
// exposures set it returns that part in screen coordinates for the caller to dispose of; otherwise
// it returns null.
BoxRegion* miBSClearSavedArea(WindowRecord* w, int x, int y, int width, int height, int exposures) {
  BackingStoreWindow* bs = w->backStorage;
  if (!bs || bs->status == BackingNoPixmap || bs->status == BackingAllocFailed) return nullptr;
  // A zero size means up to the window's right or bottom edge.
  if (width == 0) width = w->drawable.width - x;
  if (height == 0) height = w->drawable.height - y;
  RegionBox box = {x, y, x + width, y + height};
  BoxRegion* region = NewRegion(&box, 1);
  if (!region) return nullptr;
  IntersectRegions(region, region, &bs->saved);
  if (!RegionHasBoxes(region)) {
    DisposeRegion(region);
    return nullptr;
  }
  bool whole = x == 0 && y == 0 && width == w->drawable.width && height == w->drawable.height;
  if (whole) {
    if (!w->parent) miBSFreePixmap(w);
    // Clearing the whole window makes its present background the recorded one, as long as there
    // are no saved pixels.
    if (bs->status != BackingSaved) miBSUseBackground(w);
  }
  // The background to paint: a parent-relative one is the first ancestor's that is not.
  WindowRecord* owner = w;
  int tileX = 0, tileY = 0;
  // The pattern has to line up with the ancestor that owns it, so its origin moves back at each
  // level: a window at 10 in a parent that sits at 20 in the owner gives -30.
  while (owner->parent && WindowBackgroundState(owner) == kBackingParentRelative) {
    tileX -= owner->originX;
    tileY -= owner->originY;
    owner = owner->parent;
  }
  uint32_t state = WindowBackgroundState(owner);
  if (state != kBackingBackgroundNone && state != kBackingParentRelative &&
      (bs->status == BackingSaved || BackgroundChanged(w))) {
    // Creating the pixmap paints the background by itself, calling back into this routine once the
    // pixmap exists.
    if (!bs->pixmap) {
      miBSCreatePixmap(w, nullptr);
    } else {
      ShiftRegion(region, -bs->x, -bs->y);
      FillPixmapBoxes(w, region, static_cast<int>(state), owner->background.pixel, owner->background.pixmap,
                      tileX - bs->x, tileY - bs->y);
      ShiftRegion(region, bs->x, bs->y);
    }
  }
  if (exposures) {
    ShiftRegion(region, w->drawable.x, w->drawable.y);
    return region;
  }
  DisposeRegion(region);
  return nullptr;
}

// r is in window coordinates and stays unchanged. No exposures are asked for, so reporting is left
// to the caller.
void miBSClearSavedBoxes(WindowRecord* w, BoxRegion* r) {
  const RegionBox* b = RegionBoxes(r);
  for (int32_t i = 0; i < RegionBoxCount(r); ++i)
    DisposeRegion(miBSClearSavedArea(w, b[i].x1, b[i].y1, b[i].x2 - b[i].x1, b[i].y2 - b[i].y1, 0));
}

// Paints boxes that are relative to x, y, a point that also serves as tile origin. The GC keeps
// the changed values, so callers pass a scratch GC or one they do not mind altered.
void miBSPaintBoxes(DrawableHeader* d, GCRecord* gc, BoxRegion* region, int x, int y, int state, uint32_t pixel,
                    PixmapRecord* pixmap, uint32_t planeMask) {
  if (state == kBackingBackgroundNone || state == kBackingParentRelative || !RegionHasBoxes(region)) return;
  // The values have to be packed in rising order of their mask bits, as usual for a GC change, so
  // the order of the tests below matters. Values the GC already has are left out.
  GCValue values[6];
  uint32_t mask = 0;
  int n = 0;
  if (gc->planemask != planeMask) {
    mask |= kGCPlaneMask;
    values[n++].value = planeMask;
  }
  if (state == kBackingPixel) {
    if (gc->fgPixel != pixel) {
      mask |= kGCForeground;
      values[n++].value = pixel;
    }
    if (gc->fillStyle != 0) {
      mask |= kGCFillStyle;
      values[n++].value = 0;
    }
  } else {
    if (gc->fillStyle != 1) {
      mask |= kGCFillStyle;
      values[n++].value = 1;
    }
    mask |= kGCTile;
    values[n++].pointer = pixmap;
    if (gc->patOrgX != x || gc->patOrgY != y) {
      mask |= kGCTileStipXOrigin | kGCTileStipYOrigin;
      values[n++].value = static_cast<uint32_t>(x);
      values[n++].value = static_cast<uint32_t>(y);
    }
  }
  if (mask) ApplyGCValues(gc, mask, values, 1);
  // Background painting on a backed window stays off its pixmap, which holds what is covered.
  WindowRecord* backed = d->kind == kDrawableWindow ? reinterpret_cast<WindowRecord*>(d) : nullptr;
  auto guarantee = d->screen ? d->screen->SetDrawGuarantee : nullptr;
  if (!backed || !backed->backStorage || !guarantee) backed = nullptr;
  // Every way out after this call must switch the guarantee off again, as the failed allocation
  // below does.
  if (backed) guarantee(backed, gc, 1);
  // Comes after the GC changes and the guarantee, since both can affect which drawing procedures
  // are valid for the GC.
  if (gc->serialNumber != d->serialNumber) ValidateGCForDrawable(d, gc);
  int count = RegionBoxCount(region);
  auto* rects = static_cast<WireRectangle*>(Xalloc(static_cast<uint32_t>(count) * sizeof(WireRectangle)));
  if (!rects) {
    if (backed) guarantee(backed, gc, 0);
    return;
  }
  const RegionBox* b = RegionBoxes(region);
  for (int i = 0; i < count; ++i)
    rects[i] = {static_cast<int16_t>(b[i].x1 + x), static_cast<int16_t>(b[i].y1 + y),
                static_cast<uint16_t>(b[i].x2 - b[i].x1), static_cast<uint16_t>(b[i].y2 - b[i].y1)};
  gc->ops->PolyFillRectangle(d, gc, count, rects);
  Xdealloc(rects);
  if (backed) guarantee(backed, gc, 0);
}

// Supplies the part of a copy whose source was hidden. exposed is in coordinates of the source
// window and is reduced to what backing store cannot provide, so the caller reads the outcome
// there; the return value is null throughout.
BoxRegion* miBSExposeCopySource(DrawableHeader* source, DrawableHeader* destination, GCRecord* gc,
                                BoxRegion* exposed, int srcX, int srcY, int dstX, int dstY, uint32_t plane) {
  if (source->kind != kDrawableWindow) return nullptr;
  auto* w = reinterpret_cast<WindowRecord*>(source);
  BackingStoreWindow* bs = w->backStorage;
  if (!bs || !RegionHasBoxes(exposed) || bs->status == BackingNoPixmap || bs->status == BackingAllocFailed)
    return nullptr;
  BoxRegion part;
  InitRegion(&part, nullptr, 1);
  IntersectRegions(&part, exposed, &bs->saved);
  SubtractRegions(exposed, exposed, &part);
  // Turns source window positions into destination ones: copying from 10 to 50 gives 40, so a
  // saved box at 12 lands at 52.
  int dx = dstX - srcX, dy = dstY - srcY;
  if (bs->status == BackingSaved && bs->pixmap) {
    const RegionBox* b = RegionBoxes(&part);
    for (int32_t i = 0; i < RegionBoxCount(&part) && RegionHasBoxes(&part); ++i) {
      int width = b[i].x2 - b[i].x1, height = b[i].y2 - b[i].y1;
      // A nonzero plane selects CopyPlane. The pixmap is read relative to its own origin, and
      // regions returned by these copies are dropped because the saved part is complete.
      BoxRegion* lost =
          plane ? gc->ops->CopyPlane(&bs->pixmap->drawable, destination, gc, b[i].x1 - bs->x, b[i].y1 - bs->y, width,
                                     height, b[i].x1 + dx, b[i].y1 + dy, plane)
                : gc->ops->CopyArea(&bs->pixmap->drawable, destination, gc, b[i].x1 - bs->x, b[i].y1 - bs->y, width,
                                    height, b[i].x1 + dx, b[i].y1 + dy);
      if (lost) DisposeRegion(lost);
    }
  } else if (bs->status == BackingBackgroundOnly || bs->status == BackingBackgroundDirty) {
    // Only a background is known, so it is painted at the destination. The caller's GC is spared
    // by using a scratch one, which takes over its raster function.
    GCRecord* scratch = BorrowScratchGC(destination->depth, destination->screen);
    if (scratch) {
      GCValue values[2];
      uint32_t mask = 0;
      int n = 0;
      if (scratch->alu != gc->alu) {
        mask |= kGCFunction;
        values[n++].value = gc->alu;
      }
      if (scratch->planemask != gc->planemask) {
        mask |= kGCPlaneMask;
        values[n++].value = gc->planemask;
      }
      if (mask) ApplyGCValues(scratch, mask, values, 0);
      miBSPaintBoxes(destination, scratch, &part, dx, dy, bs->backgroundState, bs->background.pixel,
                     bs->background.pixmap, 0xFFFFFFFF);
      ReturnScratchGC(scratch);
    }
  }
  UninitRegion(&part);
  return nullptr;
}

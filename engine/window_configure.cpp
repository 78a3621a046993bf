// Window configuration: the regions of a window, moves, resizes with the gravities, border changes,
// stacking, circulation and reparenting.
#include <cstring>

#include "client.h"
#include "heap.h"
#include "log.h"
#include "resource.h"
#include "sprite.h"
#include "sundry.h"
#include "window_internal.h"
#include "window_manager_hooks.h"

namespace {

// A shape kept relative to the window's origin, moved to screen coordinates and intersected into region.
void IntersectShape(BoxRegion* region, const BoxRegion* shape, const WindowRecord* w) {
  BoxRegion moved;
  InitRegion(&moved, nullptr, 1);
  if (CopyRegion(&moved, shape)) {
    ShiftRegion(&moved, w->drawable.x, w->drawable.y);
    // When a step fails the region is emptied, so that something is left undrawn rather than drawn
    // outside the shape.
    if (!IntersectRegions(region, region, &moved)) MakeRegionEmpty(region);
  } else {
    MakeRegionEmpty(region);
  }
  UninitRegion(&moved);
}

// Rebuilds winSize, the inside, and borderSize, the inside with its border, in screen coordinates.
// Both are cut to the parent's winSize, so the parent has to be up to date first, and the children
// have to be redone afterwards.
void ComputeOwnRegions(WindowRecord* w) {
  const BoxRegion* bounding = w->optional ? w->optional->boundingShape : nullptr;
  const BoxRegion* clip = w->optional ? w->optional->clipShape : nullptr;
  ResetRegionToBox(&w->winSize, InsideBox(w));
  if (w->parent && !IntersectRegions(&w->winSize, &w->winSize, &w->parent->winSize)) MakeRegionEmpty(&w->winSize);
  if (bounding) IntersectShape(&w->winSize, bounding, w);
  if (clip) IntersectShape(&w->winSize, clip, w);
  // With no border and no clip shape the two regions are the same, so one is copied.
  if (w->borderWidth == 0 && !clip) {
    if (!CopyRegion(&w->borderSize, &w->winSize)) MakeRegionEmpty(&w->borderSize);
    return;
  }
  ResetRegionToBox(&w->borderSize, OuterBox(w));
  if (w->parent && !IntersectRegions(&w->borderSize, &w->borderSize, &w->parent->winSize))
    MakeRegionEmpty(&w->borderSize);
  if (bounding) {
    IntersectShape(&w->borderSize, bounding, w);
    // borderSize has to contain winSize; this holds even if the shape could not be applied and
    // left borderSize empty.
    if (!UnionRegions(&w->borderSize, &w->borderSize, &w->winSize)) MakeRegionEmpty(&w->borderSize);
  }
}

// The origin is the distance from the parent's inside corner to the window's own inside corner.
// The parent has to be placed first, and a root, having no parent, cannot be passed.
void PlaceAtOrigin(WindowRecord* w) {
  w->drawable.x = static_cast<int16_t>(w->parent->drawable.x + w->originX);
  w->drawable.y = static_cast<int16_t>(w->parent->drawable.y + w->originY);
}

void TellScreenPosition(WindowRecord* w) {
  ScreenRecord* screen = w->drawable.screen;
  if (screen->PositionWindow) screen->PositionWindow(w, w->drawable.x, w->drawable.y);
}

// The part of the old border that was visible, for the clip recomputation to repaint what it uncovers.
BoxRegion* OldVisibleBorder(WindowRecord* w) {
  // Has to be called before the window's regions are recomputed, while they still describe the old
  // border. The caller owns the result, which is null if it could not be made.
  BoxRegion* region = NewRegion(nullptr, 1);
  if (region && !SubtractRegions(region, &w->borderClip, &w->winSize)) MakeRegionEmpty(region);
  return region;
}

bool WindowHasBorder(const WindowRecord* w) {
  return w->borderWidth != 0 || (w->optional && w->optional->boundingShape);
}

// Takes ownership of visibleBorder in either case: it replaces the region held in valdata, or is
// freed when the window has no valdata. A null region leaves the one in valdata alone.
void HandOverBorder(WindowRecord* w, BoxRegion* visibleBorder, bool resized) {
  if (!w->valdata) {
    DisposeRegion(visibleBorder);
    return;
  }
  if (resized) w->valdata->resized = 1;
  if (visibleBorder) {
    DisposeRegion(w->valdata->borderVisible);
    w->valdata->borderVisible = visibleBorder;
  }
}

// Boxes that meet settle it for two plain windows. If either has a bounding shape, the borderSize
// regions have to meet as well, since the boxes may overlap just where a shape has a hole.
bool Occludes(const WindowRecord* upper, const RegionBox& upperBox, const WindowRecord* lower,
              const RegionBox& lowerBox) {
  if (!BoxesIntersect(upperBox, lowerBox)) return false;
  bool shaped = (upper->optional && upper->optional->boundingShape) || (lower->optional && lower->optional->boundingShape);
  if (!shaped) return true;
  BoxRegion meet;
  InitRegion(&meet, nullptr, 1);
  bool any = IntersectRegions(&meet, &upper->borderSize, &lower->borderSize) && RegionHasBoxes(&meet);
  UninitRegion(&meet);
  return any;
}

// Whether a mapped sibling above (or, for below, beneath) the window meets the box; sibling limits the test.
bool OccludedBySiblings(const WindowRecord* w, const RegionBox& box, const WindowRecord* sibling) {
  // Siblings are linked from top to bottom, so prevSib leads to the windows above.
  for (const WindowRecord* s = w->prevSib; s; s = s->prevSib)
    if (WindowIsMapped(s) && (!sibling || s == sibling) && Occludes(s, OuterBox(s), w, box)) return true;
  return false;
}

bool OccludesSiblings(const WindowRecord* w, const RegionBox& box, const WindowRecord* sibling) {
  // nextSib leads to the windows beneath, whose current outer boxes are tested against the box
  // given for w.
  for (const WindowRecord* s = w->nextSib; s; s = s->nextSib) {
    if (!WindowIsMapped(s) || (sibling && s != sibling)) continue;
    if (Occludes(w, box, s, OuterBox(s))) return true;
  }
  return false;
}

// The sibling a window placed at the top must go above, and so on, never the window itself.
WindowRecord* AboveOf(WindowRecord* w, WindowRecord* target) { return target == w ? w->nextSib : target; }

// Gravities 1 to 9 form a three by three grid, row by row from north-west, and give none, half or
// the whole of delta. Gravity 6 is column 2, row 1: with delta 10 it gives 10 across and 5 down.
// Halves round toward zero, so growing by 11 and shrinking by 11 move a centred child by 5 and -5.
// Gravity 0 and Static have to be handled by the caller.
int GravityOffset(int gravity, int delta, bool horizontal) {
  int column = (gravity - 1) % 3;  // 0 west, 1 centre, 2 east
  int row = (gravity - 1) / 3;  // 0 north, 1 centre, 2 south
  int where = horizontal ? column : row;
  return where == 0 ? 0 : where == 1 ? delta / 2 : delta;
}

void SendGravityNotify(WindowRecord* child) {
  WireEvent event = WindowEvent(kGravityNotify, child->drawable.id);
  StoreCard16(event.bytes + 12, static_cast<uint16_t>(ProtocolX(child)));
  StoreCard16(event.bytes + 14, static_cast<uint16_t>(ProtocolY(child)));
  DeliverWindowEvents(child, &event, 1, nullptr);
}

// Children follow the parent's size change by their window gravity.
void ApplyWindowGravity(WindowRecord* parent, int dw, int dh, int dx, int dy) {
  for (WindowRecord* child = parent->firstChild; child;) {
    // Read before the child is unmapped or its clients are sent an event.
    WindowRecord* next = child->nextSib;
    int gravity = static_cast<int>(WindowGravityOf(child));
    if (gravity == kGravityUnmap) {
      UnmapSingleWindow(child, true);
    } else {
      // A Static child keeps its place on the screen, so its origin goes back by what the parent
      // moved: a parent moved by 3 gives -3.
      int ox = gravity == kGravityStatic ? -dx : GravityOffset(gravity, dw, true);
      int oy = gravity == kGravityStatic ? -dy : GravityOffset(gravity, dh, false);
      if (ox || oy) {
        // Only the origin changes here. The position on the screen follows from
        // RepositionDescendants, which ResizeWindow calls after this.
        child->originX = static_cast<int16_t>(child->originX + ox);
        child->originY = static_cast<int16_t>(child->originY + oy);
        SendGravityNotify(child);
      }
    }
    child = next;
  }
}

// The window's kept contents after a resize, by its bit gravity; the rest is left exposed.
void KeepContentsByBitGravity(WindowRecord* w, int oldX, int oldY, int dw, int dh, BoxRegion* oldClip) {
  ValidationRecord* v = w->valdata;
  // Without valdata there is nowhere to record what is exposed.
  if (!v) return;
  int gravity = static_cast<int>(BitGravityOf(w));
  // Gravity 0 keeps nothing, so the whole visible inside is exposed.
  if (gravity == 0) {
    if (!CopyRegion(&v->exposed, &w->clipList)) MakeRegionEmpty(&v->exposed);
    return;
  }
  // How far the kept pixels travel on the screen: Static keeps them in place.
  int moveX = 0, moveY = 0;
  if (gravity != kGravityStatic) {
    // The window's own travel plus the gravity's share of the size change. If the left edge moves
    // right by 10 and the width shrinks by 10, an east gravity gives 10 - 10 = 0 and the pixels
    // stay put.
    moveX = w->drawable.x - oldX + GravityOffset(gravity, dw, true);
    moveY = w->drawable.y - oldY + GravityOffset(gravity, dh, false);
  }
  BoxRegion kept;
  InitRegion(&kept, nullptr, 1);
  if (CopyRegion(&kept, oldClip)) {
    ShiftRegion(&kept, moveX, moveY);
    // Kept is what was visible before, moved to its new place, and is still visible there.
    if (!IntersectRegions(&kept, &kept, &w->clipList)) MakeRegionEmpty(&kept);
  }
  ScreenRecord* screen = w->drawable.screen;
  if (RegionHasBoxes(&kept) && screen->CopyWindow) {
    BoxRegion source;
    InitRegion(&source, nullptr, 1);
    if (CopyRegion(&source, &kept)) {
      // CopyWindow is given the region where the pixels are now, so the kept region is moved back
      // by the same distance, and so is the origin passed with it.
      ShiftRegion(&source, -moveX, -moveY);
      screen->CopyWindow(w, w->drawable.x - moveX, w->drawable.y - moveY, &source);
    }
    UninitRegion(&source);
  }
  // Whatever was not kept has to be painted again; if nothing was, that is the whole clipList.
  if (!SubtractRegions(&v->exposed, &w->clipList, &kept)) MakeRegionEmpty(&v->exposed);
  UninitRegion(&kept);
}

constexpr uint32_t kBackingAlways = 2;

// Backing store is kept for a viewable window, and for one that asks for it Always.
bool KeepsBackingStore(const WindowRecord* w, bool wasViewable) {
  uint32_t attribute = (w->flags & kWindowBackingStoreMask) >> kWindowBackingStoreShift;
  // ShiftBackingStore calls the hook without testing it, so a true answer here also promises that
  // it is there.
  return w->backStorage && w->drawable.screen->ShiftSavedAreas && (wasViewable || attribute == kBackingAlways);
}

// The saved contents follow what the bit gravity keeps of the window (nothing with Forget), before the
// screen's pixels move. Answers the hidden part with no contents, to be reported to the client.
BoxRegion* ShiftBackingStore(WindowRecord* w, BoxRegion* oldClip, int oldX, int oldY, int dw, int dh) {
  ScreenRecord* screen = w->drawable.screen;
  // The offsets below are within the window, so for gravities other than Static the window's own
  // travel is left out, unlike in KeepContentsByBitGravity.
  int gravity = static_cast<int>(BitGravityOf(w));
  if (gravity == 0) return screen->ShiftSavedAreas(w, 0, 0, nullptr, oldX, oldY);
  // Static keeps the pixels where they were on the screen, so they move within the window.
  int dx = gravity == kGravityStatic ? oldX - w->drawable.x : GravityOffset(gravity, dw, true);
  int dy = gravity == kGravityStatic ? oldY - w->drawable.y : GravityOffset(gravity, dh, false);
  return screen->ShiftSavedAreas(w, dx, dy, oldClip, oldX, oldY);
}

// The report for a window that is not viewable, which no clip recomputation marks.
void ReportUnknownContents(WindowRecord* w, BoxRegion* unknown) {
  if (unknown) ProcessPendingExposuresWith(w, w, unknown);
}

// Moves a window of unchanged size, and restacks it directly above nextSibling, or at the bottom
// when that is null. Overlapped windows are marked at the old place and again at the new one, and
// then the clips are recomputed once for both.
void MoveWindow(WindowRecord* w, int originX, int originY, WindowRecord* nextSibling, int kind) {
  WindowRecord* parent = w->parent;
  bool viewable = WindowIsViewable(w);
  int oldX = w->drawable.x, oldY = w->drawable.y;
  BoxRegion* oldBorderClip = nullptr;
  if (viewable) {
    // Copied now because the clip recomputation replaces borderClip; it tells CopyWindow which
    // pixels can be moved.
    oldBorderClip = NewRegion(nullptr, 1);
    if (oldBorderClip && !CopyRegion(oldBorderClip, &w->borderClip)) MakeRegionEmpty(oldBorderClip);
    MarkOverlappedWindows(w, w);
  }
  w->originX = static_cast<int16_t>(originX);
  w->originY = static_cast<int16_t>(originY);
  PlaceAtOrigin(w);
  ComputeOwnRegions(w);
  TellScreenPosition(w);
  // first is the topmost sibling the restacking affects, where the second marking has to begin.
  WindowRecord* first = MoveWindowInStack(w, nextSibling);
  RepositionDescendants(w);
  if (viewable) {
    MarkOverlappedWindows(w, first);
    RecomputeSaveUnders(parent);
    ScreenRecord* screen = w->drawable.screen;
    if (screen->RecomputeClipTree) screen->RecomputeClipTree(parent, nullptr, kind);
    // Copied after the clips are recomputed and before exposures are handled, so that freshly
    // painted parts are not overwritten by old pixels.
    if (screen->CopyWindow && oldBorderClip) screen->CopyWindow(w, oldX, oldY, oldBorderClip);
    ProcessPendingExposures(parent);
    if (screen->ClipTreeDone) screen->ClipTreeDone(parent, nullptr, kind);
  }
  DisposeRegion(oldBorderClip);
  // Told for windows that are not viewable as well, once the new position is in the record.
  if (qwmIsRunning && IsTopLevelWindow(w)) qwmMoveFrame(w);
}

// Changes size, position and stacking in one pass. It is also the path for a border change that
// comes with a move or resize; the caller then has to set borderWidth first, since it is read from
// the record.
void ResizeWindow(WindowRecord* w, int originX, int originY, int width, int height, WindowRecord* nextSibling) {
  WindowRecord* parent = w->parent;
  bool viewable = WindowIsViewable(w);
  int oldX = w->drawable.x, oldY = w->drawable.y;
  // Taken before the size is overwritten; negative when the window shrinks.
  int dw = width - w->drawable.width, dh = height - w->drawable.height;
  BoxRegion oldClip;
  InitRegion(&oldClip, nullptr, 1);
  BoxRegion* visibleBorder = nullptr;
  if (viewable) {
    // The part of the inside that was visible, from which the bit gravity takes what can be kept.
    // For a window that is not viewable it stays empty.
    if (!CopyRegion(&oldClip, &w->clipList)) MakeRegionEmpty(&oldClip);
    if (WindowHasBorder(w)) visibleBorder = OldVisibleBorder(w);
    MarkOverlappedWindows(w, w);
  }
  w->originX = static_cast<int16_t>(originX);
  w->originY = static_cast<int16_t>(originY);
  w->drawable.width = static_cast<uint16_t>(width);
  w->drawable.height = static_cast<uint16_t>(height);
  PlaceAtOrigin(w);
  // GCs are compared with the drawable by serial number, so a new one has them validated again for
  // the new size.
  w->drawable.serialNumber = NewDrawableSerial();
  ComputeOwnRegions(w);
  TellScreenPosition(w);
  WindowRecord* first = MoveWindowInStack(w, nextSibling);
  // Has to run before RepositionDescendants, which turns the changed origins into screen positions
  // and regions.
  ApplyWindowGravity(w, dw, dh, w->drawable.x - oldX, w->drawable.y - oldY);
  RepositionDescendants(w);
  bool backed = KeepsBackingStore(w, viewable);
  BoxRegion* unknown = nullptr;
  if (viewable) {
    // Ownership of visibleBorder passes on here. In the other branch below it is still null, so
    // there is nothing to free.
    HandOverBorder(w, visibleBorder, true);
    MarkOverlappedWindows(w, first);
    RecomputeSaveUnders(parent);
    ScreenRecord* screen = w->drawable.screen;
    if (screen->RecomputeClipTree) screen->RecomputeClipTree(parent, nullptr, kClipChangeOther);
    if (backed) unknown = ShiftBackingStore(w, &oldClip, oldX, oldY, dw, dh);
    // Needs the new clipList, so it follows the clip recomputation, and it fills the exposed
    // region before exposures are handled.
    KeepContentsByBitGravity(w, oldX, oldY, dw, dh, &oldClip);
    ProcessPendingExposuresWith(parent, w, unknown);
    if (screen->ClipTreeDone) screen->ClipTreeDone(parent, nullptr, kClipChangeOther);
  } else if (backed) {
    unknown = ShiftBackingStore(w, &oldClip, oldX, oldY, dw, dh);
    ReportUnknownContents(w, unknown);
  }
  // unknown stays owned by this function in both branches, after it has been used for the report.
  DisposeRegion(unknown);
  UninitRegion(&oldClip);
  if (qwmIsRunning && IsTopLevelWindow(w)) qwmMoveFrame(w);
}

// Changes the border alone and keeps the window's outer corner and inside size.
void ChangeBorderWidth(WindowRecord* w, unsigned width) {
  int old = w->borderWidth;
  if (static_cast<int>(width) == old) return;
  bool viewable = WindowIsViewable(w);
  BoxRegion* visibleBorder = nullptr;
  if (viewable) {
    // Only a narrower border uncovers part of the old one, so the old border is not needed when it
    // widens.
    if (static_cast<int>(width) < old && WindowHasBorder(w)) visibleBorder = OldVisibleBorder(w);
    MarkOverlappedWindows(w, w);
  }
  int delta = static_cast<int>(width) - old;
  w->borderWidth = static_cast<uint16_t>(width);
  // The inside moves so that the outer corner stays: going from border 2 to 5 takes origin 12 to
  // 15, and the corner remains at 10.
  w->originX = static_cast<int16_t>(w->originX + delta);
  w->originY = static_cast<int16_t>(w->originY + delta);
  PlaceAtOrigin(w);
  ComputeOwnRegions(w);
  TellScreenPosition(w);
  RepositionDescendants(w);
  if (viewable) {
    HandOverBorder(w, visibleBorder, false);
    MarkOverlappedWindows(w, w);
    RecomputeSaveUnders(w->parent);
    ValidateAndExpose(w->parent, w, kClipChangeOther);
  } else {
    DisposeRegion(visibleBorder);
  }
  if (qwmIsRunning && IsTopLevelWindow(w)) qwmMoveFrame(w);
}

int Fail(ClientRecord* client, int error, XID value) {
  client->errorValue = value;
  return error;
}

// The configuration asked for, with the window's current values where the request names none.
struct Configuration {
  // The outer corner, border included; adding borderWidth gives the origin kept in the window
  // record.
  int x, y;  // protocol position
  unsigned width, height, borderWidth;
  WindowRecord* sibling;
  int stackMode;  // -1 none
};

void SendConfigureRequest(WindowRecord* w, uint32_t mask, const Configuration& c, WireEvent* event) {
  std::memset(event, 0, sizeof *event);
  event->bytes[0] = kConfigureRequest;
  // With no stacking mode in the request the event says Above; the mask below tells the receiver
  // that it was not asked for.
  event->bytes[1] = static_cast<uint8_t>(c.stackMode < 0 ? kStackAbove : c.stackMode);
  StoreCard32(event->bytes + 4, w->parent->drawable.id);
  StoreCard32(event->bytes + 8, w->drawable.id);
  StoreCard32(event->bytes + 12, c.sibling ? c.sibling->drawable.id : 0);
  StoreCard16(event->bytes + 16, static_cast<uint16_t>(c.x));
  StoreCard16(event->bytes + 18, static_cast<uint16_t>(c.y));
  StoreCard16(event->bytes + 20, c.width);
  StoreCard16(event->bytes + 22, c.height);
  StoreCard16(event->bytes + 24, c.borderWidth);
  // Fields outside the mask carry the window's current values, so the receiver needs the mask to
  // know what was requested.
  StoreCard16(event->bytes + 26, mask);
}

void SendConfigureNotify(WindowRecord* w, WindowRecord* above, const Configuration& c) {
  WireEvent event = WindowEvent(kConfigureNotify, w->drawable.id);
  // Names the sibling directly beneath the window after the change, or 0 when the window will be
  // at the bottom.
  StoreCard32(event.bytes + 12, above ? above->drawable.id : 0);
  StoreCard16(event.bytes + 16, static_cast<uint16_t>(c.x));
  StoreCard16(event.bytes + 18, static_cast<uint16_t>(c.y));
  StoreCard16(event.bytes + 20, c.width);
  StoreCard16(event.bytes + 22, c.height);
  StoreCard16(event.bytes + 24, c.borderWidth);
  event.bytes[26] = WindowIsOverrideRedirect(w) ? 1 : 0;
  DeliverWindowEvents(w, &event, 1, nullptr);
}

// Fills c from the window and then overwrites what the mask names. Each bit takes one word from
// values, so the tests have to stay in the order of the bits. The window itself is not changed, so
// an error leaves it as it was.
int DecodeConfiguration(WindowRecord* w, uint32_t mask, const uint32_t* values, ClientRecord* client, Configuration* c) {
  auto next = [&values]() {
    uint32_t v;
    std::memcpy(&v, values++, sizeof v);
    return v;
  };
  c->x = ProtocolX(w);
  c->y = ProtocolY(w);
  c->width = w->drawable.width;
  c->height = w->drawable.height;
  c->borderWidth = w->borderWidth;
  c->sibling = nullptr;
  c->stackMode = -1;
  if (mask & kConfigX) c->x = static_cast<int16_t>(next());
  if (mask & kConfigY) c->y = static_cast<int16_t>(next());
  if (mask & kConfigWidth) {
    // Only the low 16 bits count, so 0x10000 is 0 and is refused like any zero width.
    c->width = static_cast<uint16_t>(next());
    if (c->width == 0) return Fail(client, BadValue, 0);
  }
  if (mask & kConfigHeight) {
    c->height = static_cast<uint16_t>(next());
    if (c->height == 0) return Fail(client, BadValue, 0);
  }
  if (mask & kConfigBorderWidth) c->borderWidth = static_cast<uint16_t>(next());
  if (mask & kConfigSibling) {
    XID id = next();
    c->sibling = LookupClientWindow(id, client);
    if (!c->sibling) return BadWindow;
    // The window can be stacked only against another child of the same parent.
    if (c->sibling->parent != w->parent || c->sibling == w) return BadMatch;
  }
  if (mask & kConfigStackMode) {
    // The mode is the low byte; the rest of the word is ignored.
    uint32_t mode = next() & 0xFF;
    if (mode > kStackOpposite) return Fail(client, BadValue, mode);
    c->stackMode = static_cast<int>(mode);
  }
  // Bits beyond the seven known ones are refused last, so an error in a known value is reported in
  // preference.
  if (mask & ~0x7Fu) return Fail(client, BadValue, mask);
  return Success;
}

}  // namespace

void ComputeWindowRegions(WindowRecord* window) {
  ComputeOwnRegions(window);
  RepositionDescendants(window);
}

void RepositionDescendants(WindowRecord* window) {
  for (WindowRecord* child = window->firstChild; child; child = child->nextSib) {
    // Going from the top down matters: a child's position and regions are worked out from those of
    // its parent, which are finished by now.
    PlaceAtOrigin(child);
    ComputeOwnRegions(child);
    // The child may not have moved within its parent, but its place on the screen or its clipping
    // can have changed, so GCs validated for it have to be validated again.
    child->drawable.serialNumber = NewDrawableSerial();
    TellScreenPosition(child);
    RepositionDescendants(child);
  }
}

// Puts the window directly above nextSibling, or at the bottom when that is null, and returns the
// topmost sibling whose place changed. It changes the links alone; marking and clips are left to
// the caller.
WindowRecord* MoveWindowInStack(WindowRecord* window, WindowRecord* nextSibling) {
  WindowRecord* parent = window->parent;
  WindowRecord* first = window;
  if (!parent || window->nextSib == nextSibling) return first;
  WindowRecord* oldNext = window->nextSib;
  bool movesDown = false;
  // If nextSibling is found further down, the window moves down and the sibling after it becomes
  // the topmost one affected. In A B C D, putting B above D gives A C B D and returns C.
  for (WindowRecord* s = oldNext; s; s = s->nextSib)
    if (s == nextSibling) movesDown = true;
  // Going to the bottom is a move down, though the loop finds no sibling to show it.
  if (!nextSibling) movesDown = true;
  if (movesDown) first = oldNext;
  // Unlink, then insert above nextSibling (at the bottom when there is none).
  if (window->prevSib) window->prevSib->nextSib = window->nextSib; else parent->firstChild = window->nextSib;
  // firstChild and lastChild stand in for the missing neighbour at the ends of the list, and have
  // to be kept right along with the links.
  if (window->nextSib) window->nextSib->prevSib = window->prevSib; else parent->lastChild = window->prevSib;
  window->nextSib = nextSibling;
  if (nextSibling) {
    window->prevSib = nextSibling->prevSib;
    if (nextSibling->prevSib) nextSibling->prevSib->nextSib = window; else parent->firstChild = window;
    nextSibling->prevSib = window;
  } else {
    window->prevSib = parent->lastChild;
    if (parent->lastChild) parent->lastChild->nextSib = window; else parent->firstChild = window;
    parent->lastChild = window;
  }
  return first ? first : window;
}

void ReflectStackChange(WindowRecord* window, WindowRecord* nextSibling, int kind) {
  if (window->nextSib == nextSibling) return;
  bool viewable = WindowIsViewable(window);
  WindowRecord* first = MoveWindowInStack(window, nextSibling);
  // The order is changed for a hidden window too, but nothing on the screen depends on it yet.
  if (!viewable) return;
  // If no window was marked, the visible parts stay as they are and the clips are not recomputed.
  if (MarkOverlappedWindows(window, first)) {
    RecomputeSaveUnders(window->parent);
    ValidateAndExpose(window->parent, first, kind);
  }
  if (qwmIsRunning && IsTopLevelWindow(window)) qwmRestackFrame(window);
}

// Returns the sibling the window should stand directly above, null for the bottom, or its present
// nextSib to leave it in place. x and y are the inside corner in screen coordinates, as the window
// would have them after the change. Nothing is moved here.
WindowRecord* FindStackingPosition(WindowRecord* window, WindowRecord* sibling, int x, int y, int width, int height,
                                   int stackMode) {
  WindowRecord* parent = window->parent;
  int b = window->borderWidth;
  // The outer box: x 100, width 50 and border 2 give 98 to 152.
  RegionBox box = {x - b, y - b, x + width + b, y + height + b};
  // The conditional modes take effect only between mapped windows, unless BugCompatibilityMode is
  // set.
  bool testable = BugCompatibilityMode || (WindowIsMapped(window) && (!sibling || WindowIsMapped(sibling)));
  // For a window already at the top this is its own nextSib, so the caller sees no change of
  // order.
  WindowRecord* top = AboveOf(window, parent->firstChild);
  switch (stackMode) {
    case kStackAbove: return sibling ? AboveOf(window, sibling) : top;
    case kStackBelow: return sibling ? AboveOf(window, sibling->nextSib) : nullptr;
    case kStackTopIf:
      return testable && OccludedBySiblings(window, box, sibling) ? top : window->nextSib;
    case kStackBottomIf:
      return testable && OccludesSiblings(window, box, sibling) ? nullptr : window->nextSib;
    case kStackOpposite:
      // Being covered is tested first, so a window that is both covered and covering goes to the
      // top.
      if (testable && OccludedBySiblings(window, box, sibling)) return top;
      if (testable && OccludesSiblings(window, box, sibling)) return nullptr;
      return window->nextSib;
    default:
      WriteLog("Internal error in ConfigureWindow, smode == %d\n", stackMode);
      return window->nextSib;
  }
}

// Decodes the request, finds the new place in the stack, and offers the change to a redirecting
// client before touching the window. If it is not taken over, ConfigureNotify is sent and one of
// four paths carries it out: border alone, resize, move or restack.
int ConfigureWindow(WindowRecord* w, uint32_t mask, const uint32_t* values, ClientRecord* client) {
  if (w->drawable.drawableClass == kInputOnly && (mask & kConfigBorderWidth)) return BadMatch;
  // A sibling has no meaning without a mode that says how to stack against it.
  if ((mask & kConfigSibling) && !(mask & kConfigStackMode)) return BadMatch;
  Configuration c;
  if (int error = DecodeConfiguration(w, mask, values, client, &c)) return error;
  WindowRecord* parent = w->parent;
  // A root window is not configured, but mistakes in its value list have been reported by now.
  if (!parent) return Success;
  // Positions relative to the parent's inside, as absolute coordinates for the stacking tests.
  int absX = parent->drawable.x + c.x + static_cast<int>(c.borderWidth);
  int absY = parent->drawable.y + c.y + static_cast<int>(c.borderWidth);
  WindowRecord* next = c.stackMode >= 0
                           ? FindStackingPosition(w, c.sibling, absX, absY, static_cast<int>(c.width),
                                                  static_cast<int>(c.height), c.stackMode)
                           : w->nextSib;
  if (!WindowIsOverrideRedirect(w)) {
    WireEvent event;
    SendConfigureRequest(w, mask, c, &event);
    // The other client now has the request and decides what becomes of it, so nothing is changed
    // here.
    if (OfferToRedirectingClient(parent, &event, 1, kSubstructureRedirectMask, client) == 1) return Success;
  } else if (qwmIsRunning && client != ServerClient && IsTopLevelWindow(w)) {
    // Handed on whole, with the original mask and values. A request made as ServerClient is not
    // handed on and is carried out below.
    ConfigureManagedWindow(w->drawable.id, mask, values);
    return Success;
  }
  bool sizeChange = c.width != w->drawable.width || c.height != w->drawable.height;
  if (sizeChange) {
    WireEvent event = WindowEvent(kResizeRequest, w->drawable.id);
    StoreCard16(event.bytes + 8, c.width);
    StoreCard16(event.bytes + 10, c.height);
    std::memset(event.bytes + 12, 0, 4);
    // Only the resize is taken away by the other client; a move, border change or restacking in
    // the same request still goes ahead at the old size.
    if (OfferToRedirectingClient(w, &event, 1, kResizeRedirectMask, client) == 1) {
      c.width = w->drawable.width;
      c.height = w->drawable.height;
      sizeChange = false;
    }
  }
  bool moved = c.x != ProtocolX(w) || c.y != ProtocolY(w);
  bool borderChange = c.borderWidth != w->borderWidth;
  bool restack = next != w->nextSib;
  if (!moved && !sizeChange && !borderChange && !restack) {
    // The order among the siblings already fits, but the frame is still told that stacking was
    // asked for.
    if (c.stackMode >= 0 && qwmIsRunning && IsTopLevelWindow(w)) qwmRestackFrame(w);
    return Success;
  }
  // Sent before the window record is changed, so it takes its values from c and next.
  SendConfigureNotify(w, next, c);
  int originX = c.x + static_cast<int>(c.borderWidth);
  int originY = c.y + static_cast<int>(c.borderWidth);
  // The position asked for is unchanged, which is what ChangeBorderWidth keeps; restacking then
  // follows as a step of its own.
  if (borderChange && !moved && !sizeChange) {
    ChangeBorderWidth(w, c.borderWidth);
    if (restack) ReflectStackChange(w, next, kClipChangeRestack);
  } else {
    // ResizeWindow has no parameter for the border width and reads it from the record while
    // computing the regions.
    if (borderChange) w->borderWidth = static_cast<uint16_t>(c.borderWidth);
    if (sizeChange || borderChange) {
      ResizeWindow(w, originX, originY, static_cast<int>(c.width), static_cast<int>(c.height), next);
      if (c.stackMode >= 0 && qwmIsRunning && IsTopLevelWindow(w)) qwmRestackFrame(w);
    } else if (moved) {
      MoveWindow(w, originX, originY, next, kClipChangeMove);
    } else {
      ReflectStackChange(w, next, kClipChangeRestack);
    }
  }
  RecheckConfinement(w);
  WindowsChanged();
  return Success;
}

// Direction 0 raises the lowest mapped child that another covers; otherwise the highest mapped
// child that covers another is lowered to the bottom. When no child qualifies, no event is sent
// and nothing moves.
int CirculateChildren(WindowRecord* parent, int direction, ClientRecord* client) {
  WindowRecord* chosen = nullptr;
  if (direction == 0) {
    for (WindowRecord* w = parent->lastChild; w && !chosen; w = w->prevSib)
      if (WindowIsMapped(w) && OccludedBySiblings(w, OuterBox(w), nullptr)) chosen = w;
  } else {
    for (WindowRecord* w = parent->firstChild; w && !chosen; w = w->nextSib)
      if (WindowIsMapped(w) && OccludesSiblings(w, OuterBox(w), nullptr)) chosen = w;
  }
  if (!chosen) return Success;
  WireEvent event = {};
  event.bytes[0] = kCirculateRequest;
  StoreCard32(event.bytes + 4, parent->drawable.id);
  StoreCard32(event.bytes + 8, chosen->drawable.id);
  event.bytes[16] = static_cast<uint8_t>(direction == 0 ? 0 : 1);
  if (OfferToRedirectingClient(parent, &event, 1, kSubstructureRedirectMask, client) == 1) return Success;
  event.bytes[0] = kCirculateNotify;
  // The request event is reused as the notification: the first window becomes the child itself,
  // while the child's id at byte 8 and the place at byte 16 stay.
  StoreCard32(event.bytes + 4, chosen->drawable.id);
  DeliverWindowEvents(chosen, &event, 1, nullptr);
  // A child chosen for raising has a sibling above it, so firstChild is a different window here.
  ReflectStackChange(chosen, direction == 0 ? parent->firstChild : nullptr, kClipChangeRestack);
  WindowsChanged();
  return Success;
}

// x and y are the outer corner relative to the new parent's inside. A mapped window is unmapped in
// its old place and mapped again in the new one, so the screen is brought up to date by those two
// calls.
int ChangeWindowParent(WindowRecord* window, WindowRecord* newParent, int x, int y, ClientRecord* client) {
  // The new parent must be neither the window itself nor inside it, or the tree would become a
  // loop.
  for (WindowRecord* a = newParent; a; a = a->parent)
    if (a == window) return BadMatch;
  if (!window->parent) return BadMatch;
  // Done before anything is changed, so that running out of memory leaves the tree as it was. The
  // record is dropped further down if it is not needed under the new parent.
  if (!EnsureWindowOptional(window)) return BadAlloc;
  bool wasMapped = WindowIsMapped(window);
  if (wasMapped) UnmapSingleWindow(window, false);
  WireEvent event = WindowEvent(kReparentNotify, window->drawable.id);
  StoreCard32(event.bytes + 12, newParent->drawable.id);
  StoreCard16(event.bytes + 16, static_cast<uint16_t>(x));
  StoreCard16(event.bytes + 18, static_cast<uint16_t>(y));
  event.bytes[20] = WindowIsOverrideRedirect(window) ? 1 : 0;
  // Sent while the window is still linked under its old parent, with the new parent passed along.
  DeliverWindowEvents(window, &event, 1, newParent);
  WindowRecord* oldParent = window->parent;
  if (window->prevSib) window->prevSib->nextSib = window->nextSib; else oldParent->firstChild = window->nextSib;
  if (window->nextSib) window->nextSib->prevSib = window->prevSib; else oldParent->lastChild = window->prevSib;
  window->parent = newParent;
  window->prevSib = nullptr;
  // The window goes to the top of its new siblings.
  window->nextSib = newParent->firstChild;
  if (newParent->firstChild) newParent->firstChild->prevSib = window; else newParent->lastChild = window;
  newParent->firstChild = window;
  window->originX = static_cast<int16_t>(x + window->borderWidth);
  window->originY = static_cast<int16_t>(y + window->borderWidth);
  PlaceAtOrigin(window);
  window->drawable.serialNumber = NewDrawableSerial();
  // The window's own regions come first, since those of its descendants are cut to them.
  ComputeOwnRegions(window);
  TellScreenPosition(window);
  RepositionDescendants(window);
  DropWindowOptionalIfUnneeded(window);
  if (qwmIsRunning) qwmReparentHostWindow(window, newParent);
  if (wasMapped) MapSingleWindow(window, client);
  RecomputeDeliverableEvents(window);
  WindowsChanged();
  return Success;
}

// Brings the regions and the screen up to date after a shape has changed. The new shape has to be
// in the optional record already, while the window's regions still describe the old one.
void SetWindowShape(WindowRecord* window) {
  if (!window->parent) return;
  bool viewable = WindowIsViewable(window);
  BoxRegion* visibleBorder = nullptr;
  BoxRegion oldClip;
  InitRegion(&oldClip, nullptr, 1);
  if (viewable) {
    // Uses the old borderClip and winSize, so it has to precede ComputeOwnRegions.
    if (WindowHasBorder(window)) visibleBorder = OldVisibleBorder(window);
    if (!CopyRegion(&oldClip, &window->clipList)) MakeRegionEmpty(&oldClip);
    MarkOverlappedWindows(window, window);
  }
  ComputeOwnRegions(window);
  RepositionDescendants(window);
  // The shape changes what is hidden of the window in place: the contents stay where they are.
  bool backed = KeepsBackingStore(window, viewable);
  int x = window->drawable.x, y = window->drawable.y;
  BoxRegion* unknown = nullptr;
  if (viewable) {
    HandOverBorder(window, visibleBorder, true);
    MarkOverlappedWindows(window, window);
    RecomputeSaveUnders(window->parent);
    ScreenRecord* screen = window->drawable.screen;
    if (screen->RecomputeClipTree) screen->RecomputeClipTree(window->parent, nullptr, kClipChangeOther);
    // Neither position nor size changed, so the offsets are zero and the old clip alone tells what
    // was visible.
    if (backed) unknown = screen->ShiftSavedAreas(window, 0, 0, &oldClip, x, y);
    ProcessPendingExposuresWith(window->parent, window, unknown);
    if (screen->ClipTreeDone) screen->ClipTreeDone(window->parent, nullptr, kClipChangeOther);
  } else {
    DisposeRegion(visibleBorder);
    // For a window that is not viewable oldClip is still empty, as nothing of it was on the
    // screen.
    if (backed) unknown = window->drawable.screen->ShiftSavedAreas(window, 0, 0, &oldClip, x, y);
    ReportUnknownContents(window, unknown);
  }
  DisposeRegion(unknown);
  UninitRegion(&oldClip);
  RecheckConfinement(window);
  WindowsChanged();
}

// The pointer sprite: where the pointer is (logical and physical), the window under it with the trace of
// windows down to it, the limits it may move in, the cursor shown, and QueryPointer and WarpPointer.
#include <cstring>

#include "client.h"
#include "cursor.h"
#include "dispatch.h"
#include "event_selections.h"
#include "events.h"
#include "grabs.h"
#include "heap.h"
#include "input.h"
#include "input_device.h"
#include "log.h"
#include "protocol_bytes.h"
#include "region.h"
#include "resource.h"
#include "screen.h"
#include "sprite.h"
#include "swap.h"
#include "window.h"

namespace {

// Holds the state of the one pointer sprite and carries out its moves, confinement and cursor
// changes. The physical place follows the device; the logical place is the one reported to
// clients, and the two can differ while held events are replayed. Motion arrives in
// TrackPointerMotion, which clamps it, searches for the window under it and, if that changed,
// generates enter and leave events and chooses the cursor. Moves started by the server go to the
// screen's MoveCursorTo hook, with a synthetic motion event where the hook is told not to generate
// one. InitPointerSprite has to run before tracking, because the trace needs a root window in slot
// 0.
struct PointerPlace {
  int x, y;
  ScreenRecord* screen;
};

// hotLimits is the box asked for, and physLimits is what the screen's CursorBounds hook makes of
// it for a given cursor; clamping uses physLimits. hotShape is borrowed from a window's borderSize
// and is null when the box alone is enough.
struct SpriteState {
  CursorRecord* current;  // holds a reference
  RegionBox hotLimits;
  bool confinedToScreen;
  BoxRegion* hotShape;
  RegionBox physLimits;
  WindowRecord* win;
  PointerPlace hot;  // logical
  PointerPlace phys;
};

SpriteState sprite;
// Slot 0 holds the root and each further slot a child of the one before it. The size is the
// capacity, the count the part in use.
WindowRecord** spriteTrace = nullptr;
int spriteTraceSize = 0;
int spriteTraceCount = 0;

constexpr int kTraceGrowth = 10;

bool AppendToTrace(WindowRecord* window) {
  if (spriteTraceCount == spriteTraceSize) {
    auto* grown = static_cast<WindowRecord**>(
        Xrealloc(spriteTrace, sizeof(WindowRecord*) * static_cast<size_t>(spriteTraceSize + kTraceGrowth)));
    if (!grown) return false;  // the search ends at the deepest window the trace can hold
    // The pointer and size change only after the heap has delivered, so a refusal leaves the
    // present trace usable.
    spriteTrace = grown;
    spriteTraceSize += kTraceGrowth;
  }
  spriteTrace[spriteTraceCount++] = window;
  return true;
}

WindowRecord* RootOf(ScreenRecord* screen) {
  return screen && RootWindowTable ? RootWindowTable[screen->index] : nullptr;
}

bool HasBoundingShape(const WindowRecord* window) { return window->optional && window->optional->boundingShape; }

void Clamp(int* x, int* y, const RegionBox& box) {
  // The upper edge is exclusive: with x2 = 100, x = 100 becomes 99. The lower edge is tested
  // second and therefore wins when the box is empty.
  if (*x >= box.x2) *x = box.x2 - 1;
  if (*x < box.x1) *x = box.x1;
  if (*y >= box.y2) *y = box.y2 - 1;
  if (*y < box.y1) *y = box.y1;
}

// Root coordinates are signed 16-bit values; the cast restores negative ones.
int16_t EventRootX(const WireEvent* e) { return static_cast<int16_t>(e->bytes[20] | (e->bytes[21] << 8)); }
int16_t EventRootY(const WireEvent* e) { return static_cast<int16_t>(e->bytes[22] | (e->bytes[23] << 8)); }

void MoveCursor(ScreenRecord* screen, int x, int y, bool generate) {
  if (screen && screen->MoveCursorTo) screen->MoveCursorTo(screen, x, y, generate ? 1 : 0);
}

void HoldCursor(CursorRecord* cursor) {
  // The new reference is taken before the old one is released, so holding the same cursor again
  // cannot free it in between.
  if (cursor) ++cursor->references;
  CursorRecord* old = sprite.current;
  sprite.current = cursor;
  if (old) ReleaseCursor(old, 0);
}

}  // namespace

bool AllocateSpriteTrace() {
  if (spriteTrace) return true;
  spriteTrace = static_cast<WindowRecord**>(Xalloc(sizeof(WindowRecord*) * 32));
  if (!spriteTrace) return false;
  spriteTraceSize = 32;
  return true;
}

void ResetSprite() {
  // Must come before the state is overwritten, or the reference to the current cursor would be
  // lost.
  HoldCursor(nullptr);
  CursorRecord* none = nullptr;
  sprite = SpriteState{none, {}, false, nullptr, {}, nullptr, {}, {}};
  // The trace buffer itself is kept for the next InitPointerSprite; only its contents are dropped.
  spriteTraceCount = 0;
}

WindowRecord** SpriteTrace(int* count) {
  *count = spriteTraceCount;
  return spriteTrace;
}

WindowRecord* SpriteWindow() { return sprite.win; }
WindowRecord* SpriteRootWindow() { return spriteTraceCount > 0 ? spriteTrace[0] : nullptr; }
void SpriteLogicalPosition(int* x, int* y, ScreenRecord** screen) {
  *x = sprite.hot.x;
  *y = sprite.hot.y;
  *screen = sprite.hot.screen;
}
void PhysicalPointerPosition(int* x, int* y, ScreenRecord** screen) {
  *x = sprite.phys.x;
  *y = sprite.phys.y;
  *screen = sprite.phys.screen;
}
CursorRecord* CurrentCursor() { return sprite.current; }
// Records the position only; neither the shown cursor nor the logical place moves.
void SetPhysicalPointerPosition(int x, int y) {
  sprite.phys.x = x;
  sprite.phys.y = y;
}

// Strict: a window is not its own ancestor, and a null argument gives false.
bool IsAncestorWindow(const WindowRecord* a, const WindowRecord* b) {
  if (!a || !b) return false;
  for (const WindowRecord* w = b->parent; w; w = w->parent)
    if (w == a) return true;
  return false;
}

// The search starts at b's parent, so the result can be a itself but never b; two siblings give
// their parent.
WindowRecord* NearestSharedAncestor(const WindowRecord* a, const WindowRecord* b) {
  if (!a || !b) return nullptr;
  for (WindowRecord* w = b->parent; w; w = w->parent)
    if (w == a || IsAncestorWindow(w, a)) return w;
  return nullptr;
}

WindowRecord* FindWindowAtPoint(int x, int y) {
  if (spriteTraceCount < 1) return nullptr;
  // The trace is cut back to the root and rebuilt on each search, so pointers obtained from
  // SpriteTrace describe only the latest one.
  spriteTraceCount = 1;
  WindowRecord* w = spriteTrace[0]->firstChild;
  while (w) {
    int bw = w->borderWidth;
    RegionBox box;
    // The border counts as part of the window: at x 10 with width 100 and border 2 it covers 8 to
    // 111. The region test is made only for shaped windows, where the box is not exact.
    bool inside = WindowIsMapped(w) && x >= w->drawable.x - bw && x < w->drawable.x + w->drawable.width + bw &&
                  y >= w->drawable.y - bw && y < w->drawable.y + w->drawable.height + bw &&
                  (!HasBoundingShape(w) || RegionContainsPoint(&w->borderSize, x, y, &box));
    if (inside) {
      if (!AppendToTrace(w)) break;
      // After a hit the search goes down and never returns to the siblings, so the first sibling
      // hit in list order hides the later ones.
      w = w->firstChild;
    } else {
      w = w->nextSib;
    }
  }
  return spriteTrace[spriteTraceCount - 1];
}

// Returns true when the window under the pointer stayed the same. A null event means that the
// windows changed and not the pointer.
bool TrackPointerMotion(WireEvent* event) {
  if (spriteTraceCount < 1) return true;
  // For replayed events ClampReplayedMotion sets the logical place, and the physical one must not
  // be dragged back to an old position.
  if (event && !IsReplayingEvents()) {
    if (sprite.hot.screen != sprite.phys.screen) {
      sprite.hot.screen = sprite.phys.screen;
      // The pointer has crossed to another screen, so the search below has to start from that
      // screen's root.
      spriteTrace[0] = RootOf(sprite.hot.screen);
    }
    int x = EventRootX(event), y = EventRootY(event);
    Clamp(&x, &y, sprite.physLimits);
    if (sprite.hotShape) MovePointIntoShape(sprite.hotShape, &x, &y);
    sprite.hot.x = x;
    sprite.hot.y = y;
    sprite.phys.x = x;
    sprite.phys.y = y;
    // The device is corrected only if the limits changed the point. No event is asked for, since
    // this one carries the corrected position.
    if (x != EventRootX(event) || y != EventRootY(event)) MoveCursor(sprite.phys.screen, x, y, false);
    // Written back so that whoever handles the event next sees the clamped position.
    StoreCard16(event->bytes + 20, static_cast<uint16_t>(x));
    StoreCard16(event->bytes + 22, static_cast<uint16_t>(y));
  }
  WindowRecord* previous = sprite.win;
  sprite.win = FindWindowAtPoint(sprite.hot.x, sprite.hot.y);
  if (sprite.win == previous) return true;
  if (previous) {
    // Without an event there is no fresh timestamp, so the clock is advanced before enter and
    // leave events are made.
    if (!event) AdvanceServerClockIfIdle();
    GenerateEnterLeave(previous, sprite.win, kNotifyNormal);
  }
  ChooseCursor();
  return false;
}

void WindowsChanged() { TrackPointerMotion(nullptr); }

// Searches row by row from the starting point. From (5, 5) with extents 0 to 10 it tries x 6 to 9,
// then 4 down to 0, then row 6 from x 5 outward, on to the last row, and then upward from row 4.
// The first point inside wins, which need not be the nearest one.
void MovePointIntoShape(BoxRegion* region, int* px, int* py) {
  RegionBox box;
  if (RegionContainsPoint(region, *px, *py, &box)) return;
  const RegionBox& bounds = region->extents;
  int startX = *px, startY = *py;
  int x = startX, y = startY, dx = 1, dy = 1;
  for (;;) {
    x += dx;
    if (x >= bounds.x2) {
      dx = -1;
      x = startX - 1;
    }
    if (x < bounds.x1) {
      x = startX;
      dx = 1;
      y += dy;
      if (y >= bounds.y2) {
        dy = -1;
        y = startY - 1;
      }
      // Both directions are used up; the caller's point stays as it was.
      if (y < bounds.y1) return;
    }
    if (RegionContainsPoint(region, x, y, &box)) {
      *px = x;
      *py = y;
      return;
    }
  }
}

void InjectSyntheticMotion(int x, int y) {
  InputDevice* pointer = CorePointerDevice();
  if (!pointer || !pointer->processInput) return;
  WireEvent event = {};
  event.bytes[0] = kMotionNotify;
  // During a replay the event carries the replay's time, so it fits in with the held events around
  // it.
  StoreCard32(event.bytes + 4, IsReplayingEvents() ? ReplayTime().milliseconds : ServerClock.milliseconds);
  StoreCard16(event.bytes + 20, static_cast<uint16_t>(x));
  StoreCard16(event.bytes + 22, static_cast<uint16_t>(y));
  // Goes through the device's ordinary input routine, so it is handled like motion from the device
  // itself.
  pointer->processInput(&event, pointer, 1);
}

// Recomputes the limits for a cursor and moves the pointer if it now lies outside them. A null
// screen means the one the pointer is on.
void ApplyCursorLimits(CursorRecord* cursor, bool generate, bool confineToScreen, ScreenRecord* screen) {
  if (!cursor) return;
  // A copy is worked on, so that the comparison below can tell whether the pointer has to move at
  // all.
  PointerPlace place = sprite.phys;
  if (screen) place.screen = screen;
  if (!place.screen) return;
  if (place.screen->CursorBounds)
    place.screen->CursorBounds(place.screen, cursor, &sprite.hotLimits, &sprite.physLimits);
  else
    sprite.physLimits = sprite.hotLimits;
  sprite.confinedToScreen = confineToScreen;
  if (place.screen->ConfineCursor) place.screen->ConfineCursor(place.screen, &sprite.physLimits);
  Clamp(&place.x, &place.y, sprite.physLimits);
  if (sprite.hotShape) MovePointIntoShape(sprite.hotShape, &place.x, &place.y);
  if (place.screen == sprite.phys.screen && place.x == sprite.phys.x && place.y == sprite.phys.y) return;
  // Switched before the move, so that motion resulting from it is tracked against the new screen.
  if (place.screen != sprite.phys.screen) sprite.phys.screen = place.screen;
  MoveCursor(place.screen, place.x, place.y, generate);
  // The hook was told not to generate an event, so one is fed in here to update the logical place
  // and the window under the pointer.
  if (!generate) InjectSyntheticMotion(place.x, place.y);
}

// With a held motion event the window argument is replaced by the confining window of the current
// grab; without one the logical place is clamped into the window given.
void ClampReplayedMotion(WireEvent* heldMotion, ScreenRecord* heldScreen, WindowRecord* window) {
  if (heldMotion) {
    sprite.hot.screen = heldScreen;
    sprite.hot.x = EventRootX(heldMotion);
    sprite.hot.y = EventRootY(heldMotion);
    GrabRecord* grab = CorePointerGrab();
    window = grab ? grab->confineTo : nullptr;
  }
  if (window) {
    if (window->drawable.screen != sprite.hot.screen) {
      sprite.hot.screen = window->drawable.screen;
      // Coordinates from another screen mean nothing here, so clamping starts from the origin.
      sprite.hot.x = sprite.hot.y = 0;
    }
    Clamp(&sprite.hot.x, &sprite.hot.y, window->borderSize.extents);
    if (HasBoundingShape(window)) MovePointIntoShape(&window->borderSize, &sprite.hot.x, &sprite.hot.y);
    if (heldMotion) {
      StoreCard16(heldMotion->bytes + 20, static_cast<uint16_t>(sprite.hot.x));
      StoreCard16(heldMotion->bytes + 22, static_cast<uint16_t>(sprite.hot.y));
    }
  }
  // Keeps the trace's root on the logical screen, where the next FindWindowAtPoint begins.
  if (spriteTraceCount > 0 && sprite.hot.screen) spriteTrace[0] = RootOf(sprite.hot.screen);
}

void ConfinePointerTo(WindowRecord* window, bool generate, bool confineToScreen) {
  if (IsReplayingEvents()) {
    // A replay changes the logical place only; the physical limits stay as they are.
    ClampReplayedMotion(nullptr, nullptr, window);
    InjectSyntheticMotion(sprite.hot.x, sprite.hot.y);
    return;
  }
  sprite.hotLimits = window->borderSize.extents;
  // The region belongs to the window, so the limits have to be set again when the window's
  // geometry changes.
  sprite.hotShape = HasBoundingShape(window) ? &window->borderSize : nullptr;
  ApplyCursorLimits(sprite.current, generate, confineToScreen, window->drawable.screen);
}

void SwitchCursor(CursorRecord* cursor) {
  if (cursor == sprite.current) return;
  // The limits are computed per cursor, so a cursor with another hot spot may have to move the
  // pointer before it is shown.
  if (cursor && sprite.current && (cursor->shape->xhot != sprite.current->shape->xhot ||
                                   cursor->shape->yhot != sprite.current->shape->yhot))
    ApplyCursorLimits(cursor, false, sprite.confinedToScreen, nullptr);
  ScreenRecord* screen = sprite.phys.screen;
  if (cursor && screen && screen->ShowCursorImage) screen->ShowCursorImage(screen, cursor);
  // Done last, so that sprite.current still names the old cursor during the steps above.
  HoldCursor(cursor);
}

void ChooseCursor() {
  if (IsReplayingEvents() || !sprite.win) return;
  GrabRecord* grab = CorePointerGrab();
  CursorRecord* cursor = nullptr;
  if (grab && grab->cursor) {
    cursor = grab->cursor;
  } else {
    WindowRecord* start = sprite.win;
    // During a grab without a cursor, a pointer outside the grab window shows the grab window's
    // cursor; inside it, the window under the pointer decides as usual.
    if (grab && !IsInclusiveAncestorWindow(grab->window, sprite.win)) start = grab->window;
    cursor = WindowCursor(start);
  }
  if (cursor) SwitchCursor(cursor);
}

void WindowCursorChanged(WindowRecord*) { ChooseCursor(); }

void InitPointerSprite(WindowRecord* root) {
  ScreenRecord* screen = root->drawable.screen;
  int x = root->drawable.width / 2, y = root->drawable.height / 2;
  // Both places start at the centre of the root window; a 1024x768 root gives (512, 384).
  sprite.phys = sprite.hot = PointerPlace{x, y, screen};
  sprite.hotLimits = RegionBox{0, 0, root->drawable.width, root->drawable.height};
  sprite.hotShape = nullptr;
  sprite.win = root;
  // Needed before the limits, which CursorBounds works out for the current cursor.
  HoldCursor(WindowCursor(root));
  spriteTraceCount = 0;
  if (!spriteTrace && !AllocateSpriteTrace()) FatalServerError("failed to allocate spriteTrace");
  spriteTrace[spriteTraceCount++] = root;
  if (screen->CursorBounds && sprite.current)
    screen->CursorBounds(screen, sprite.current, &sprite.hotLimits, &sprite.physLimits);
  else
    sprite.physLimits = sprite.hotLimits;
  sprite.confinedToScreen = false;
  if (screen->ConfineCursor) screen->ConfineCursor(screen, &sprite.physLimits);
  MoveCursor(screen, x, y, false);
  if (sprite.current && screen->ShowCursorImage) screen->ShowCursorImage(screen, sprite.current);
}

void SetPointerScreen(ScreenRecord* screen, int x, int y) {
  // Stored before ConfinePointerTo, because ApplyCursorLimits takes the physical place as its
  // starting point.
  sprite.phys.x = x;
  sprite.phys.y = y;
  if (screen != sprite.phys.screen) {
    WindowRecord* root = RootOf(screen);
    if (root) ConfinePointerTo(root, true, false);
  }
}

void RecheckConfinement(WindowRecord* window) {
  GrabRecord* grab = CorePointerGrab();
  if (!grab || !grab->confineTo) return;
  // A confining window with no area left cannot hold the pointer, so the grab is ended.
  if (!RegionHasBoxes(&grab->confineTo->borderSize)) {
    InputDevice* pointer = CorePointerDevice();
    pointer->deactivateGrab(pointer);
    return;
  }
  // Only a change to the confining window itself or to one of its ancestors can affect its area.
  if (window == grab->confineTo || IsAncestorWindow(window, grab->confineTo))
    ConfinePointerTo(grab->confineTo, true, false);
}

void StopMotionHint(InputDevice* device, ClientRecord* client) {
  WindowRecord* hint = DeviceMotionHintWindow(device);
  if (!hint) return;
  GrabRecord* grab = device->grab;
  bool stop;
  if (grab) {
    stop = (GrabIsOfClient(grab, client) && (grab->eventMask & kPointerMotionHintMask)) ||
           ((grab->flags & kGrabOwnerEvents) && (ClientEventMaskOnWindow(hint, client) & kPointerMotionHintMask));
  } else {
    // Without a grab, the hint is cleared only if this client selected hints on the hint window.
    stop = (ClientEventMaskOnWindow(hint, client) & kPointerMotionHintMask) != 0;
  }
  if (stop) ClearDeviceMotionHint(device);
}

int HandleQueryPointer(ClientRecord* client) {
  if (client->requestLength != 2) return BadLength;
  XID id = RequestCard32(client, 4);
  WindowRecord* window = LookupClientWindow(id, client);
  if (!window) {
    client->errorValue = id;
    return BadWindow;
  }
  InputDevice* pointer = CorePointerDevice();
  InputDevice* keyboard = CoreKeyboardDevice();
  // Asking for the position is how a client that receives motion hints gets the next one, so the
  // pending hint is dropped here.
  if (pointer && DeviceMotionHintWindow(pointer)) StopMotionHint(pointer, client);
  uint8_t reply[32];
  StartReply(reply, client, 0);
  WindowRecord* root = SpriteRootWindow();
  StoreCard32(reply + 8, root ? root->drawable.id : 0);
  StoreCard16(reply + 16, static_cast<uint16_t>(sprite.hot.x));
  StoreCard16(reply + 18, static_cast<uint16_t>(sprite.hot.y));
  // Buttons and modifiers share one mask; a device that is absent or lacks the state adds 0.
  uint16_t mask = static_cast<uint16_t>((pointer && pointer->button ? pointer->button->state : 0) |
                                        (keyboard && keyboard->key ? keyboard->key->state : 0));
  StoreCard16(reply + 24, mask);
  if (window->drawable.screen == sprite.hot.screen) {
    reply[1] = 1;
    StoreCard16(reply + 20, static_cast<uint16_t>(sprite.hot.x - window->drawable.x));
    StoreCard16(reply + 22, static_cast<uint16_t>(sprite.hot.y - window->drawable.y));
    // Climbs from the window under the pointer to the direct child of the queried window. If the
    // pointer is in the window itself or outside it, there is no such child and the field stays as
    // StartReply left it.
    for (WindowRecord* w = sprite.win; w; w = w->parent) {
      if (w->parent == window) {
        StoreCard32(reply + 12, w->drawable.id);
        break;
      }
    }
  }
  WriteReplyToClient(client, sizeof reply, reply);
  return client->status;
}

namespace {

// Compares coordinates only, so the caller must first have checked that source is on the pointer's
// screen.
bool PointerIsInSourceArea(WindowRecord* source, int srcX, int srcY, int srcWidth, int srcHeight) {
  int px = sprite.phys.x, py = sprite.phys.y;
  int sx = source->drawable.x + srcX, sy = source->drawable.y + srcY;
  if (px < sx || py < sy) return false;
  // A width of 0 sets no right limit here; the clip test below then bounds the area.
  if (srcWidth && sx + srcWidth < px) return false;
  if (srcHeight && sy + srcHeight < py) return false;
  RegionBox box;
  // The border clip leaves out parts covered by other windows, so the pointer must be over a
  // visible part of source.
  return WindowIsRealized(source) && RegionContainsPoint(&source->borderClip, px, py, &box);
}

}  // namespace

int HandleWarpPointer(ClientRecord* client) {
  if (client->requestLength != 6) return BadLength;
  XID sourceId = RequestCard32(client, 4), destinationId = RequestCard32(client, 8);
  int srcX = static_cast<int16_t>(RequestCard16(client, 12)), srcY = static_cast<int16_t>(RequestCard16(client, 14));
  int srcWidth = RequestCard16(client, 16), srcHeight = RequestCard16(client, 18);
  int dstX = static_cast<int16_t>(RequestCard16(client, 20)), dstY = static_cast<int16_t>(RequestCard16(client, 22));
  WindowRecord* destination = nullptr;
  if (destinationId) {
    destination = LookupClientWindow(destinationId, client);
    if (!destination) {
      client->errorValue = destinationId;
      return BadWindow;
    }
  }
  if (sourceId) {
    WindowRecord* source = LookupClientWindow(sourceId, client);
    if (!source) {
      client->errorValue = sourceId;
      return BadWindow;
    }
    // A condition that is not met is no error: the request ends without moving the pointer.
    if (source->drawable.screen != sprite.phys.screen) return client->status;
    if (!PointerIsInSourceArea(source, srcX, srcY, srcWidth, srcHeight)) return client->status;
  }
  ScreenRecord* screen = destination ? destination->drawable.screen : sprite.phys.screen;
  if (!screen) return client->status;
  // Without a destination window the offsets are relative to the present position.
  int x = (destination ? destination->drawable.x : sprite.phys.x) + dstX;
  int y = (destination ? destination->drawable.y : sprite.phys.y) + dstY;
  WindowRecord* root = RootOf(screen);
  int width = root ? root->drawable.width : 1, height = root ? root->drawable.height : 1;
  Clamp(&x, &y, RegionBox{0, 0, width, height});
  if (screen == sprite.phys.screen) {
    // On the same screen a warp obeys the confinement in force, box first and shape second.
    Clamp(&x, &y, sprite.physLimits);
    if (sprite.hotShape) MovePointIntoShape(sprite.hotShape, &x, &y);
    MoveCursor(screen, x, y, true);
  } else if (!sprite.confinedToScreen) {
    // Reached only if the pointer is not confined to its screen; otherwise the warp is dropped
    // without an error.
    SetPointerScreen(screen, x, y);
  }
  return client->status;
}

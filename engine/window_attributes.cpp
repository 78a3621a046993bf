// Window attributes: the ChangeWindowAttributes value list (also CreateWindow's) and the
// GetWindowAttributes reply.
#include <cstring>

#include "client.h"
#include "colormap.h"
#include "cursor.h"
#include "events.h"
#include "resource.h"
#include "server_main.h"
#include "sprite.h"
#include "swap.h"
#include "window_internal.h"

namespace {

// Applies a list of attribute values to a window and builds the reply that reports them.
// ChangeWindowAttributes takes the mask bits from the lowest up and gives each value to
// ApplyAttribute, whose helpers check it and change the window record. An AttributeWalk carries
// the window, the client and notes of what changed. Attributes applied before an error stay
// applied, so the screen hook and the border repaint follow even when an error is returned. Some
// attributes live in the window's optional record, which is made when needed and dropped again at
// the end if it is not.
constexpr uint32_t kInputOnlyAttributes =
    kCWWinGravity | kCWOverrideRedirect | kCWEventMask | kCWDontPropagate | kCWCursor;
constexpr uint32_t kMaxGravity = 10;
constexpr XID kParentRelative = 1;

struct AttributeWalk {
  WindowRecord* window;
  ClientRecord* client;
  // The bits applied without error so far; the screen hook is told of these and not of the whole
  // mask.
  uint32_t changed;
  bool borderChanged;
  bool parentRelativeChanged;
};

int Fail(ClientRecord* client, int error, XID value) {
  client->errorValue = value;
  return error;
}

// Releases an old background pixmap and sets the new state. The background value itself is left to
// the caller, which has to store it straight afterwards.
void SetBackgroundState(WindowRecord* w, uint32_t state) {
  // This has to come before the flags change, since the old state tells whether the field holds a
  // pixmap.
  if (WindowBackgroundState(w) == kBackgroundPixmap) ReleaseWindowPixmap(w->background.pixmap);
  w->flags = (w->flags & ~kWindowBackgroundStateMask) | state;
}

// A pixmap usable as this window's background or border.
int LookupWindowPixmap(AttributeWalk& walk, XID id, PixmapRecord** out) {
  auto* pixmap = static_cast<PixmapRecord*>(LookupResourceByType(id, kResourcePixmap));
  if (!pixmap) return Fail(walk.client, BadPixmap, id);
  WindowRecord* w = walk.window;
  // The error value is not set here, unlike for an id that names no pixmap.
  if (pixmap->drawable.depth != w->drawable.depth || pixmap->drawable.screen != w->drawable.screen)
    return BadMatch;
  *out = pixmap;
  return Success;
}

int SetBackgroundPixmap(AttributeWalk& walk, XID value) {
  WindowRecord* w = walk.window;
  if (value == 0) {
    SetBackgroundState(w, kBackgroundNone);
    // A root window has nothing behind it to show, so it gets a tile instead of no background.
    if (!w->parent) CreateRootTile(w);
  } else if (value == kParentRelative) {
    // The parent's background can be used only at the same depth, and a root has no parent.
    if (!w->parent || w->parent->drawable.depth != w->drawable.depth) return BadMatch;
    SetBackgroundState(w, kBackgroundParentRelative);
    walk.parentRelativeChanged = true;
  } else {
    PixmapRecord* pixmap = nullptr;
    if (int error = LookupWindowPixmap(walk, value, &pixmap)) return error;
    // The new reference is taken before the old one is released; otherwise setting the same pixmap
    // again could free it in between.
    ++pixmap->references;
    SetBackgroundState(w, kBackgroundPixmap);
    w->background.pixmap = pixmap;
  }
  return Success;
}

void ReleaseBorderPixmap(WindowRecord* w) {
  if (!(w->flags & kWindowBorderIsPixel)) ReleaseWindowPixmap(w->border.pixmap);
}

int SetBorderPixmap(AttributeWalk& walk, XID value) {
  WindowRecord* w = walk.window;
  if (value == 0) {
    WindowRecord* parent = w->parent;
    // Zero copies the parent's border, which needs a parent of the same depth.
    if (!parent || parent->drawable.depth != w->drawable.depth) return BadMatch;
    // The parent holds its own reference to a border pixmap, so releasing the window's first
    // cannot free the one copied next.
    ReleaseBorderPixmap(w);
    w->border = parent->border;
    w->flags = (w->flags & ~kWindowBorderIsPixel) | (parent->flags & kWindowBorderIsPixel);
    // The copied pixmap now has one more window using it, and that window will release it in its
    // turn.
    if (!(w->flags & kWindowBorderIsPixel) && w->border.pixmap) ++w->border.pixmap->references;
  } else {
    PixmapRecord* pixmap = nullptr;
    if (int error = LookupWindowPixmap(walk, value, &pixmap)) return error;
    ++pixmap->references;
    ReleaseBorderPixmap(w);
    w->border.pixmap = pixmap;
    w->flags &= ~kWindowBorderIsPixel;
  }
  walk.borderChanged = true;
  return Success;
}

// Checks value against limit and stores it in the bits of flags that mask covers. The mask has to
// cover limit shifted by shift, or a value would spill into other flags.
int SetField(AttributeWalk& walk, uint32_t value, uint32_t limit, uint32_t mask, int shift) {
  if (value > limit) return Fail(walk.client, BadValue, value);
  walk.window->flags = (walk.window->flags & ~mask) | (value << shift);
  return Success;
}

// A missing optional record stands for the default value, so setting the default on a window
// without one makes no record.
int SetOptionalWord(AttributeWalk& walk, uint32_t value, uint32_t defaultValue, uint32_t WindowOptional::*field) {
  WindowRecord* w = walk.window;
  if (!w->optional) {
    if (value == defaultValue) return Success;
    if (!EnsureWindowOptional(w)) return BadAlloc;
  }
  w->optional->*field = value;
  return Success;
}

int SetSaveUnder(AttributeWalk& walk, uint32_t value) {
  if (value > 1) return Fail(walk.client, BadValue, value);
  WindowRecord* w = walk.window;
  bool was = (w->flags & kWindowSaveUnder) != 0;
  if (value) w->flags |= kWindowSaveUnder; else w->flags &= ~kWindowSaveUnder;
  // The count moves only on a real change of a viewable window, so setting the same value twice
  // does not count it twice.
  if (was != (value != 0) && WindowIsViewable(w) && ScreenSavesUnders(w->drawable.screen)) {
    SaveUnderCount += value ? 1 : -1;
    ++SaveUnderChanges;
    // Starts at the parent, so the siblings are recomputed too; a root has only itself.
    RecomputeSaveUnders(w->parent ? w->parent : w);
  }
  return Success;
}

// A colormap serves a window of its own visual on its own screen.
bool ColormapFitsWindow(const ColormapRecord* colormap, WindowRecord* w) {
  return colormap->screen == w->drawable.screen && colormap->visual && colormap->visual->vid == WindowVisual(w);
}

bool ColormapIsInstalled(ScreenRecord* screen, XID colormap) {
  if (!screen->ListInstalledColormaps || colormap == 0) return false;
  XID installed[256];
  // The hook is given no buffer size, so a screen that may install more than 256 colormaps is not
  // asked, and the answer is no.
  if (screen->maxInstalledCmaps > 256) return false;
  int n = screen->ListInstalledColormaps(screen, installed);
  for (int i = 0; i < n; ++i)
    if (installed[i] == colormap) return true;
  return false;
}

void SendColormapNotify(WindowRecord* w, XID colormap) {
  WireEvent event = {};
  event.bytes[0] = kColormapNotify;
  StoreCard32(event.bytes + 4, w->drawable.id);
  StoreCard32(event.bytes + 8, colormap);
  // Byte 12 says that the window's colormap attribute changed, as against an existing colormap
  // being installed or uninstalled; byte 13 says whether it is installed now.
  event.bytes[12] = 1;
  event.bytes[13] = ColormapIsInstalled(w->drawable.screen, colormap) ? 1 : 0;
  DeliverWindowEvents(w, &event, 1, nullptr);
}

int SetColormap(AttributeWalk& walk, XID value) {
  WindowRecord* w = walk.window;
  XID colormap;
  if (value == 0) {
    // The parent's colormap fits only if both windows have the same visual.
    if (!w->parent || WindowVisual(w) != WindowVisual(w->parent)) return BadMatch;
    colormap = WindowColormap(w->parent);
  } else {
    auto* record = static_cast<ColormapRecord*>(LookupResourceByType(value, kResourceColormap));
    if (!record) return Fail(walk.client, BadColor, value);
    if (!ColormapFitsWindow(record, w)) return BadMatch;
    colormap = value;
  }
  // Setting the same colormap again sends no event.
  if (colormap == WindowColormap(w)) return Success;
  if (!EnsureWindowOptional(w)) return BadAlloc;
  w->optional->colormap = colormap;
  // A child that holds this same colormap for itself may no longer need its own record, now that
  // its parent has it.
  for (WindowRecord* child = w->firstChild; child; child = child->nextSib)
    if (child->optional && child->optional->colormap == colormap) DropWindowOptionalIfUnneeded(child);
  SendColormapNotify(w, colormap);
  return Success;
}

int SetCursor(AttributeWalk& walk, XID value) {
  WindowRecord* w = walk.window;
  CursorRecord* cursor = nullptr;
  if (value == 0) {
    // A root without a cursor of its own falls back to RootCursor; another window is marked as
    // having none.
    if (!w->parent) cursor = RootCursor;
  } else {
    cursor = static_cast<CursorRecord*>(LookupResourceByType(value, kResourceCursor));
    if (!cursor) return Fail(walk.client, BadCursor, value);
  }
  if (cursor) {
    // Done before the reference is taken, so a failure leaves no reference behind.
    if (!EnsureWindowOptional(w)) return BadAlloc;
    ++cursor->references;
  }
  CursorRecord* old = w->optional ? w->optional->cursor : nullptr;
  if (w->optional) w->optional->cursor = cursor;
  if (cursor) w->flags &= ~kWindowCursorIsNone; else w->flags |= kWindowCursorIsNone;
  // The old cursor goes last: if it is the same as the new one, the reference taken above keeps
  // it.
  if (old) ReleaseCursor(old, 0);
  if (WindowIsRealized(w)) WindowCursorChanged(w);
  return Success;
}

int ApplyAttribute(AttributeWalk& walk, uint32_t bit, uint32_t value) {
  WindowRecord* w = walk.window;
  switch (bit) {
    case kCWBackPixmap: return SetBackgroundPixmap(walk, value);
    case kCWBackPixel:
      SetBackgroundState(w, kBackgroundPixel);
      w->background.pixel = value;
      return Success;
    case kCWBorderPixmap: return SetBorderPixmap(walk, value);
    case kCWBorderPixel:
      ReleaseBorderPixmap(w);
      w->flags |= kWindowBorderIsPixel;
      w->border.pixel = value;
      walk.borderChanged = true;
      return Success;
    case kCWBitGravity: return SetField(walk, value, kMaxGravity, kWindowBitGravityMask, kWindowBitGravityShift);
    case kCWWinGravity: return SetField(walk, value, kMaxGravity, kWindowGravityMask, kWindowGravityShift);
    case kCWBackingStore: return SetField(walk, value, 2, kWindowBackingStoreMask, kWindowBackingStoreShift);
    case kCWBackingPlanes: return SetOptionalWord(walk, value, 0xFFFFFFFFu, &WindowOptional::backingBitPlanes);
    case kCWBackingPixel: return SetOptionalWord(walk, value, 0, &WindowOptional::backingPixel);
    case kCWOverrideRedirect: return SetField(walk, value, 1, kWindowOverrideRedirect, 16);
    case kCWSaveUnder: return SetSaveUnder(walk, value);
    case kCWEventMask: return SelectWindowEvents(w, walk.client, value);
    case kCWDontPropagate: {
      // The call needs somewhere to store this, but the result is not used here.
      int touched = 0;
      return SetDoNotPropagateMask(w, walk.client, value, &touched);
    }
    case kCWColormap: return SetColormap(walk, value);
    case kCWCursor: return SetCursor(walk, value);
    default: return BadValue;
  }
}

// A shaped window counts as bordered even at width 0, because a clip shape can leave part of the
// bounding shape outside the window's inside.
bool HasBorder(WindowRecord* w) {
  return w->borderWidth != 0 || (w->optional && w->optional->boundingShape);
}

// Only the border's visible part is painted: the back end fills the region it is given as it stands, and the
// whole border would paint over the windows stacked above it (a frame's border drawn across the window moved
// over it, when a window manager changes the border on a focus change).
void RepaintBorder(WindowRecord* w) {
  ScreenRecord* screen = w->drawable.screen;
  if (!screen->PaintBorder) return;
  BoxRegion border;
  InitRegion(&border, nullptr, 1);
  if (SubtractRegions(&border, &w->borderClip, &w->winSize) && RegionHasBoxes(&border))
    screen->PaintBorder(w, &border, 1);
  UninitRegion(&border);
}

}  // namespace

// values holds one word for each bit set in mask, from the lowest bit up; the caller has to supply
// that many.
int ChangeWindowAttributes(WindowRecord* window, uint32_t mask, const uint32_t* values, ClientRecord* client) {
  if (window->drawable.drawableClass == kInputOnly && (mask & ~kInputOnlyAttributes)) return BadMatch;
  AttributeWalk walk = {window, client, 0, false, false};
  int result = Success;
  for (uint32_t rest = mask; rest; rest &= rest - 1) {
    // Picks the lowest bit set: 0x28 gives 0x08, and the loop step then leaves 0x20.
    uint32_t bit = rest & (~rest + 1);
    // Unknown bits lie above the known ones, so the valid attributes have been applied by the time
    // one is met.
    if (bit > kCWCursor) {
      result = Fail(client, BadValue, mask);
      break;
    }
    uint32_t value;
    std::memcpy(&value, values++, sizeof value);
    result = ApplyAttribute(walk, bit, value);
    if (result != Success) break;
    walk.changed |= bit;
  }
  // Runs after an error too, as a failed attribute may have followed one that made or emptied the
  // record.
  DropWindowOptionalIfUnneeded(window);
  ScreenRecord* screen = window->drawable.screen;
  if (walk.changed && screen->ChangeWindowAttributes) screen->ChangeWindowAttributes(window, walk.changed);
  if ((walk.borderChanged || walk.parentRelativeChanged) && WindowIsViewable(window) && HasBorder(window))
    RepaintBorder(window);
  return result;
}

void ReplyWindowAttributes(WindowRecord* window, ClientRecord* client) {
  // The standard 32 bytes and 3 extra words, the count given to StartReply: 32 + 3 * 4 = 44.
  uint8_t reply[44];
  StartReply(reply, client, 3);
  // Bytes 42 and 43 are filled by no field, so they are cleared here rather than sent as whatever
  // the stack held.
  std::memset(reply + 32, 0, 12);
  reply[1] = static_cast<uint8_t>((window->flags & kWindowBackingStoreMask) >> kWindowBackingStoreShift);
  bool inputOnly = window->drawable.drawableClass == kInputOnly;
  StoreCard32(reply + 8, WindowVisual(window));
  StoreCard16(reply + 12, window->drawable.drawableClass);
  reply[14] = static_cast<uint8_t>(BitGravityOf(window));
  reply[15] = static_cast<uint8_t>(WindowGravityOf(window));
  // The values for a missing optional record have to stay the same as the defaults ApplyAttribute
  // gives SetOptionalWord.
  StoreCard32(reply + 16, window->optional ? window->optional->backingBitPlanes : 0xFFFFFFFFu);
  StoreCard32(reply + 20, window->optional ? window->optional->backingPixel : 0);
  reply[24] = (window->flags & kWindowSaveUnder) ? 1 : 0;
  // An input-only window reports colormap 0, which ColormapIsInstalled answers with false.
  XID colormap = inputOnly ? 0 : WindowColormap(window);
  reply[25] = ColormapIsInstalled(window->drawable.screen, colormap) ? 1 : 0;
  // Map state: 0 is unmapped, 1 is mapped but not realized, 2 is realized.
  reply[26] = !WindowIsMapped(window) ? 0 : WindowIsRealized(window) ? 2 : 1;
  reply[27] = WindowIsOverrideRedirect(window) ? 1 : 0;
  StoreCard32(reply + 28, colormap);
  uint32_t others = window->optional ? window->optional->otherEventMasks : 0;
  // What this client and the others selected together; the next field is this client's part alone.
  StoreCard32(reply + 32, window->eventMask | others);
  StoreCard32(reply + 36, ClientEventMaskOnWindow(window, client));
  // Without an optional record the mask is found through a small index in flags, into a table
  // shared by windows.
  uint32_t index = (window->flags & kWindowDontPropagateMask) >> kWindowDontPropagateShift;
  uint32_t dontPropagate = window->optional ? window->optional->dontPropagateMask : NoPropagateMaskTable[index].mask;
  StoreCard16(reply + 40, dontPropagate);
  WriteReplyToClient(client, sizeof reply, reply);
}

// The built-in window manager: it holds SubstructureRedirect on the root as the server's own client, gives
// each top-level X window a Windows frame and keeps X geometry, stacking, mapping and WM_STATE in step
// with the frames in both directions.
#include "managed_windows.h"

#include <cstring>

#include "client.h"
#include "clipboard_bridge.h"
#include "dc_record.h"
#include "deferred_calls.h"
#include "desktop_settings.h"
#include "events.h"
#include "heap.h"
#include "host_window_ops.h"
#include "input.h"
#include "input_device.h"
#include "log.h"
#include "pending_services.h"
#include "properties.h"
#include "protocol_bytes.h"
#include "resource.h"
#include "screen.h"
#include "server_main.h"
#include "window.h"
#include "window_manager.h"
#include "window_manager_hooks.h"
#include "window_paint.h"
#include "window_procedures.h"
#include "window_utilities.h"

// Nonzero while the display DC and its record exist. StopWindowManager also reads it to decide
// whether to leave multiple window mode.
int DisplayStarted = 0;
Atom WindowManagerAtoms[kWindowManagerAtomCount];

namespace {

// The order must match the kAtom constants: qwmInitialize stores the atom of name i in slot i, and
// the rest of the code reads the slots by constant.
const char* const kAtomNames[kWindowManagerAtomCount] = {
    "INCR", "TARGETS", "WIN_CLIPBOARD", "CLIPBOARD", "WM_STATE", "WM_CHANGE_STATE", "WM_PROTOCOLS",
    "WM_SAVE_YOURSELF", "WM_TAKE_FOCUS", "WM_DELETE_WINDOW", "_MOTIF_WM_HINTS", "_MOTIF_WM_INFO", "_MOTIF_WM_MENU",
    "_MOTIF_WM_MESSAGES", "WM_COLORMAP_WINDOWS", "MULTIPLE", "TIMESTAMP", "LENGTH", "_SUN_SELN_YIELD",
    "_SUN_DRAGDROP_INTEREST"};

// The managed windows form a doubly linked list in order of creation. It also holds the records of
// icon windows, which borrow the frame of their owner.
ManagedWindow* firstRecord = nullptr;
ManagedWindow* lastRecord = nullptr;
// The last record that qwmFindManagedWindow found by walking the list. FreeManagedWindow must
// clear it, or the next lookup would read freed memory.
ManagedWindow* cachedRecord = nullptr;
// Above zero while ForEachManagedWindow runs. WmMapWindow then leaves the transients of the mapped
// window alone.
int walkNesting = 0;

// The event queue: events for the server's client wait here for the WM_USER message.
WireEvent* queuedEvents = nullptr;
// The change from zero to nonzero posts the WM_USER message, so the count must return to zero
// whenever the queue is taken or dropped.
int queuedCount = 0;
// Above zero while events are being handled. WmEvents then handles new events on the spot instead
// of queueing them.
int processingDepth = 0;

// Re-entrancy guards.
int paintGuard = 0;  // mapping, configuring or already painting a frame first
int moveFlag = 0;    // the window manager moves a frame: the WM_MOVE that follows is not fed back
// Up while the window manager itself unmaps a window. qwmUnmapWindow then keeps WM_STATE as it is
// instead of taking the unmap for a withdrawal by the client.
int iconifyGuard = 0;
// Up while WmRestackFrame restacks a frame, so that a nested call returns at once.
int restackFlag = 0;
// Up while qwmSyncStacking copies the order of the frames to the X windows. It stops
// WmRestackFrame from sending that order back to the frames.
int stackWalk = 0;
// Up while ShowManaged brings up a window. WmRestackFrame then restacks without activating the
// frame.
int managing = 0;

// Cascaded placements since the window manager started. At zero the window keeps the position it
// asked for.
int placementCount = 0;
// Client area origin of the frame last created for a window without override-redirect, whether or
// not it was cascaded.
int lastPlacementX = 0, lastPlacementY = 0;

DcRecord* displayDcRecord = nullptr;
HDC displayDc = nullptr;

// While the window manager moves a top-level window its frame carries the pixels along: nothing is copied.
void (*savedCopyWindow)(WindowRecord*, int, int, BoxRegion*) = nullptr;
// Also answers the windowMoveInProgress hook through WindowMoveByWindowManager.
int copyWrapNesting = 0;

WindowRecord* RootOfScreen() { return RootWindowTable ? RootWindowTable[0] : nullptr; }

WindowRecord* LookupWindow(XID id) { return static_cast<WindowRecord*>(LookupResourceByType(id, kResourceWindow)); }

ClientRecord* ClientOfWindow(XID id) {
  int slot = ClientSlotOfId(id);
  return slot < ClientTableEnd ? ClientTable[slot] : nullptr;
}

// Windows below the top level still go to the saved routine, because no frame carries their
// pixels.
void FrameCopiesContents(WindowRecord* window, int oldX, int oldY, BoxRegion* region) {
  if (!IsTopLevelWindow(window) && savedCopyWindow) savedCopyWindow(window, oldX, oldY, region);
}

// Replaces the screen's CopyWindow for the life of the object. Only the outermost wrap saves and
// restores the pointer: a nested one would save FrameCopiesContents as the original, and that
// function would then call itself without end.
struct CopyWrap {
  ScreenRecord* screen;
  CopyWrap() : screen(RootOfScreen() ? RootOfScreen()->drawable.screen : nullptr) {
    if (!screen) return;
    if (copyWrapNesting++ == 0) {
      savedCopyWindow = screen->CopyWindow;
      screen->CopyWindow = FrameCopiesContents;
    }
  }
  ~CopyWrap() {
    if (screen && --copyWrapNesting == 0) screen->CopyWindow = savedCopyWindow;
  }
};

// Configures as the server's own client, so the request is carried out instead of being redirected
// back to this window manager. The guard keeps WmPaintBeforeExposure from painting the frame in
// the middle of the change.
int ConfigureAsServer(WindowRecord* window, uint32_t mask, const uint32_t* values) {
  ++paintGuard;
  int result = ConfigureWindow(window, mask, values, ServerClient);
  --paintGuard;
  return result;
}

// The new serial number marks the drawable as changed, so that graphics contexts validated for the
// old host are validated again before they draw.
int SetSubtreeHost(WindowRecord* window, void* data) {
  sysSetWindowHost(window, static_cast<HostWindow*>(data));
  window->drawable.serialNumber = NewDrawableSerial();
  return kVisitDescend;
}

void HostSubtree(WindowRecord* window, HostWindow* host) { VisitWindowSubtree(window, SetSubtreeHost, host); }

// Reads the property itself, not record->wmState, because a client can rewrite or delete the
// property. A missing or empty one gives kNoWmState.
int32_t StoredWmState(WindowRecord* window) {
  uint32_t count = 0;
  const uint32_t* words = PropertyWords(window, WindowManagerAtoms[kAtomWmState], &count);
  return words && count >= 1 ? static_cast<int32_t>(words[0]) : kNoWmState;
}

// WM_HINTS starts with its flags, followed by the input field and the initial state, hence words 0
// and 2. Without the state flag word 2 has no meaning, and the window starts in the normal state.
int32_t InitialState(const ManagedWindow* record) {
  constexpr uint32_t kStateHint = 2;
  return record->hasWmHints && (record->wmHints[0] & kStateHint) && record->wmHints[2] == kIconicState ? kIconicState
                                                                                                         : kNormalState;
}

// When this holds, the frame draws the border, so callers set the X border to zero and
// WmConfigureManaged refuses to bring it back.
bool DecorationsTakeBorder(const ManagedWindow* record) {
  return (record->decorations & (kDecorBorder | kDecorResizeH)) != 0;
}

void ZeroBorder(WindowRecord* window) {
  if (window->borderWidth == 0) return;
  uint32_t zero = 0;
  ConfigureAsServer(window, kConfigBorderWidth, &zero);
}

// WS_CAPTION consists of two bits, one of which is WS_BORDER. A plain nonzero test would also
// accept a frame that has just a border.
bool FrameHasCaption(const ManagedWindow* record) { return (record->frameStyle & WS_CAPTION) == WS_CAPTION; }

void SetFrameText(ManagedWindow* record, int32_t state) {
  if (!record->frame || !FrameHasCaption(record)) return;
  const char* text = state == kIconicState && record->iconTitle ? record->iconTitle : record->title;
  SetHostWindowTitle(record->frame, text ? text : "*****");
}

// The cascade of Auto Placement: one caption height plus one border width down and to the right of the last.
void CascadePosition(const ManagedWindow* record, int width, int height, int* x, int* y) {
  // The first window leaves x and y untouched. The frame it gets becomes the starting point for
  // the next one.
  if (placementCount++ == 0) return;
  int fx = lastPlacementX, fy = lastPlacementY, fw = width, fh = height;
  // Measures the frame by growing a client area placed at the last origin. With 4 pixel borders, a
  // 20 pixel caption, origin 100,100 and client size 300x200, the frame is 96,76 with size
  // 308x228. Then x = 100 + 4 + 28 - 8 = 124 and y = 100 + 24 = 124.
  FrameRectFromClient(record->frameStyle, 0, 0, &fx, &fy, &fw, &fh, false);
  *x = lastPlacementX + (lastPlacementX - fx) + (fh - height) - (fw - width);
  *y = lastPlacementY + (lastPlacementY - fy);
  // A window that would reach the right or bottom screen edge starts again at 0, each axis on its
  // own.
  if (*x + width >= GetSystemMetrics(SM_CXSCREEN)) *x = 0;
  if (*y + height >= GetSystemMetrics(SM_CYSCREEN)) *y = 0;
}

bool CreateFrameForWindow(WindowRecord* window, ManagedWindow* record, HostWindow* ownerFrame) {
  int bw = window->borderWidth;
  HostWindow* frame = nullptr;
  // An override-redirect window chooses its own place: its frame covers the window and its border
  // exactly, with no size hints, cascade or clamping to the screen.
  if (record->flags & kManagedOverrideRedirect) {
    frame = CreateFrameWindow(ownerFrame, window->drawable.x - bw, window->drawable.y - bw,
                              window->drawable.width + 2 * bw, window->drawable.height + 2 * bw, record->frameStyle);
  } else {
    int width = window->drawable.width, height = window->drawable.height;
    ApplySizeHints(&record->sizeHints, &width, &height);
    int x = record->sizeHints.x, y = record->sizeHints.y;
    constexpr int32_t kUSPosition = 1;
    // The cascade is for windows with no owner frame whose user gave no position. All others start
    // from the position in the size hints.
    if (!ownerFrame && record->inputMode != 2 && !(record->sizeHints.flags & kUSPosition) &&
        (DesktopSettings.windowManagementOptions & kWmAutoPlacement))
      CascadePosition(record, width, height, &x, &y);
    int fx = x, fy = y, fw = width, fh = height;
    FrameRectFromClient(record->frameStyle, 0, 0, &fx, &fy, &fw, &fh, false);
    int displayWidth = GetSystemMetrics(SM_CXSCREEN), displayHeight = GetSystemMetrics(SM_CYSCREEN);
    // The right and bottom edges are corrected first and the left and top edges last, so the
    // latter win. A 1200 pixel frame on a 1024 pixel display goes to -176 and then to 0, which
    // keeps its upper left corner on the screen.
    if (fx + fw > displayWidth) fx = displayWidth - fw;
    if (fy + fh > displayHeight) fy = displayHeight - fh;
    if (fx < 0) fx = 0;
    if (fy < 0) fy = 0;
    frame = CreateFrameWindow(ownerFrame, fx - bw, fy - bw, fw + 2 * bw, fh + 2 * bw, record->frameStyle);
    if (frame) {
      // The frame's real client area, which the X window fills (its border included).
      lastPlacementX = frame->originX;
      lastPlacementY = frame->originY;
      // The client area includes the X border, but X sizes do not. The size is kept at 1 or more
      // because X has no windows of zero width or height.
      int w = frame->clientWidth - 2 * bw, h = frame->clientHeight - 2 * bw;
      uint32_t values[4] = {static_cast<uint32_t>(frame->originX), static_cast<uint32_t>(frame->originY),
                            static_cast<uint32_t>(w > 0 ? w : 1), static_cast<uint32_t>(h > 0 ? h : 1)};
      // The window is being fitted to its new frame. Without the flag WmMoveFrame could answer
      // this change by moving the frame again.
      ++moveFlag;
      ConfigureAsServer(window, kConfigX | kConfigY | kConfigWidth | kConfigHeight, values);
      --moveFlag;
    }
  }
  // Both callers react to false by freeing the record and mapping the window without a frame, so
  // nothing may be stored in the record before this point that needs undoing.
  if (!frame) {
    WriteLog("qwm: cannot create MS window\n");
    return false;
  }
  record->frame = frame;
  frame->xWindow = window;
  frame->virtualWidth = frame->clientWidth;
  frame->virtualHeight = frame->clientHeight;
  if (!(record->flags & kManagedOverrideRedirect)) {
    SetupFrameMenu(record, frame);
    qwmReadMotifMenu(record, window, true, GetSystemMenu(frame->window, FALSE));
    qwmEnterModal(record);
  }
  qwmReadWmHints(record, window, true);
  HostSubtree(window, frame);
  return true;
}

// Detaches the record from its frame and can be called when there is none. An icon record only
// borrows the frame, so it just drops its pointer. For an owner, the records sharing the frame
// lose theirs too, because they would otherwise point at a frame that is going away.
void ReleaseFrame(ManagedWindow* record, WindowRecord* window) {
  if (!record->frame) return;
  HostWindow* frame = record->frame;
  record->frame = nullptr;
  if (record->iconRecord) return;
  for (ManagedWindow* r = firstRecord; r; r = r->next)
    if (r != record && r->frame == frame) r->frame = nullptr;  // its icon window's record
  if (window) {
    // The whole subtree moves to the parent's host, or to the root's if the parent has none,
    // before the frame is given up. Otherwise its windows would keep the old host.
    HostWindow* parentHost = window->parent ? sysWindowHost(window->parent) : RootHostWindow;
    HostSubtree(window, parentHost ? parentHost : RootHostWindow);
  }
  DetachOwnedWindows(frame);
}

// Gives null for a window that is not transient, for one whose owner is not managed and for an
// owner without a frame. The new frame then has no owner.
HostWindow* OwnerFrameOf(const ManagedWindow* record) {
  if (!(record->flags & kManagedTransient)) return nullptr;
  ManagedWindow* owner = qwmFindManagedWindow(record->transientFor);
  return owner ? owner->frame : nullptr;
}

// Lends the frame of an iconified window to its icon window. From here until HideIconWindow two
// records name the same frame, which is why ManagedWindowOfFrame has to choose between them.
void ShowIconWindow(ManagedWindow* record) {
  ManagedWindow* icon = qwmFindManagedWindow(record->iconWindow);
  WindowRecord* iconWindow = LookupWindow(record->iconWindow);
  if (!icon || !iconWindow || !record->frame) return;
  icon->frame = record->frame;
  record->iconFrame = record->frame;
  HostSubtree(iconWindow, record->frame);
  LayoutHostWindow(record->frame, true);
  ++paintGuard;
  MapSingleWindow(iconWindow, ServerClient);
  --paintGuard;
  icon->flags |= kManagedMapped;
}

// iconFrame is cleared before the checks, so that FrameShowsIconWindow turns false even when the
// icon window no longer exists.
void HideIconWindow(ManagedWindow* record) {
  ManagedWindow* icon = qwmFindManagedWindow(record->iconWindow);
  WindowRecord* iconWindow = LookupWindow(record->iconWindow);
  record->iconFrame = nullptr;
  if (!icon || !iconWindow) return;
  ++iconifyGuard;
  UnmapSingleWindow(iconWindow, false);
  --iconifyGuard;
  icon->flags &= ~kManagedMapped;
}

// The common end of the mapping paths: maps the X window, writes WM_STATE, and places, stacks and
// shows the frame. The argument existed is false for a frame that was just created, which already
// has its place.
void ShowManaged(ManagedWindow* record, WindowRecord* window, int32_t state, bool existed) {
  bool wasIconic = record->wmState == kIconicState;
  bool overrideRedirect = (record->flags & kManagedOverrideRedirect) != 0;
  // A transient does not appear while its owner is iconic or withdrawn. It is just marked iconic,
  // with nothing mapped or shown.
  if (record->flags & kManagedTransient) {
    ManagedWindow* owner = qwmFindManagedWindow(record->transientFor);
    if (owner && owner->wmState != kNoWmState && owner->wmState != kNormalState) {
      qwmSetWmState(record, kIconicState);
      return;
    }
  }
  // The three guards keep the steps below from painting too early, from moving the frame in answer
  // to X changes, and from activating it while it is restacked.
  ++paintGuard;
  ++moveFlag;
  ++managing;
  if (!overrideRedirect) {
    uint32_t above = kStackAbove;
    ConfigureWindow(window, kConfigStackMode, &above, ServerClient);
  }
  // An iconic start leaves the X window unmapped, and the frame is shown minimized further down.
  if (state != kIconicState) {
    MapSingleWindow(window, ServerClient);
    record->flags |= kManagedMapped;
  }
  SetFrameText(record, state);
  qwmSetWmState(record, state);
  // Must come down before qwmMoveFrame, which does nothing while it is up. A frame that was iconic
  // is not moved here but after ShowHostWindow has restored it.
  --moveFlag;
  if (existed && !wasIconic) qwmMoveFrame(window);
  qwmRestackFrame(window);
  // An InputOnly window has nothing to display, so its frame stays hidden although the window is
  // mapped.
  if (window->drawable.drawableClass != kInputOnly && record->frame) {
    ShowHostWindow(record->frame, state == kIconicState ? SW_SHOWMINNOACTIVE : SW_SHOWNOACTIVATE);
    if ((DesktopSettings.windowManagementOptions & kWmFocusWhenMapped) && state == kNormalState && !overrideRedirect)
      SetFocus(record->frame->window);
  }
  if (existed && wasIconic) qwmMoveFrame(window);
  --managing;
  --paintGuard;
  if (state == kIconicState && record->iconWindow) ShowIconWindow(record);
  qwmSyncStacking();
}

// Only sets a flag. ReevaluateAndShow acts on it later and creates the transient's frame again,
// this time owned by the new frame of the owner.
void MarkTransientsForRebuild(XID owner) {
  for (ManagedWindow* r = firstRecord; r; r = r->next)
    if (r->transientFor == owner) r->flags |= kManagedRebuildFrame;
}

void ReadOwnProperties(ManagedWindow* record, WindowRecord* window) {
  qwmReadTransientFor(record, window, true);
  qwmReadMotifHints(record, window);
  if (!(record->flags & kManagedOverrideRedirect)) qwmReadMotifMenu(record, window, true, nullptr);
}

// Reads the hints again and compares them with the values saved on entry. If decorations,
// functions, menu, transience or override-redirect differ, or if the frame is missing or marked,
// the frame is built anew. Otherwise the existing one is shown again.
void ReevaluateAndShow(ManagedWindow* record, WindowRecord* window) {
  uint32_t decorations = record->decorations, functions = record->functions, menuFunctions = record->menuFunctions;
  uint32_t transient = record->flags & kManagedTransient;
  bool overrideRedirect = WindowIsOverrideRedirect(window);
  bool changed = overrideRedirect != ((record->flags & kManagedOverrideRedirect) != 0);
  if (overrideRedirect) record->flags |= kManagedOverrideRedirect; else record->flags &= ~kManagedOverrideRedirect;
  ReadOwnProperties(record, window);
  changed = changed || decorations != record->decorations || functions != record->functions ||
            menuFunctions != record->menuFunctions || transient != (record->flags & kManagedTransient);
  int32_t state = kNormalState;
  if ((record->flags & kManagedRebuildFrame) || changed || !record->frame) {
    if (DecorationsTakeBorder(record)) ZeroBorder(window);
    if (record->frame) {
      // Modality ends while the record still has its frame, since ReleaseFrame clears that
      // pointer.
      qwmLeaveModal(record);
      ReleaseFrame(record, window);
    }
    record->frameStyle = FrameStyleOf(record);
    qwmReadSizeHints(record, window, true);
    // The record is gone after a failure, so the window is mapped plainly and the function must
    // return without touching the record.
    if (!CreateFrameForWindow(window, record, OwnerFrameOf(record))) {
      FreeManagedWindow(record);
      ++paintGuard;
      MapSingleWindow(window, ServerClient);
      --paintGuard;
      return;
    }
    if (!overrideRedirect) state = InitialState(record);
    record->flags &= ~kManagedRebuildFrame;
    MarkTransientsForRebuild(record->window);
    // qwmSetWmState skips a state equal to the recorded one. Forgetting it here makes sure that
    // the property is written again.
    record->wmState = kNoWmState;
    ShowManaged(record, window, state, false);
    return;
  }
  qwmReadSizeHints(record, window, false);
  if (!overrideRedirect) {
    qwmEnterModal(record);
    qwmReadWmHints(record, window, true);
    state = InitialState(record);
  }
  ShowManaged(record, window, state, true);
}

// Takes over a window seen for the first time. If the record or the frame cannot be created, the
// window is still mapped, without a frame, so that the client's request is not lost.
void ManageNewWindow(WindowRecord* window) {
  ManagedWindow* record = CreateManagedWindow(window->drawable.id);
  auto mapPlain = [&] {
    ++paintGuard;
    MapSingleWindow(window, ServerClient);
    --paintGuard;
  };
  if (!record) {
    mapPlain();
    return;
  }
  bool overrideRedirect = WindowIsOverrideRedirect(window);
  if (overrideRedirect) record->flags |= kManagedOverrideRedirect;
  ReadOwnProperties(record, window);
  if (DecorationsTakeBorder(record)) ZeroBorder(window);
  // Selecting events replaces the client's former mask, so the events already selected are added
  // in. These notifications drive ProcessEvent for the window.
  if (SelectWindowEvents(window, ServerClient,
                         ClientEventMaskOnWindow(window, ServerClient) | kStructureNotifyMask | kPropertyChangeMask |
                             kColormapChangeMask) != Success)
    WriteLog("qwm: cannot select input mask\n");
  if (!overrideRedirect) {
    qwmReadProtocols(record, window);
    qwmReadWmIconName(record, window);
    qwmReadWmName(record, window);
  }
  // The style depends on the hints read above, and CreateFrameForWindow needs both the style and
  // the size hints, so this order must stay.
  record->frameStyle = FrameStyleOf(record);
  qwmReadSizeHints(record, window, true);
  if (!CreateFrameForWindow(window, record, OwnerFrameOf(record))) {
    FreeManagedWindow(record);
    mapPlain();
    return;
  }
  int32_t state = kNormalState;
  if (!overrideRedirect) {
    state = InitialState(record);
    qwmWmColormapWindows(record, window);
  }
  qwmReadDragDropInterest(record, window);
  ShowManaged(record, window, state, false);
}

// The argument is a slot number, not a client pointer, and it is looked up when the timer fires. A
// client that has left by then gives null or is marked as gone. Slot 0 belongs to the server
// itself and is refused.
void KillClientCallback(void* argument) {
  int slot = static_cast<int>(reinterpret_cast<intptr_t>(argument));
  ClientRecord* client = slot > 0 && slot < ClientTableEnd ? ClientTable[slot] : nullptr;
  if (client && !client->gone) DisconnectClient(client);
}

void SyncStackingCallback(void*) { qwmSyncStacking(); }

// A frame is hidden a moment after its window was unmapped: when the window is being destroyed, the frame
// goes without being hidden first (hiding a frame can wait for the display's window manager).
void HideUnmappedFrame(void* argument) {
  // The handle is resolved again and the state is tested again, because the window may have been
  // mapped, iconified or destroyed since the call was scheduled.
  HWND window = static_cast<HWND>(argument);
  ManagedWindow* record = ManagedWindowOfFrame(HostWindowOf(window));
  bool withdrawn = record && ((record->flags & kManagedOverrideRedirect) || record->wmState == kWithdrawnState);
  if (withdrawn && !(record->flags & kManagedMapped) && IsWindowVisible(window))
    ShowWindow(window, SW_HIDE);
}

// The low byte comes first: 0x34 0x12 gives 0x1234. Reading by bytes also needs no alignment.
uint32_t Card16At(const uint8_t* p) { return static_cast<uint32_t>(p[0] | p[1] << 8); }

void ProcessEvent(WireEvent* event) {
  const uint8_t* b = event->bytes;
  if (ClipboardBridgeEvent(event)) return;
  // The top bit of the type marks an event sent by a client. It is masked off here, and only the
  // UnmapNotify case looks at it.
  switch (b[0] & 0x7F) {
    case kEnterNotify:
      if (qwmIsRunning) qwmColormapFollowsPointer(LoadCard32(b + 12), b[30]);
      break;
    case kColormapNotify:
      if (qwmIsRunning && b[12]) qwmColormapChanged(LoadCard32(b + 4));
      break;
    case kDestroyNotify:
      if (qwmIsRunning) qwmDestroyWindow(LoadCard32(b + 8));
      break;
    case kUnmapNotify:
      // A real unmap always counts. One sent by a client counts when its from-configure byte is
      // zero, the form by which clients ask to withdraw a window that is already unmapped.
      if (qwmIsRunning && (!(b[0] & kSendEventBit) || b[12] == 0)) qwmUnmapWindow(LoadCard32(b + 8));
      break;
    case kMapRequest:
      if (qwmIsRunning) qwmMapWindow(LoadCard32(b + 8));
      break;
    case kConfigureRequest: {
      if (!qwmIsRunning) break;
      // The values are packed in the order of the mask bits without gaps: a request for x and
      // width puts x in values[0] and width in values[1]. The mask keeps seven bits, so the array
      // cannot overflow.
      uint32_t mask = Card16At(b + 26) & 0x7F, values[7];
      int n = 0;
      // Positions are signed 16 bit numbers and sizes are not. 0xFFF6 must become -10, not 65526,
      // so the sign is extended before the value is widened.
      if (mask & kConfigX) values[n++] = static_cast<uint32_t>(static_cast<int16_t>(Card16At(b + 16)));
      if (mask & kConfigY) values[n++] = static_cast<uint32_t>(static_cast<int16_t>(Card16At(b + 18)));
      if (mask & kConfigWidth) values[n++] = Card16At(b + 20);
      if (mask & kConfigHeight) values[n++] = Card16At(b + 22);
      if (mask & kConfigBorderWidth) values[n++] = Card16At(b + 24);
      if (mask & kConfigSibling) values[n++] = LoadCard32(b + 12);
      if (mask & kConfigStackMode) values[n++] = b[1];
      ConfigureManagedWindow(LoadCard32(b + 8), mask, values);
      break;
    }
    case kCirculateRequest: {
      if (!qwmIsRunning) break;
      WindowRecord* parent = LookupWindow(LoadCard32(b + 4));
      if (parent) CirculateChildren(parent, b[16] ? 1 : 0, ServerClient);
      qwmSyncStacking();
      break;
    }
    case kPropertyNotify:
      qwmPropertyChanged(LoadCard32(b + 4), LoadCard32(b + 8), b[16]);
      break;
    case kClientMessage: {
      // Clients iconify themselves with this message, and other states are ignored. Only the frame
      // is minimized here, and only if its functions allow it; WM_STATE is not written at this
      // point.
      if (!qwmIsRunning || LoadCard32(b + 8) != WindowManagerAtoms[kAtomWmChangeState] ||
          LoadCard32(b + 12) != kIconicState)
        break;
      ManagedWindow* record = qwmFindManagedWindow(LoadCard32(b + 4));
      if (record && record->frame && (record->functions & kFuncMinimize))
        ShowWindow(record->frame->window, SW_SHOWMINNOACTIVE);
      break;
    }
    default:
      break;
  }
}

void ProcessEvents(WireEvent* events, int count) {
  ++processingDepth;
  for (int i = 0; i < count; ++i) ProcessEvent(&events[i]);
  --processingDepth;
}

// Unmap events have to be handled while iconifyGuard still has its value, so they cannot wait in
// the queue. A batch is not split: one such event takes the whole batch past the events still
// queued.
bool GoesAtOnce(const WireEvent* events, int count) {
  for (int i = 0; i < count; ++i) {
    uint8_t type = events[i].bytes[0] & 0x7F;
    if (type == kDestroyNotify || type == kUnmapNotify) return true;
  }
  return false;
}

void DrainQueue() {
  // Events handled now may queue others: take the queue first.
  while (queuedCount > 0) {
    WireEvent* events = queuedEvents;
    int count = queuedCount;
    // With the queue empty, a nested drain finds nothing, and it cannot handle or free this batch
    // a second time.
    queuedEvents = nullptr;
    queuedCount = 0;
    ProcessEvents(events, count);
    Xdealloc(events);
  }
}

// Does nothing when already started or when the root has no host window. The DC and its record
// exist together or not at all: if the record fails, the DC is deleted again.
void StartDisplay() {
  if (DisplayStarted || !RootHostWindow) return;
  displayDc = CreateDCA("DISPLAY", nullptr, nullptr, nullptr);
  if (displayDc) displayDcRecord = NewHostDcRecord(RootHostWindow, displayDc);
  if (!displayDcRecord && displayDc) {
    DeleteDC(displayDc);
    displayDc = nullptr;
  }
  WindowManagerDisplayDc = displayDcRecord;
  DisplayStarted = displayDcRecord != nullptr;
}

// Undoes StartDisplay in reverse: the shared pointer first, then the record, and last the DC that
// the record was made for.
void StopDisplay() {
  WindowManagerDisplayDc = nullptr;
  if (displayDcRecord) FreeHostDcRecord(displayDcRecord);
  displayDcRecord = nullptr;
  if (displayDc) DeleteDC(displayDc);
  displayDc = nullptr;
  DisplayStarted = 0;
}

bool WindowMoveByWindowManager() { return copyWrapNesting > 0; }

}  // namespace

// ---- Records

ManagedWindow* qwmFindManagedWindow(XID window) {
  // Most repeated lookups end here. A miss is not cached, so an unmanaged window costs a full walk
  // of the list each time.
  if (cachedRecord && cachedRecord->window == window) return cachedRecord;
  for (ManagedWindow* r = firstRecord; r; r = r->next)
    if (r->window == window) return cachedRecord = r;
  return nullptr;
}

// Returns null when memory runs out. The record is cleared first, and only fields whose starting
// value is not zero are set. The new record goes to the end of the list.
ManagedWindow* CreateManagedWindow(XID window) {
  auto* record = static_cast<ManagedWindow*>(Xalloc(sizeof(ManagedWindow)));
  if (!record) return nullptr;
  std::memset(record, 0, sizeof *record);
  record->window = window;
  record->wmState = kNoWmState;
  record->colormapIndex = -1;
  record->useProgramPosition = true;
  record->flags = kManagedInputHint;
  record->nextUnknownCommand = 0x4023;
  record->previous = lastRecord;
  if (lastRecord) lastRecord->next = record; else firstRecord = record;
  lastRecord = record;
  return record;
}

void FreeManagedWindow(ManagedWindow* record) {
  if (!record) return;
  // A record without a neighbour on one side is the head or the tail, so firstRecord or lastRecord
  // moves instead. Afterwards no global pointer may still name the record.
  if (record->previous) record->previous->next = record->next; else firstRecord = record->next;
  if (record->next) record->next->previous = record->previous; else lastRecord = record->previous;
  if (cachedRecord == record) cachedRecord = nullptr;
  if (FullModalWindow == record) FullModalWindow = nullptr;
  Xdealloc(record->title);
  Xdealloc(record->iconTitle);
  Xdealloc(record->colormapWindows);
  Xdealloc(record);
}

// The successor is read before the call, so the function may free the record it is given. It must
// not free the one after it.
void ForEachManagedWindow(void (*function)(ManagedWindow*, void*), void* argument) {
  ++walkNesting;
  for (ManagedWindow* r = firstRecord; r;) {
    ManagedWindow* next = r->next;
    function(r, argument);
    r = next;
  }
  --walkNesting;
}

// An iconified window and its icon window can share a frame. The owner's record wins wherever it
// stands in the list, and the icon's is returned only when no other record has the frame. The
// root's host never counts as a frame.
ManagedWindow* ManagedWindowOfFrame(HostWindow* frame) {
  if (!frame || frame == RootHostWindow) return nullptr;
  ManagedWindow* icon = nullptr;
  for (ManagedWindow* r = firstRecord; r; r = r->next) {
    if (r->frame != frame) continue;
    if (!r->iconRecord) return r;
    icon = r;
  }
  return icon;
}

bool FrameShowsIconWindow(HostWindow* frame) {
  ManagedWindow* record = ManagedWindowOfFrame(frame);
  return record && record->iconFrame == frame;
}

// ---- Start and stop

void qwmInitialize() {
  for (int i = 0; i < kWindowManagerAtomCount; ++i)
    WindowManagerAtoms[i] = AtomForName(kAtomNames[i], static_cast<uint32_t>(std::strlen(kAtomNames[i])), true);
  // The hooks and the clipboard bridge are installed in single window mode too. Only the display
  // DC and the window manager depend on multiple window mode.
  WindowPaintHooks.windowMoveInProgress = WindowMoveByWindowManager;
  WindowManagerHooks = WindowManagerHookTable{WmMapWindow, WmConfigureManaged, WmMoveFrame, WmRestackFrame,
                                              WmReparentHostWindow, WmPaintBeforeExposure, WmSetFocus, WmEvents};
  StartClipboardBridge();
  if (!MultipleWindowMode) return;
  StartDisplay();
  StartWindowManager();
}

void qwmShutdown() {
  StopClipboardBridge();
  // The display stops first, which clears DisplayStarted. StopWindowManager therefore leaves
  // MultipleWindowMode unchanged during shutdown.
  StopDisplay();
  if (qwmIsRunning) StopWindowManager();
}

// Returns zero without changing the mode if there is no root or server client, or if the root's
// redirect cannot be selected. X grants SubstructureRedirect on a window to one client at a time,
// so another window manager already running makes this fail.
int StartWindowManager() {
  WindowRecord* root = RootOfScreen();
  if (!root || !ServerClient) return 0;
  uint32_t mask = ClientEventMaskOnWindow(root, ServerClient) | kSubstructureRedirectMask;
  if (SelectWindowEvents(root, ServerClient, mask) != Success) return 0;
  qwmIsRunning = 1;
  root->drawable.serialNumber = NewDrawableSerial();
  MultipleWindowMode = 1;
  if (!DisplayStarted) StartDisplay();
  if (DesktopSettings.windowManagementOptions & kWmMotifHints) {
    Atom iconSize = AtomForName("WM_ICON_SIZE", 12, true);
    // Smallest size, largest size and step, each as width and height: icons are exactly 32 by 32.
    uint32_t sizes[6] = {32, 32, 32, 32, 0, 0};
    SetWindowProperty(root, iconSize, iconSize, 32, kPropModeReplace, 6, sizes);
    uint32_t info[2] = {1, root->drawable.id};
    Atom motifInfo = WindowManagerAtoms[kAtomMotifWmInfo];
    SetWindowProperty(root, motifInfo, motifInfo, 32, kPropModeReplace, 2, info);
  }
  placementCount = 0;
  return qwmIsRunning;
}

void StopWindowManager() {
  WindowRecord* root = RootOfScreen();
  if (root) {
    // Clears just the redirect bit and keeps the other events selected. From here on clients' map
    // and configure requests are carried out directly.
    SelectWindowEvents(root, ServerClient, ClientEventMaskOnWindow(root, ServerClient) & ~kSubstructureRedirectMask);
    RemoveWindowProperty(root, AtomForName("WM_ICON_SIZE", 12, true));
  }
  // Takes the head until the list is empty, since every pass unlinks it. The X window may already
  // be gone: ReleaseFrame accepts null for it and then skips the change of host.
  while (firstRecord) {
    ManagedWindow* record = firstRecord;
    ReleaseFrame(record, LookupWindow(record->window));
    FreeManagedWindow(record);
  }
  // Events still waiting are dropped, because their windows are no longer managed.
  Xdealloc(queuedEvents);
  queuedEvents = nullptr;
  queuedCount = 0;
  qwmIsRunning = 0;
  if (DisplayStarted) MultipleWindowMode = 0;
}

// ---- Events

void WmEvents(int count, WireEvent* events, int newEvents) {
  if (!newEvents) {
    if (count == 0) DrainQueue();
    return;
  }
  if (count <= 0 || !events) return;
  if (processingDepth > 0 || GoesAtOnce(events, count)) {
    ProcessEvents(events, count);
    return;
  }
  auto* grown = static_cast<WireEvent*>(
      Xrealloc(queuedEvents, static_cast<uint32_t>((static_cast<uint64_t>(queuedCount) + count) * sizeof(WireEvent))));
  // Without memory for a longer queue the new events are handled at once, ahead of the waiting
  // ones. queuedEvents is replaced only after success.
  if (!grown) {
    ProcessEvents(events, count);
    return;
  }
  queuedEvents = grown;
  std::memcpy(queuedEvents + queuedCount, events, static_cast<size_t>(count) * sizeof(WireEvent));
  bool wasEmpty = queuedCount == 0;
  queuedCount += count;
  // One message drains the whole queue, so only the first event posts it. If posting fails, the
  // queue must be emptied now: later events would find it filled and would not post either.
  if (wasEmpty && (!RootWindow || !PostUserMessage(RootWindow, WM_USER, kHostWmEvents, 0))) {
    WriteLog("qwmEvents: fail to PostMessage\n");
    DrainQueue();
  }
}

void qwmDrainEvents() { qwmEvents(0, nullptr, 0); }

// ---- Mapping, unmapping, destruction

void WmMapWindow(XID id) {
  ManageWindow(id);
  ManagedWindow* record = qwmFindManagedWindow(id);
  if (!record || !(record->flags & kManagedHasTransients) || walkNesting) return;
  for (ManagedWindow* r = firstRecord; r; r = r->next) {
    if (r->transientFor != id || !(r->flags & kManagedTransient)) continue;
    WindowRecord* w = LookupWindow(r->window);
    if (w && WindowIsMapped(w)) ManageWindow(r->window);
  }
}

// Chooses among three paths: a new window gets a record and a frame, a known one with a frame is
// simply shown in the normal state, and anything else has its hints read again. The root has no
// parent and is never managed, and icon windows are left to their owner's record.
void ManageWindow(XID id) {
  WindowRecord* window = LookupWindow(id);
  if (!window || !window->parent) return;
  ManagedWindow* record = qwmFindManagedWindow(id);
  if (!record) {
    ManageNewWindow(window);
    return;
  }
  if (record->iconRecord) return;
  bool overrideRedirect = WindowIsOverrideRedirect(window);
  // A stored WM_STATE of withdrawn means that the client may have changed its hints before mapping
  // again, so the short path is not enough.
  if (!overrideRedirect && !(record->flags & kManagedOverrideRedirect) && record->frame &&
      StoredWmState(window) != kWithdrawnState) {
    ShowManaged(record, window, kNormalState, true);
    return;
  }
  ReevaluateAndShow(record, window);
}

// Clears the mapped flag in every case. Withdrawal, the end of modality and hiding the frame
// follow only if the client did the unmapping and the window is not an icon window.
void qwmUnmapWindow(XID id) {
  ManagedWindow* record = qwmFindManagedWindow(id);
  if (!record) return;
  record->flags &= ~kManagedMapped;
  if (!iconifyGuard && !record->iconRecord) {
    qwmSetWmState(record, kWithdrawnState);
    qwmLeaveModal(record);
    // The window handle is passed, not the record, because the record may be freed before the
    // deferred call runs.
    if (record->frame && record->frame != RootHostWindow)
      ScheduleDeferredCall(0, 0, HideUnmappedFrame, record->frame->window);
  }
  if (!(record->flags & kManagedHasTransients)) return;
  // Transients disappear with their owner, also when the owner was merely iconified.
  for (ManagedWindow* r = firstRecord; r; r = r->next) {
    if (r->transientFor != id || !(r->flags & kManagedMapped)) continue;
    if (WindowRecord* w = LookupWindow(r->window)) UnmapSingleWindow(w, false);
  }
}

// The order matters: the unmap handling still needs the record and its transients, then other
// records drop their references to the window, and only then do the frame and the record go.
void qwmDestroyWindow(XID id) {
  ManagedWindow* record = qwmFindManagedWindow(id);
  if (!record) return;
  qwmUnmapWindow(id);
  if (FocusedWindow == id) FocusedWindow = 0;
  for (ManagedWindow* r = firstRecord; r; r = r->next) {
    if (r->owner == id) {
      r->owner = 0;
      r->frame = nullptr;
    }
    if (r->iconWindow == id) {
      r->iconWindow = 0;
      r->iconFrame = nullptr;
    }
  }
  ReleaseFrame(record, LookupWindow(id));
  FreeManagedWindow(record);
}

// ---- Geometry

int WmConfigureManaged(XID id, uint32_t mask, const uint32_t* values) {
  if (moveFlag || ManagedFrameMoveCount) return -1;
  WindowRecord* window = LookupWindow(id);
  if (!window) return -1;
  ManagedWindow* record = qwmFindManagedWindow(id);
  uint32_t v[7];
  int n = 0;
  // Works on a copy, so the caller's values stay as they are.
  for (uint32_t bit = 1; bit <= kConfigStackMode; bit <<= 1)
    if (mask & bit) v[n] = values[n], ++n;
  // Finds a value's index by counting the mask bits below its own. For x, width and border width
  // (1 | 4 | 16), the border width is at index 2. The bit itself must be set in the mask.
  auto slot = [&](uint32_t bit) {
    int i = 0;
    for (uint32_t b = 1; b < bit; b <<= 1)
      if (mask & b) ++i;
    return i;
  };
  if (record) {
    if ((mask & kConfigBorderWidth) && DecorationsTakeBorder(record)) v[slot(kConfigBorderWidth)] = 0;
    if (mask & kConfigStackMode) {
      uint32_t mode = v[slot(kConfigStackMode)];
      // Remembered for the next WmRestackFrame, which then sends the frame to the bottom instead
      // of looking for a sibling above it.
      if (mode == kStackBelow || mode == kStackBottomIf) record->flags |= kManagedLowerAtRestack;
    }
    if (!(record->flags & kManagedOverrideRedirect) && (mask & (kConfigWidth | kConfigHeight))) {
      // The hints are applied to width and height as a pair, so a missing one comes from the
      // window. Only the requested ones are written back.
      int width = (mask & kConfigWidth) ? static_cast<int>(v[slot(kConfigWidth)]) : window->drawable.width;
      int height = (mask & kConfigHeight) ? static_cast<int>(v[slot(kConfigHeight)]) : window->drawable.height;
      ApplySizeHints(&record->sizeHints, &width, &height);
      if (mask & kConfigWidth) v[slot(kConfigWidth)] = static_cast<uint32_t>(width);
      if (mask & kConfigHeight) v[slot(kConfigHeight)] = static_cast<uint32_t>(height);
    }
  }
  int oldWidth = window->drawable.width, oldHeight = window->drawable.height;
  int result;
  {
    CopyWrap wrap;
    result = ConfigureAsServer(window, mask, v);
  }
  if (result != Success) return -1;
  if (record && (record->flags & kManagedMapped)) {
    if (mask & kConfigStackMode) qwmSyncStacking();
    if (oldWidth != window->drawable.width || oldHeight != window->drawable.height) qwmMoveFrame(window);
  }
  return 0;
}

// Carries X geometry over to the frame. The drawable's position lies inside the border: x 100,
// border 2 and width 300 give a client area from 98 with width 304, around which the frame is
// computed.
void WmMoveFrame(WindowRecord* window) {
  if (ManagedFrameMoveCount || moveFlag) return;
  ManagedWindow* record = qwmFindManagedWindow(window->drawable.id);
  if (!record || !record->frame || record->iconRecord) return;
  bool overrideRedirect = (record->flags & kManagedOverrideRedirect) != 0;
  // The frame of an iconic window is minimized and must not be laid out from the X geometry.
  if (!overrideRedirect && record->wmState == kIconicState) return;
  int bw = window->borderWidth;
  int x = window->drawable.x - bw, y = window->drawable.y - bw;
  int width = window->drawable.width + 2 * bw, height = window->drawable.height + 2 * bw;
  FrameRectFromClient(record->frameStyle, 0, 0, &x, &y, &width, &height, overrideRedirect);
  ++moveFlag;
  QueueFrameMove(record->frame, x, y, width, height);
  --moveFlag;
}

// The opposite direction: the user or Windows moved the frame, and x and y are the new corner of
// its client area, border included.
int qwmFrameMoved(HostWindow* frame, int x, int y) {
  if (moveFlag) return 0;
  ManagedWindow* record = ManagedWindowOfFrame(frame);
  WindowRecord* window = record ? LookupWindow(record->window) : nullptr;
  if (!window || record->iconRecord) return 0;
  if (window->originX - window->borderWidth == x && window->originY - window->borderWidth == y) return 0;
  uint32_t values[2] = {static_cast<uint32_t>(x), static_cast<uint32_t>(y)};
  // While this count is up, WmMoveFrame and WmConfigureManaged return at once, so the change does
  // not bounce back to the frame.
  ++ManagedFrameMoveCount;
  int result;
  {
    CopyWrap wrap;
    result = ConfigureAsServer(window, kConfigX | kConfigY, values);
  }
  --ManagedFrameMoveCount;
  return result == Success ? 0 : -1;
}

int qwmFrameResized(HostWindow* frame, int x, int y, int width, int height) {
  if (moveFlag) return 0;
  ManagedWindow* record = ManagedWindowOfFrame(frame);
  WindowRecord* window = record ? LookupWindow(record->window) : nullptr;
  if (!window || record->iconRecord) return 0;
  int bw = window->borderWidth;
  int w = width - 2 * bw, h = height - 2 * bw;
  // Override-redirect windows take the frame's size as it is. For the others the hints may pick
  // another size, and either way the result is at least 1 by 1.
  if (!(record->flags & kManagedOverrideRedirect)) ApplySizeHints(&record->sizeHints, &w, &h);
  if (w < 1) w = 1;
  if (h < 1) h = 1;
  uint32_t values[4] = {static_cast<uint32_t>(x), static_cast<uint32_t>(y), static_cast<uint32_t>(w),
                        static_cast<uint32_t>(h)};
  ++ManagedFrameMoveCount;
  int result;
  {
    CopyWrap wrap;
    result = ConfigureAsServer(window, kConfigX | kConfigY | kConfigWidth | kConfigHeight, values);
  }
  // Must be lowered before the qwmMoveFrame below, which would do nothing otherwise. If the hints
  // turn a width of 305 into 300 with no border, that call brings the frame back to 300.
  --ManagedFrameMoveCount;
  if (result != Success) return -1;
  // The size hints kept the X window from filling the frame: the frame follows the window.
  if (w + 2 * bw != width || h + 2 * bw != height) qwmMoveFrame(window);
  return 0;
}

// ---- Stacking

void WmRestackFrame(WindowRecord* window) {
  if (stackWalk || restackFlag) return;
  ManagedWindow* record = qwmFindManagedWindow(window->drawable.id);
  if (!record || !record->frame || !(record->flags & kManagedMapped)) return;
  UINT flags = SWP_NOMOVE | SWP_NOSIZE;
  if (managing || record->iconRecord) flags |= SWP_NOACTIVATE;
  HostWindow* after = nullptr;
  if (record->flags & kManagedLowerAtRestack) {
    // The request to lower counts once. Left set, it would send the frame to the bottom at every
    // later restack.
    record->flags &= ~kManagedLowerAtRestack;
    after = kHostWindowBottom;
    flags |= SWP_NOACTIVATE;
  } else {
    for (WindowRecord* s = window->prevSib; s && !after; s = s->prevSib) {
      ManagedWindow* above = qwmFindManagedWindow(s->drawable.id);
      if (above && above->frame && (above->flags & kManagedMapped) && !above->iconRecord) after = above->frame;
    }
    if (after) {
      flags |= SWP_NOACTIVATE;
    } else if (!window->prevSib && !((DesktopSettings.windowManagementOptions & kWmFocusWhenRaised) &&
                                     !(record->flags & kManagedOverrideRedirect))) {
      flags |= SWP_NOACTIVATE;
    }
  }
  // Overrides the place found above: while a full modal window is up, windows outside its group go
  // behind its frame and are not activated.
  if (FullModalWindow && FullModalWindow != record && !InModalGroup(record) && FullModalWindow->frame) {
    after = FullModalWindow->frame;
    flags |= SWP_NOACTIVATE;
  }
  ++restackFlag;
  RestackHostWindow(record->frame, after, 0, 0, 0, 0, flags);
  --restackFlag;
}

// Carries the order of the frames over to the X windows, from the top down, each below the one
// before. With frames A, B, C and X order A, C, B, A already fits, B has C above it and is put
// below A, and C then fits without a call.
void qwmSyncStacking() {
  if (stackWalk || !qwmIsRunning) return;
  ++stackWalk;
  WindowRecord* previous = nullptr;
  for (HostWindow* host = NextHostWindow(nullptr); host; host = NextHostWindow(host)) {
    ManagedWindow* record = ManagedWindowOfFrame(host);
    if (!record || record->iconRecord || !(record->flags & kManagedMapped)) continue;
    WindowRecord* window = LookupWindow(record->window);
    if (!window || !IsTopLevelWindow(window) || !WindowIsMapped(window)) continue;
    // Compares with the nearest managed and mapped sibling, so that unmanaged or unmapped windows
    // in between do not cause needless restacking.
    WindowRecord* upper = nullptr;
    for (WindowRecord* s = window->prevSib; s && !upper; s = s->prevSib) {
      ManagedWindow* r = qwmFindManagedWindow(s->drawable.id);
      if (r && !r->iconRecord && (r->flags & kManagedMapped) && WindowIsMapped(s)) upper = s;
    }
    if (upper != previous) {
      if (previous) {
        uint32_t values[2] = {previous->drawable.id, kStackBelow};
        ConfigureAsServer(window, kConfigSibling | kConfigStackMode, values);
      } else {
        uint32_t above = kStackAbove;
        ConfigureAsServer(window, kConfigStackMode, &above);
      }
    }
    previous = window;
  }
  --stackWalk;
}

void ScheduleStackingSync() {
  // Dropping the pending call first turns a burst of requests into one sync, 10 ms after the last.
  CancelDeferredCalls(0, SyncStackingCallback, nullptr, true);
  ScheduleDeferredCall(10, 0, SyncStackingCallback, nullptr);
}

// ---- WM_STATE, closing, iconifying

void qwmSetWmState(ManagedWindow* record, int32_t state) {
  if (!record || (record->flags & kManagedOverrideRedirect) || record->wmState == state) return;
  WindowRecord* window = LookupWindow(record->window);
  if (!window) return;
  // WM_STATE holds the state and the icon window. The record takes the new state only after the
  // property was written, so that after a failure the next call tries again.
  uint32_t data[2] = {static_cast<uint32_t>(state), record->iconWindow};
  Atom wmState = WindowManagerAtoms[kAtomWmState];
  if (SetWindowProperty(window, wmState, wmState, 32, kPropModeReplace, 2, data) != Success) {
    WriteLog("qwmSetWmState: cannot alloc state property\n");
    return;
  }
  record->wmState = state;
}

// Closes as gently as the client allows: WM_DELETE_WINDOW if it takes part in that protocol, else
// WM_SAVE_YOURSELF with a time limit, else the connection is cut. Closing an icon's frame closes
// its owner.
void qwmCloseWindow(HostWindow* frame) {
  ManagedWindow* record = ManagedWindowOfFrame(frame);
  if (record && record->iconRecord) record = qwmFindManagedWindow(record->owner);
  if (!record) return;
  Atom protocols = WindowManagerAtoms[kAtomWmProtocols];
  if (record->protocols & kProtocolDelete) {
    SendProtocolMessage(record, protocols, WindowManagerAtoms[kAtomWmDeleteWindow]);
    return;
  }
  int slot = ClientSlotOfId(record->window);
  ClientRecord* client = ClientOfWindow(record->window);
  if (!client || slot == 0) return;
  if (record->protocols & kProtocolSaveYourself) {
    SendProtocolMessage(record, protocols, WindowManagerAtoms[kAtomWmSaveYourself]);
    // A second close request restarts the time limit instead of adding another timer. The slot
    // serves as the id, so other clients' timers stay.
    CancelDeferredCalls(static_cast<uint16_t>(slot), KillClientCallback, nullptr, true);
    ScheduleDeferredCall(QuitTimeoutSeconds * 1000, static_cast<uint16_t>(slot), KillClientCallback,
                         reinterpret_cast<void*>(static_cast<intptr_t>(slot)));
    return;
  }
  DisconnectClient(client);
}

// A client answers WM_SAVE_YOURSELF by updating WM_COMMAND. If its kill timer was still pending,
// it has finished saving and is disconnected now. With no timer pending, the change means nothing
// here.
void qwmReadWmCommand(ManagedWindow* record, WindowRecord*) {
  int slot = ClientSlotOfId(record->window);
  if (slot == 0 || !CancelDeferredCalls(static_cast<uint16_t>(slot), KillClientCallback, nullptr, true)) return;
  if (ClientRecord* client = ClientOfWindow(record->window)) DisconnectClient(client);
}

// Follows a frame that was minimized or restored and brings WM_STATE and the X mapping into line.
// For an icon window's record it works on the owner.
void qwmIconifyFrame(HostWindow* frame, bool restored) {
  ManagedWindow* record = ManagedWindowOfFrame(frame);
  if (!record) return;
  if (record->iconRecord) record = qwmFindManagedWindow(record->owner);
  if (!record) return;
  if (restored) {
    // A withdrawn window's frame is laid out as it is hidden: the client unmapped it, nobody restores it.
    if (record->wmState == kNormalState || record->wmState == kWithdrawnState) return;
    // The icon window occupies the same frame, so it must be hidden before the real window is
    // mapped there again.
    if (record->iconFrame) {
      HideIconWindow(record);
      qwmMapWindow(record->window);
    } else if (record->flags & kManagedOverrideRedirect) {
      return;
    } else if (record->flags & kManagedTransient) {
      ShowWindow(frame->window, SW_HIDE);
    } else {
      qwmMapWindow(record->window);
    }
    return;
  }
  if ((record->flags & kManagedOverrideRedirect) || record->wmState == kWithdrawnState) return;
  // The state is written before the unmap, and iconifyGuard keeps the resulting UnmapNotify from
  // changing it to withdrawn.
  qwmSetWmState(record, kIconicState);
  SetFrameText(record, kIconicState);
  if (WindowRecord* window = LookupWindow(record->window)) {
    ++iconifyGuard;
    UnmapSingleWindow(window, false);
    --iconifyGuard;
    record->flags &= ~kManagedMapped;
  }
  if (record->iconWindow) ShowIconWindow(record);
}

// ---- Hooks of the window tree

void WmPaintBeforeExposure(WindowRecord* window) {
  if (paintGuard || !IsTopLevelWindow(window)) return;
  ManagedWindow* record = qwmFindManagedWindow(window->drawable.id);
  if (!record || !record->frame || record->wmState == kIconicState) return;
  ++paintGuard;
  UpdateWindow(record->frame->window);
  --paintGuard;
}

// Windows inside one frame share its host, so the subtree is changed only when the new parent
// belongs to another host.
void WmReparentHostWindow(WindowRecord* window, WindowRecord* newParent) {
  HostWindow* host = sysWindowHost(newParent);
  if (host && host != sysWindowHost(window)) HostSubtree(window, host);
}

// Engine services whose own topics are not built yet (window tree, GCs, atoms, events, input devices,
// cursors, colormaps, selections, grabs, the core request handlers and the reply and event swappers).
// Each body is the smallest that keeps the server correct: the root window and root cursor exist as
// resources so that connection setup and resets work; everything else has nothing to act on.
#include <cstring>

#include "atoms.h"
#include "client.h"
#include "client_io.h"
#include "colormap.h"
#include "core_requests.h"
#include "cursor.h"
#include "drawable.h"
#include "event_selections.h"
#include "events.h"
#include "extension.h"
#include "gc.h"
#include "grabs.h"
#include "heap.h"
#include "input.h"
#include "log.h"
#include "resource.h"
#include "screen.h"
#include "selections.h"
#include "sprite.h"
#include "swap.h"
#include "window.h"
#include "window_manager_hooks.h"

// ---- Atoms, event state, input devices, sprite

// The input side of the generation's event state waits for the input topic.
void InitEventState() { ResetEventMaskState(); }
int StartInputDevices() { return Success; }
void CloseAllInputDevices() {}
// The protocol's smallest and largest keycodes until the keyboard map defines them.
uint8_t CoreKeyboardMinKeycode() { return 8; }
uint8_t CoreKeyboardMaxKeycode() { return 255; }
uint32_t CorePointerMotionBufferSize() { return 0; }
void InitPointerSprite(WindowRecord*) {}

// ---- Selections, grabs, other clients' selections

void ReleaseClientGrabs(ClientRecord*) {}
int RemovePassiveGrab(void*, XID) { return 0; }

// ---- Pixmaps

int DestroyPixmapResource(void* value, XID) {
  auto* pixmap = static_cast<PixmapRecord*>(value);
  pixmap->drawable.screen->DestroyPixmap(pixmap);
  return 0;
}

// ---- Reply and event swapping: the tables, the error swapper and the headers of the replies the engine
// sends today.

ReplySwapProc ReplySwapTable[256];
EventSwapProc EventSwapTable[128];

namespace {

void SwapErrorEvent(const uint8_t* event, uint8_t* output) {
  std::memcpy(output, event, 32);
  SwapBytes16(output + 2);
  SwapBytes32(output + 4);
  SwapBytes16(output + 8);
}

// Core events until their swappers land: only the sequence number is put in the client's order, so that
// a byte-swapped client is not cut off by a missing swapper.
void SwapCoreEventPending(const uint8_t* event, uint8_t* output) {
  std::memcpy(output, event, 32);
  if ((event[0] & 0x7F) != kKeymapNotify) SwapBytes16(output + 2);
}

// Replies whose only multi-byte fields are the sequence number and the length.
void SwapReplyHeader(ClientRecord* client, int size, void* reply) {
  auto* r = static_cast<uint8_t*>(reply);
  SwapBytes16(r + 2);
  SwapBytes32(r + 4);
  ClientIo->WriteToClient(client, size, reply);
}

struct SwapTablesFiller {
  SwapTablesFiller() {
    EventSwapTable[0] = SwapErrorEvent;
    EventSwapTable[1] = FatalNotImplementedEvent;
    for (int code = kKeyPress; code <= kLastCoreEvent; ++code) EventSwapTable[code] = SwapCoreEventPending;
    ReplySwapTable[98] = SwapReplyHeader;  // QueryExtension
    ReplySwapTable[99] = SwapReplyHeader;  // ListExtensions
  }
} FillSwapTables;

int HandleSwappedQueryExtension(ClientRecord* client) {
  if (client->requestLength < 2) return BadLength;
  SwapBytes16(client->request + 4);
  return HandleQueryExtension(client);
}

int HandleSwappedKillClient(ClientRecord* client) {
  if (client->requestLength != 2) return BadLength;
  SwapBytes32(client->request + 4);
  return HandleKillClient(client);
}

}  // namespace

void FatalNotImplemented() { FatalServerError("Not implemented"); }
void FatalNotImplementedReply(ClientRecord*, int, void*) { FatalNotImplemented(); }
void FatalNotImplementedEvent(const uint8_t*, uint8_t*) { FatalNotImplemented(); }

// ---- Core request handlers: the requests of this engine's own topics; every other core opcode answers
// BadRequest until its handler lands.

int HandleUnknownRequest(ClientRecord*) { return BadRequest; }

void InstallCoreRequestHandlers(RequestHandler* table, RequestHandler* swappedTable) {
  table[98] = HandleQueryExtension;
  table[99] = HandleListExtensions;
  table[112] = HandleSetCloseDownMode;
  table[113] = HandleKillClient;
  table[25] = HandleSendEvent;
  swappedTable[98] = HandleSwappedQueryExtension;
  swappedTable[99] = HandleListExtensions;
  swappedTable[112] = HandleSetCloseDownMode;
  swappedTable[113] = HandleSwappedKillClient;
}

// ---- Start-up values read by the input devices and the window tree once they land; the settings and
// the command line set them already.

KeyboardControlDefaults DefaultKeyboardControl = {0, 50, 400, 100, 1};
PointerControlDefaults DefaultPointerControl = {2, 1, 4};

// ---- Input focus and grabs on windows, and the pointer sprite's view of the tree.

void ForgetWindowInInput(WindowRecord* window, int freeResources) {
  if (freeResources) ForgetWindowEventSelections(window);
}
// No grabs, no motion hints, the focus at PointerRoot and the pointer on the first root window until the
// input devices, grabs and the sprite land.
WindowRecord* PointerMotionHintWindow() { return nullptr; }
void SetPointerMotionHintWindow(WindowRecord*) {}
XID CoreKeyboardFocus(WindowRecord** window) {
  *window = nullptr;
  return kFocusPointerRoot;
}
GrabRecord* CorePointerGrab() { return nullptr; }
void StartCorePointerGrab(GrabRecord*, ServerTime, bool) {}
WindowRecord* SpriteWindow() { return RootWindowTable ? RootWindowTable[0] : nullptr; }
WindowRecord* SpriteRootWindow() { return SpriteWindow(); }
void SpriteLogicalPosition(int* x, int* y, ScreenRecord** screen) {
  WindowRecord* root = SpriteWindow();
  *screen = root ? root->drawable.screen : nullptr;
  *x = root ? root->drawable.width / 2 : 0;
  *y = root ? root->drawable.height / 2 : 0;
}
void WindowsChanged() {}
void WindowCursorChanged(WindowRecord*) {}
void RecheckConfinement(WindowRecord*) {}

// ---- The built-in window manager and the clipboard bridge: not running, nothing bridged.

int qwmIsRunning = 0;
void qwmMapWindow(XID) {}
int ConfigureManagedWindow(XID, uint32_t, const uint32_t*) { return -1; }
void qwmMoveFrame(WindowRecord*) {}
void qwmRestackFrame(WindowRecord*) {}
void qwmReparentHostWindow(WindowRecord*, WindowRecord*) {}
void qwmPaintBeforeExposure(WindowRecord*) {}
void qwmEvents(int, WireEvent*, int) {}
void qwmSetSelectionOwner(const char*) {}
int BridgeMode = 0;
Atom BridgedAtom = kAtomNone;
int ManualCutAndPaste = 0;
char ClipboardSelectionName[64] = "PRIMARY";
void EmptyWindowsClipboard() {}
bool PropertyToClipboard(WindowRecord*, Atom, Atom) { return false; }
bool ClipboardToProperty(WindowRecord*, Atom, Atom) { return false; }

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
#include "shape.h"
#include "sprite.h"
#include "swap.h"
#include "window.h"
#include "window_manager_hooks.h"

// ---- Atoms, event state, input devices, sprite

void InitEventState() {}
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
int RemoveOtherClientSelection(void*, XID) { return 0; }
void InitShapeExtension() {}

// ---- Pixmaps

int DestroyPixmapResource(void* value, XID) {
  auto* pixmap = static_cast<PixmapRecord*>(value);
  pixmap->drawable.screen->DestroyPixmap(pixmap);
  return 0;
}

// ---- Event delivery: events reach a connected client in its byte order; the window manager's events wait
// for the window manager.

void WriteClientEvents(ClientRecord* client, int count, WireEvent* events) {
  if (!client || client == ServerClient || client->gone) return;
  for (int i = 0; i < count; ++i) {
    if (client->swapped) {
      WireEvent out;
      EventSwapTable[events[i].bytes[0] & 0x7F](events[i].bytes, out.bytes);
      ClientIo->WriteToClient(client, sizeof out.bytes, out.bytes);
    } else {
      ClientIo->WriteToClient(client, sizeof events[i].bytes, events[i].bytes);
    }
  }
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
  swappedTable[98] = HandleSwappedQueryExtension;
  swappedTable[99] = HandleListExtensions;
  swappedTable[112] = HandleSetCloseDownMode;
  swappedTable[113] = HandleSwappedKillClient;
}

// ---- Start-up values read by the input devices and the window tree once they land; the settings and
// the command line set them already.

KeyboardControlDefaults DefaultKeyboardControl = {0, 50, 400, 100, 1};
PointerControlDefaults DefaultPointerControl = {2, 1, 4};

// ---- Event selections and delivery about windows: only the creator's own selection (the window's event
// mask) is kept and served; other clients' selections wait for the event topic.

NoPropagateEntry NoPropagateMaskTable[8];

namespace {

constexpr uint32_t kValidEventMaskBits = 0x1FFFFFF;

ClientRecord* OwnerOf(const WindowRecord* window) {
  int slot = ClientSlotOfId(window->drawable.id);
  return slot < ClientTableEnd && ClientTable ? ClientTable[slot] : nullptr;
}

uint32_t FilterOf(uint8_t code) {
  switch (code & 0x7F) {
    case 12: return 0x8000;
    case 15: return 0x10000;
    case 16: return 0x80000;
    case 17: case 18: case 19: case 21: case 22: case 24: case 26: return 0xA0000;
    case 20: case 23: case 27: return 0x100000;
    case 25: return 0x40000;
    case 28: return 0x400000;
    case 32: return 0x800000;
    default: return 0;
  }
}

int DeliverToOwner(WindowRecord* window, WireEvent* events, int count, uint32_t filter) {
  if (!(window->eventMask & filter)) return 0;
  return OfferEventsToClient(OwnerOf(window), events, count, window->eventMask, filter, nullptr) > 0 ? 1 : 0;
}

}  // namespace

int SelectWindowEvents(WindowRecord* window, ClientRecord* client, uint32_t mask) {
  if (mask & ~kValidEventMaskBits) {
    client->errorValue = mask;
    return BadValue;
  }
  if (OwnerOf(window) == client) window->eventMask = mask;
  RecomputeDeliverableEvents(window);
  return Success;
}

int SetDoNotPropagateMask(WindowRecord* window, ClientRecord* client, uint32_t mask, int* optionalTouched) {
  if (mask & ~kPropagateMask) {
    client->errorValue = mask;
    return BadValue;
  }
  if (!EnsureWindowOptional(window)) return BadAlloc;
  window->optional->dontPropagateMask = mask;
  *optionalTouched = 1;
  RecomputeDeliverableEvents(window);
  return Success;
}

void RecomputeDeliverableEvents(WindowRecord* window) {
  VisitWindowSubtree(window, [](WindowRecord* w, void*) -> int {
    uint32_t others = w->optional ? w->optional->otherEventMasks : 0;
    uint32_t deliverable = (w->eventMask | others) & 0xFFFF;
    if (w->parent) {
      uint32_t dontPropagate = w->optional ? w->optional->dontPropagateMask : 0;
      deliverable |= w->parent->deliverableEvents & ~dontPropagate & kPropagateMask;
    }
    w->deliverableEvents = static_cast<uint16_t>(deliverable);
    return kVisitDescend;
  }, nullptr);
}

uint32_t ClientEventMaskOnWindow(WindowRecord* window, ClientRecord* client) {
  return OwnerOf(window) == client ? window->eventMask : 0;
}

int OfferEventsToClient(ClientRecord* client, WireEvent* events, int count, uint32_t mask, uint32_t filter,
                        GrabRecord*) {
  if (!client || client->gone) return 0;
  if (filter && !(mask & filter)) return 0;
  for (int i = 0; i < count; ++i) {
    if ((events[i].bytes[0] & 0x7F) == 11) continue;
    events[i].bytes[2] = static_cast<uint8_t>(client->sequence);
    events[i].bytes[3] = static_cast<uint8_t>(client->sequence >> 8);
  }
  if (client != ServerClient) WriteClientEvents(client, count, events);
  return 1;
}

int DeliverWindowEvents(WindowRecord* window, WireEvent* events, int count, WindowRecord* otherParent) {
  if (count == 0) return 0;
  uint8_t code = events[0].bytes[0] & 0x7F;
  uint32_t filter = FilterOf(code);
  auto setEventWindow = [events](const WindowRecord* w) {
    uint32_t id = w->drawable.id;
    for (int b = 0; b < 4; ++b) events[0].bytes[4 + b] = static_cast<uint8_t>(id >> (8 * b));
  };
  if ((filter & 0x80000) && code != 16) setEventWindow(window);
  if (filter != 0xA0000) return DeliverToOwner(window, events, count, filter);
  int delivered = DeliverToOwner(window, events, count, 0x20000);
  if (window->parent) {
    setEventWindow(window->parent);
    delivered += DeliverToOwner(window->parent, events, count, 0x80000);
  }
  if (code == 21 && otherParent) {
    setEventWindow(otherParent);
    delivered += DeliverToOwner(otherParent, events, count, 0x80000);
  }
  return delivered;
}

int OfferToRedirectingClient(WindowRecord* window, WireEvent* events, int count, uint32_t filter,
                             ClientRecord* requester) {
  if (!(window->eventMask & filter)) return 2;
  ClientRecord* owner = OwnerOf(window);
  if (owner == requester) return 0;
  return OfferEventsToClient(owner, events, count, window->eventMask, filter, nullptr);
}

// ---- Input focus and grabs on windows, and the pointer sprite's view of the tree.

void ForgetWindowInInput(WindowRecord*, int) {}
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
void qwmSetSelectionOwner(const char*) {}
int BridgeMode = 0;
Atom BridgedAtom = kAtomNone;
int ManualCutAndPaste = 0;
char ClipboardSelectionName[64] = "PRIMARY";
void EmptyWindowsClipboard() {}
bool PropertyToClipboard(WindowRecord*, Atom, Atom) { return false; }
bool ClipboardToProperty(WindowRecord*, Atom, Atom) { return false; }

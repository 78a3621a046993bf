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

// ---- Atoms, event state, input devices, sprite

void InitAtomTable() {}
void InitEventState() {}
int StartInputDevices() { return Success; }
void CloseAllInputDevices() {}
// The protocol's smallest and largest keycodes until the keyboard map defines them.
uint8_t CoreKeyboardMinKeycode() { return 8; }
uint8_t CoreKeyboardMaxKeycode() { return 255; }
uint32_t CorePointerMotionBufferSize() { return 0; }
void InitPointerSprite(WindowRecord*) {}

// ---- Selections, grabs, other clients' selections, colormaps

void ClearSelectionTable() {}
void ForgetClientSelections(ClientRecord*) {}
void ReleaseClientGrabs(ClientRecord*) {}
int RemovePassiveGrab(void*, XID) { return 0; }
int RemoveOtherClientSelection(void*, XID) { return 0; }
int DestroyColormap(void*, XID) { return 0; }
int ReleaseClientColorCells(void*, XID) { return 0; }
void InitShapeExtension() {}

// ---- Cursors: the root cursor is a plain record owned by the server client.

CursorRecord* OpenRootCursor(const char*, unsigned) {
  auto* cursor = static_cast<CursorRecord*>(Xalloc(sizeof(CursorRecord)));
  if (!cursor) return nullptr;
  std::memset(cursor, 0, sizeof *cursor);
  cursor->references = 1;
  if (!AddResource(FakeClientID(0), kResourceCursor, cursor)) return nullptr;
  return cursor;
}

int ReleaseCursor(void* value, XID) {
  auto* cursor = static_cast<CursorRecord*>(value);
  if (--cursor->references <= 0) Xdealloc(cursor);
  return 0;
}

// ---- GCs and pixmaps: no scratch GCs, no default stipple, no pixmaps yet.

int CreateScratchGCs(int) { return 1; }
void FreeScratchGCs(int) {}
int MakeDefaultStipple(int) { return 1; }
void DropDefaultStipple(int) {}
int DisposeGC(void*, XID) { return 0; }
int DestroyPixmapResource(void* value, XID) {
  auto* pixmap = static_cast<PixmapRecord*>(value);
  pixmap->drawable.screen->DestroyPixmap(pixmap);
  return 0;
}

// ---- Window tree: only the root window, as the connection block announces it.

int BuildRootWindow(ScreenRecord* screen) {
  auto* root = static_cast<WindowRecord*>(Xalloc(screen->totalWindowSize));
  auto* optional = static_cast<WindowOptional*>(Xalloc(sizeof(WindowOptional)));
  if (!root || !optional) {
    Xdealloc(root);
    Xdealloc(optional);
    return 0;
  }
  std::memset(root, 0, screen->totalWindowSize);
  std::memset(optional, 0, sizeof *optional);
  LayOutWindowPrivates(root, screen);
  optional->visual = screen->rootVisual;
  optional->colormap = screen->defColormap;
  optional->backingBitPlanes = 0xFFFFFFFFu;
  root->optional = optional;
  root->drawable.kind = kDrawableWindow;
  root->drawable.drawableClass = kInputOutput;
  root->drawable.depth = screen->rootDepth;
  root->drawable.width = screen->width;
  root->drawable.height = screen->height;
  root->drawable.screen = screen;
  root->drawable.serialNumber = NewDrawableSerial();
  root->drawable.id = FakeClientID(0);
  root->flags = kBackgroundPixel | kWindowBorderIsPixel | (3u << kWindowVisibilityShift) | (1u << kWindowGravityShift);
  root->background.pixel = screen->whitePixel;
  root->border.pixel = screen->blackPixel;
  RootWindowTable[screen->index] = root;
  return AddResource(root->drawable.id, kResourceWindow, root);
}

void FinishRootWindow(WindowRecord*) {}

int DestroyWindowAndChildren(void* value, XID) {
  auto* window = static_cast<WindowRecord*>(value);
  ScreenRecord* screen = window->drawable.screen;
  if (RootWindowTable && RootWindowTable[screen->index] == window) RootWindowTable[screen->index] = nullptr;
  Xdealloc(window->optional);
  Xdealloc(window);
  return 0;
}

int ChangeWindowParent(WindowRecord*, WindowRecord*, int, int, ClientRecord*) { return Success; }
void MapSingleWindow(WindowRecord*, ClientRecord*) {}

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

// The window requests: they check lengths and arguments, look the windows up and call the window tree.
#include "client.h"
#include "client_io.h"
#include "core_requests.h"
#include "heap.h"
#include "properties.h"
#include "resource.h"
#include "selections.h"
#include "swap.h"
#include "utilities.h"
#include "window_internal.h"

namespace {

// Callers must handle a null result; in this file they turn it into BadWindow.
WindowRecord* RequestWindow(ClientRecord* client, int offset) {
  return LookupClientWindow(RequestCard32(client, offset), client);
}

// Points into the request buffer itself, so the values are not copied and must be read before that
// buffer is reused. The offsets used are the ends of the fixed parts: 8 units of 4 bytes give 32,
// and 3 units give 12.
const uint32_t* RequestValues(ClientRecord* client, int offset) {
  return reinterpret_cast<const uint32_t*>(client->request + offset);
}

// Lengths count 4-byte units, and each set mask bit stands for one value of one unit. The match is
// exact: a create request with three bits set must be 8 + 3 = 11 units long. This is what lets
// later code walk the values by mask bits without running past the request.
bool HasValueList(const ClientRecord* client, uint32_t fixedUnits, uint32_t mask) {
  return client->requestLength == fixedUnits + static_cast<uint32_t>(CountMaskBits(mask));
}

// A status set on the client while the operation ran takes precedence over the operation's own
// result.
int Answer(ClientRecord* client, int result) { return client->status != 0 ? client->status : result; }

using WindowOperation = void (*)(WindowRecord* window, ClientRecord* client);

// Shared path for requests that carry just a window id at byte 4, which makes them exactly two
// units long. The operation returns nothing, so it can report a failure only through
// client->status.
int OnOneWindow(ClientRecord* client, WindowOperation operation) {
  if (client->requestLength != 2) return BadLength;
  WindowRecord* window = RequestWindow(client, 4);
  if (!window) return BadWindow;
  operation(window, client);
  return client->status;
}

}  // namespace

int HandleCreateWindow(ClientRecord* client) {
  // The fixed part is checked first because the mask at byte 28 lies within its 32 bytes; only
  // then can the full length be worked out from the mask.
  if (client->requestLength < 8) return BadLength;
  uint32_t mask = RequestCard32(client, 28);
  if (!HasValueList(client, 8, mask)) return BadLength;
  XID id = RequestCard32(client, 4);
  if (!IsLegalNewId(id, client)) {
    client->errorValue = id;
    return BadIDChoice;
  }
  WindowRecord* parent = RequestWindow(client, 8);
  if (!parent) return BadWindow;
  uint16_t width = RequestCard16(client, 16), height = RequestCard16(client, 18);
  if (width == 0 || height == 0) {
    client->errorValue = 0;
    return BadValue;
  }
  int error = Success;
  // Positions arrive as 16-bit fields and are signed, so 0xFFFF means -1. Width and height stay
  // unsigned.
  WindowRecord* window = CreateChildWindow(
      id, parent, static_cast<int16_t>(RequestCard16(client, 12)), static_cast<int16_t>(RequestCard16(client, 14)),
      width, height, RequestCard16(client, 20), RequestCard16(client, 22), mask, RequestValues(client, 32),
      RequestByte(client, 1), client, RequestCard32(client, 24), &error);
  // CreateChildWindow has already undone its work and set the error whenever it returns null, so
  // there is nothing to free here.
  if (!window) return error;
  // A failed entry destroys the window: its creator must not hear of that through its own selection.
  uint32_t eventMask = window->eventMask;
  window->eventMask = 0;
  if (!AddResource(id, kResourceWindow, window)) return BadAlloc;
  // The mask comes back only after the id is entered. On the failure path above the window is
  // already gone and must not be touched.
  window->eventMask = eventMask;
  return client->status;
}

int HandleChangeWindowAttributes(ClientRecord* client) {
  if (client->requestLength < 3) return BadLength;
  uint32_t mask = RequestCard32(client, 8);
  if (!HasValueList(client, 3, mask)) return BadLength;
  WindowRecord* window = RequestWindow(client, 4);
  if (!window) return BadWindow;
  return Answer(client, ChangeWindowAttributes(window, mask, RequestValues(client, 12), client));
}

int HandleGetWindowAttributes(ClientRecord* client) {
  return OnOneWindow(client, ReplyWindowAttributes);
}

int HandleDestroyWindow(ClientRecord* client) {
  return OnOneWindow(client, [](WindowRecord* window, ClientRecord*) {
    // A root window has no parent; destroying it by request is silently ignored. Other windows go
    // through the resource table, so that the id disappears together with the record.
    if (window->parent) ReleaseResource(window->drawable.id, 0);
  });
}

int HandleDestroySubwindows(ClientRecord* client) { return OnOneWindow(client, DestroySubwindows); }

int HandleChangeSaveSet(ClientRecord* client) {
  if (client->requestLength != 2) return BadLength;
  WindowRecord* window = RequestWindow(client, 4);
  if (!window) return BadWindow;
  // The save set is for other clients' windows, so a window whose id belongs to the requesting
  // client is refused.
  if (ClientSlotOfId(window->drawable.id) == client->index) return BadMatch;
  uint8_t mode = RequestByte(client, 1);
  if (mode > kSetModeDelete) {
    client->errorValue = mode;
    return BadValue;
  }
  return Answer(client, AlterSaveSet(client, window, mode));
}

// Both windows are looked up and all matching rules checked before ChangeWindowParent runs, so a
// refusal here leaves the tree as it was.
int HandleReparentWindow(ClientRecord* client) {
  if (client->requestLength != 4) return BadLength;
  WindowRecord* window = RequestWindow(client, 4);
  if (!window) return BadWindow;
  WindowRecord* parent = RequestWindow(client, 8);
  if (!parent) return BadWindow;
  if (window->drawable.screen != parent->drawable.screen) return BadMatch;
  // A parent-relative background is drawn with the parent's background, which works only when both
  // have the same depth.
  if (WindowBackgroundState(window) == kBackgroundParentRelative && window->drawable.depth != parent->drawable.depth)
    return BadMatch;
  // The same rule as in CreateChildWindow: an input-output window cannot live below an input-only
  // one.
  if (window->drawable.drawableClass != kInputOnly && parent->drawable.drawableClass == kInputOnly) return BadMatch;
  int result = ChangeWindowParent(window, parent, static_cast<int16_t>(RequestCard16(client, 12)),
                                  static_cast<int16_t>(RequestCard16(client, 14)), client);
  return Answer(client, result);
}

int HandleMapWindow(ClientRecord* client) { return OnOneWindow(client, MapSingleWindow); }
int HandleMapSubwindows(ClientRecord* client) { return OnOneWindow(client, MapSubwindows); }

int HandleUnmapWindow(ClientRecord* client) {
  return OnOneWindow(client, [](WindowRecord* window, ClientRecord*) { UnmapSingleWindow(window, false); });
}

int HandleUnmapSubwindows(ClientRecord* client) {
  return OnOneWindow(client, [](WindowRecord* window, ClientRecord*) { UnmapSubwindows(window); });
}

int HandleConfigureWindow(ClientRecord* client) {
  if (client->requestLength < 3) return BadLength;
  // The mask here has only 16 bits, unlike the 32-bit masks of the create and attribute requests.
  // With four bits set the request must be 3 + 4 = 7 units long.
  uint32_t mask = RequestCard16(client, 8);
  if (!HasValueList(client, 3, mask)) return BadLength;
  WindowRecord* window = RequestWindow(client, 4);
  if (!window) return BadWindow;
  return Answer(client, ConfigureWindow(window, mask, RequestValues(client, 12), client));
}

int HandleCirculateWindow(ClientRecord* client) {
  if (client->requestLength != 2) return BadLength;
  uint8_t direction = RequestByte(client, 1);
  // Only 0 and 1 are directions. This is tested before the window lookup, so a request with both
  // faults reports the direction.
  if (direction > 1) {
    client->errorValue = direction;
    return BadValue;
  }
  WindowRecord* window = RequestWindow(client, 4);
  if (!window) return BadWindow;
  return Answer(client, CirculateChildren(window, direction, client));
}

int HandleGetGeometry(ClientRecord* client) {
  if (client->requestLength != 2) return BadLength;
  XID id = RequestCard32(client, 4);
  // The lookup is by resource class rather than by window type, so pixmaps are accepted as well as
  // windows.
  auto* drawable = static_cast<DrawableHeader*>(LookupResourceByClass(id, kResourceDrawable));
  if (!drawable) {
    client->errorValue = id;
    return BadDrawable;
  }
  uint8_t reply[32];
  StartReply(reply, client, 0);
  reply[1] = drawable->depth;
  WindowRecord* root = RootWindowTable[drawable->screen->index];
  StoreCard32(reply + 8, root ? root->drawable.id : 0);
  // Pixmaps have no position or border, so those fields are filled only for windows. The cast
  // relies on the drawable header being at the start of the window record.
  if (drawable->kind != kDrawablePixmap) {
    auto* window = reinterpret_cast<WindowRecord*>(drawable);
    StoreCard16(reply + 12, static_cast<uint16_t>(ProtocolX(window)));
    StoreCard16(reply + 14, static_cast<uint16_t>(ProtocolY(window)));
    StoreCard16(reply + 20, window->borderWidth);
  }
  StoreCard16(reply + 16, drawable->width);
  StoreCard16(reply + 18, drawable->height);
  WriteReplyToClient(client, sizeof reply, reply);
  return client->status;
}

int HandleQueryTree(ClientRecord* client) {
  if (client->requestLength != 2) return BadLength;
  WindowRecord* window = RequestWindow(client, 4);
  if (!window) return BadWindow;
  uint32_t count = 0;
  // Walking from lastChild through prevSib lists the children from bottom to top, since new
  // windows are put in at the firstChild end.
  for (WindowRecord* child = window->lastChild; child; child = child->prevSib) ++count;
  uint8_t* ids = nullptr;
  if (count) {
    ids = static_cast<uint8_t*>(Xalloc(count * 4));
    // The list is allocated before any part of the reply is written, so a failure can still be
    // answered with an error alone.
    if (!ids) return BadAlloc;
    uint8_t* at = ids;
    for (WindowRecord* child = window->lastChild; child; child = child->prevSib, at += 4)
      StoreCard32(at, child->drawable.id);
  }
  uint8_t reply[32];
  // The extra reply length is in 4-byte units, and each id takes one: three children give a length
  // of 3 and 12 bytes of data.
  StartReply(reply, client, count);
  WindowRecord* root = RootWindowTable[window->drawable.screen->index];
  StoreCard32(reply + 8, root ? root->drawable.id : 0);
  StoreCard32(reply + 12, window->parent ? window->parent->drawable.id : 0);
  StoreCard16(reply + 16, count);
  WriteReplyToClient(client, sizeof reply, reply);
  if (count) {
    // The id list is sent apart from the 32-byte reply, so it is swapped here, id by id, for
    // clients of the other byte order.
    if (client->swapped)
      for (uint32_t i = 0; i < count; ++i) SwapBytes32(ids + 4 * i);
    ClientIo->WriteToClient(client, static_cast<int>(count * 4), ids);
  }
  Xdealloc(ids);
  return client->status;
}

void InstallWindowModelRequests(RequestHandler* table) {
  // The position in this array is the request's opcode, so the order of the entries matters and a
  // new one cannot be slipped in between.
  static const RequestHandler kHandlers[] = {
      nullptr,
      HandleCreateWindow,       // 1
      HandleChangeWindowAttributes,
      HandleGetWindowAttributes,
      HandleDestroyWindow,
      HandleDestroySubwindows,  // 5
      HandleChangeSaveSet,
      HandleReparentWindow,
      HandleMapWindow,
      HandleMapSubwindows,
      HandleUnmapWindow,        // 10
      HandleUnmapSubwindows,
      HandleConfigureWindow,
      HandleCirculateWindow,
      HandleGetGeometry,
      HandleQueryTree,          // 15
      HandleInternAtom,
      HandleGetAtomName,
      HandleChangeProperty,
      HandleDeleteProperty,
      HandleGetProperty,        // 20
      HandleListProperties,
      HandleSetSelectionOwner,
      HandleGetSelectionOwner,
      HandleConvertSelection,
  };
  // Starts at 1, which leaves table[0] as the caller had it; opcodes 1 to 24 are filled.
  for (int op = 1; op < static_cast<int>(sizeof kHandlers / sizeof kHandlers[0]); ++op) table[op] = kHandlers[op];
  table[114] = HandleRotateProperties;
}

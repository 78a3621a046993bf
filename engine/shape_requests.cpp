// The SHAPE requests, in the server's byte order and byte-swapped. Every reply is swapped here for a client
// of the other byte order: no SHAPE reply goes through the core reply swappers.
#include <cstring>

#include "client.h"
#include "client_io.h"
#include "dispatch.h"
#include "heap.h"
#include "protocol_bytes.h"
#include "resource.h"
#include "screen.h"
#include "gc.h"
#include "shape.h"
#include "swap.h"
#include "window.h"

namespace {

// Checks the SHAPE requests, dispatches them by minor opcode and hands the work to the shape code.
// A request in the other byte order first has its numbers swapped in place and then takes the same
// path as a native one. Rectangles, Mask and Combine each make a source region that ShapeOperate
// takes over, while the query requests read the current shape or the default box. Field checks
// come before a region is made, so their error returns have nothing to free. Replies are built in
// the server's order and swapped just before they are written.
int Fail(ClientRecord* client, int error, XID value) {
  client->errorValue = value;
  return error;
}

int16_t RequestInt16(const ClientRecord* client, int offset) { return static_cast<int16_t>(RequestCard16(client, offset)); }

bool ValidKind(int kind) { return kind == kShapeBounding || kind == kShapeClip; }
bool ValidOperation(int operation) { return operation >= kShapeSet && operation <= kShapeInvert; }

// The window's optional record must exist: callers either test for it or run EnsureWindowOptional
// first.
BoxRegion** ShapeSlot(WindowRecord* window, int kind) {
  return kind == kShapeBounding ? &window->optional->boundingShape : &window->optional->clipShape;
}

ShapeDefaultMaker DefaultMakerOf(int kind) { return kind == kShapeBounding ? DefaultBoundingRegion : DefaultClipRegion; }

// The 32-byte reply in the client's order: the head, then the 16-bit fields from byte first to byte end.
void WriteShapeReply(ClientRecord* client, uint8_t* reply, int first = 0, int end = 0) {
  if (client->swapped) {
    SwapBytes16(reply + 2);
    SwapBytes32(reply + 4);
    // The end is exclusive: QueryVersion passes 8 and 12, which swaps the fields at 8 and 10. A
    // reply with 32-bit fields beyond the head has to swap those itself beforehand.
    for (int at = first; at < end; at += 2) SwapBytes16(reply + at);
  }
  ClientIo->WriteToClient(client, 32, reply);
}

int Answer(ClientRecord* client, int status) { return status != Success ? status : client->status; }

// The common end of Rectangles, Mask and Combine: the source region (owned by the call; null when it could
// not be made) is combined into the window's shape at the request's offset.
int ApplySourceRegion(ClientRecord* client, WindowRecord* window, int kind, int operation, BoxRegion* region) {
  // Null means failure here and never "no shape". HandleShapeMask, where a null region is a legal
  // source, therefore makes its own call to ShapeOperate.
  if (!region) return BadAlloc;
  // ShapeSlot points into the optional record, so the record has to be there before the slot is
  // taken.
  if (!EnsureWindowOptional(window)) {
    DisposeRegion(region);
    return BadAlloc;
  }
  // ShapeOperate disposes of the region or keeps it, also when it fails, so it must not be touched
  // afterwards.
  return Answer(client, ShapeOperate(client, window, kind, ShapeSlot(window, kind), region, operation,
                                     RequestInt16(client, 12), RequestInt16(client, 14), DefaultMakerOf(kind)));
}

}  // namespace

int HandleShapeRequest(ClientRecord* client) {
  switch (client->request[1]) {
    case kShapeQueryVersion: return HandleShapeQueryVersion(client);
    case kShapeRectangles: return HandleShapeRectangles(client);
    case kShapeMask: return HandleShapeMask(client);
    case kShapeCombine: return HandleShapeCombine(client);
    case kShapeOffset: return HandleShapeOffset(client);
    case kShapeQueryExtents: return HandleShapeQueryExtents(client);
    case kShapeSelectInput: return HandleShapeSelectInput(client);
    case kShapeInputSelected: return HandleShapeInputSelected(client);
    case kShapeGetRectangles: return HandleShapeGetRectangles(client);
    default: return BadRequest;
  }
}

int HandleShapeQueryVersion(ClientRecord* client) {
  if (client->requestLength != 1) return BadLength;
  uint8_t reply[32];
  StartReply(reply, client, 0);
  StoreCard16(reply + 8, 1);
  StoreCard16(reply + 10, 0);
  WriteShapeReply(client, reply, 8, 12);
  return client->status;
}

int HandleShapeRectangles(ClientRecord* client) {
  if (client->requestLength < 4) return BadLength;
  // The length check above keeps the subtraction from wrapping, and the 64-bit product cannot
  // overflow. A request of 6 units carries 6 * 4 - 16 = 8 bytes, one rectangle.
  uint64_t listBytes = static_cast<uint64_t>(client->requestLength) * 4 - 16;
  if (listBytes % 8) return BadLength;
  // ShapeNotify events are stamped from the server clock, so it is brought up to date before the
  // change.
  AdvanceServerClock();
  WindowRecord* window = LookupClientWindow(RequestCard32(client, 8), client);
  if (!window) return BadWindow;
  int operation = RequestByte(client, 4), kind = RequestByte(client, 5), ordering = RequestByte(client, 6);
  if (!ValidKind(kind)) return Fail(client, BadValue, static_cast<XID>(kind));
  if (!ValidOperation(operation)) return Fail(client, BadValue, static_cast<XID>(operation));
  if (ordering > 3) return Fail(client, BadValue, static_cast<XID>(ordering));
  auto count = static_cast<uint32_t>(listBytes / 8);
  auto* rectangles = reinterpret_cast<const WireRectangle*>(client->request + 16);
  // The ordering is the client's claim about its list; it is tested before the region builder is
  // told of it.
  if (!RectanglesFollowOrdering(count, rectangles, ordering)) return BadMatch;
  // The four orderings map to clip types in steps of 4, from kClipUnsorted for 0 to kClipUnsorted
  // + 12 for 3; larger values were refused above.
  BoxRegion* region = RectanglesToRegion(static_cast<int>(count), rectangles, kClipUnsorted + 4 * ordering);
  return ApplySourceRegion(client, window, kind, operation, region);
}

int HandleShapeMask(ClientRecord* client) {
  if (client->requestLength != 5) return BadLength;
  AdvanceServerClock();
  WindowRecord* window = LookupClientWindow(RequestCard32(client, 8), client);
  if (!window) return BadWindow;
  XID pixmapId = RequestCard32(client, 16);
  PixmapRecord* pixmap = nullptr;
  // Id 0 is None. The pixmap and the region then stay null, and ShapeOperate takes the null source
  // as "no shape".
  if (pixmapId != 0) {
    pixmap = static_cast<PixmapRecord*>(LookupResourceByType(pixmapId, kResourcePixmap));
    if (!pixmap) return Fail(client, BadPixmap, pixmapId);
  }
  int operation = RequestByte(client, 4), kind = RequestByte(client, 5);
  if (!ValidKind(kind)) return Fail(client, BadValue, static_cast<XID>(kind));
  if (!ValidOperation(operation)) return Fail(client, BadValue, static_cast<XID>(operation));
  BoxRegion* region = nullptr;
  if (pixmap) {
    // A mask must be one bit deep and belong to the window's screen.
    if (pixmap->drawable.screen != window->drawable.screen || pixmap->drawable.depth != 1) return BadMatch;
    ScreenRecord* screen = pixmap->drawable.screen;
    region = screen->ClipMaskToRegion ? screen->ClipMaskToRegion(pixmap) : nullptr;
    // A null region must not go on from here, as it would be taken for a Mask of None and could
    // remove the window's shape.
    if (!region) return BadAlloc;
  }
  if (!EnsureWindowOptional(window)) {
    DisposeRegion(region);
    return BadAlloc;
  }
  return Answer(client, ShapeOperate(client, window, kind, ShapeSlot(window, kind), region, operation,
                                     RequestInt16(client, 12), RequestInt16(client, 14), DefaultMakerOf(kind)));
}

int HandleShapeCombine(ClientRecord* client) {
  if (client->requestLength != 5) return BadLength;
  AdvanceServerClock();
  WindowRecord* window = LookupClientWindow(RequestCard32(client, 8), client);
  if (!window) return BadWindow;
  WindowRecord* sourceWindow = LookupClientWindow(RequestCard32(client, 16), client);
  if (!sourceWindow) return BadWindow;
  int operation = RequestByte(client, 4), kind = RequestByte(client, 5), sourceKind = RequestByte(client, 6);
  if (!ValidKind(kind)) return Fail(client, BadValue, static_cast<XID>(kind));
  if (!ValidKind(sourceKind)) return Fail(client, BadValue, static_cast<XID>(sourceKind));
  if (!ValidOperation(operation)) return Fail(client, BadValue, static_cast<XID>(operation));
  if (sourceWindow->drawable.screen != window->drawable.screen) return BadMatch;
  BoxRegion* region;
  if (const BoxRegion* shape = WindowShape(sourceWindow, sourceKind)) {
    // ShapeOperate shifts and consumes its source, so the source window's own shape is copied.
    // That also makes it possible to combine a window with itself.
    region = NewRegion(nullptr, 1);
    if (region && !CopyRegion(region, shape)) {
      DisposeRegion(region);
      // Clearing the pointer makes ApplySourceRegion answer BadAlloc.
      region = nullptr;
    }
  } else {
    // The default is that of the source window and source kind, which can differ from the
    // destination's.
    region = DefaultMakerOf(sourceKind)(sourceWindow);
  }
  return ApplySourceRegion(client, window, kind, operation, region);
}

int HandleShapeOffset(ClientRecord* client) {
  if (client->requestLength != 4) return BadLength;
  AdvanceServerClock();
  WindowRecord* window = LookupClientWindow(RequestCard32(client, 8), client);
  if (!window) return BadWindow;
  int kind = RequestByte(client, 4);
  if (!ValidKind(kind)) return Fail(client, BadValue, static_cast<XID>(kind));
  // The optional record is tested before ShapeSlot reads through it; a root window is left alone,
  // as in ShapeOperate.
  if (window->optional && window->parent) {
    BoxRegion* shape = *ShapeSlot(window, kind);
    if (shape) {
      // The stored region is moved in place, with no copy and no change of owner. An unshaped
      // window has nothing to move.
      ShiftRegion(shape, RequestInt16(client, 12), RequestInt16(client, 14));
      SetWindowShape(window);
    }
  }
  // Sent even when nothing was moved.
  NotifyShapeChange(window, kind);
  return client->status;
}

int HandleShapeQueryExtents(ClientRecord* client) {
  if (client->requestLength != 2) return BadLength;
  WindowRecord* window = LookupClientWindow(RequestCard32(client, 4), client);
  if (!window) return BadWindow;
  const BoxRegion* bounding = WindowShape(window, kShapeBounding);
  const BoxRegion* clip = WindowShape(window, kShapeClip);
  uint8_t reply[32];
  StartReply(reply, client, 0);
  reply[8] = bounding ? 1 : 0;
  reply[9] = clip ? 1 : 0;
  // Extents are sent in either case; the flags at bytes 8 and 9 tell a real shape from the default
  // box.
  StoreShapeBox(reply + 12, bounding ? bounding->extents : DefaultShapeBox(window, kShapeBounding));
  StoreShapeBox(reply + 20, clip ? clip->extents : DefaultShapeBox(window, kShapeClip));
  WriteShapeReply(client, reply, 12, 28);
  return client->status;
}

int HandleShapeSelectInput(ClientRecord* client) {
  if (client->requestLength != 3) return BadLength;
  WindowRecord* window = LookupClientWindow(RequestCard32(client, 4), client);
  if (!window) return BadWindow;
  int enable = RequestByte(client, 8);
  if (enable > 1) return Fail(client, BadValue, static_cast<XID>(enable));
  // The same client selecting twice, or deselecting without a selection, is a success without
  // effect in SelectShapeInput.
  return Answer(client, SelectShapeInput(window, client, enable));
}

int HandleShapeInputSelected(ClientRecord* client) {
  if (client->requestLength != 2) return BadLength;
  WindowRecord* window = LookupClientWindow(RequestCard32(client, 4), client);
  if (!window) return BadWindow;
  uint8_t reply[32];
  StartReply(reply, client, 0);
  reply[1] = ShapeSelectionOf(window, client) ? 1 : 0;
  WriteShapeReply(client, reply);
  return client->status;
}

int HandleShapeGetRectangles(ClientRecord* client) {
  if (client->requestLength != 3) return BadLength;
  WindowRecord* window = LookupClientWindow(RequestCard32(client, 4), client);
  if (!window) return BadWindow;
  int kind = RequestByte(client, 8);
  if (!ValidKind(kind)) return Fail(client, BadValue, static_cast<XID>(kind));
  const BoxRegion* shape = WindowShape(window, kind);
  RegionBox fallback = DefaultShapeBox(window, kind);
  // An unshaped window answers with its default box as the only rectangle. The pointer refers to
  // the local fallback, which lives until the list has been filled.
  const RegionBox* boxes = shape ? RegionBoxes(shape) : &fallback;
  uint32_t count = shape ? static_cast<uint32_t>(RegionBoxCount(shape)) : 1;
  uint64_t bytes = static_cast<uint64_t>(count) * 8;
  // A reply length is 32 bits of 4-byte units; a region that large cannot be answered.
  if (bytes > 0x7FFFFFF0u) return BadAlloc;
  // An empty region needs no bytes; asking for 1 keeps a null result meaning that the heap
  // refused.
  auto* list = static_cast<uint8_t*>(Xalloc(bytes ? static_cast<uint32_t>(bytes) : 1));
  if (!list) return BadAlloc;
  for (uint32_t i = 0; i < count; ++i) {
    StoreShapeBox(list + 8 * i, boxes[i]);
    // The list is sent apart from the head, so WriteShapeReply never sees it and each rectangle's
    // four fields are swapped here.
    if (client->swapped)
      for (int at = 0; at < 8; at += 2) SwapBytes16(list + 8 * i + at);
  }
  uint8_t reply[32];
  // A rectangle is 8 bytes, two units, so 3 rectangles give a length of 6.
  StartReply(reply, client, 2 * count);
  reply[1] = 3;  // YXBanded
  StoreCard32(reply + 8, count);
  // WriteShapeReply swaps only 16-bit fields past the head, so this 32-bit count is done here.
  if (client->swapped) SwapBytes32(reply + 8);
  WriteShapeReply(client, reply);
  if (bytes) ClientIo->WriteToClient(client, static_cast<int>(bytes), list);
  Xdealloc(list);
  return client->status;
}

// ---- Byte-swapped requests: the request's numbers turned into the server's order in place, then the
// normal handler.

int HandleSwappedShapeRequest(ClientRecord* client) {
  uint8_t* r = client->request;
  int minor = r[1];
  if (minor > kShapeGetRectangles) return BadRequest;
  SwapBytes16(r + 2);
  // The length checks below use this value and come before the swaps, which keeps the swaps inside
  // the request.
  uint32_t length = client->requestLength;
  switch (minor) {
    case kShapeQueryVersion:
      break;
    case kShapeRectangles:
      if (length < 4) return BadLength;
      SwapBytes32(r + 8);
      SwapBytes16(r + 12);
      SwapBytes16(r + 14);
      // A rectangle has four 16-bit numbers: 6 units give 6 * 2 - 8 = 4 swaps. A list that is not
      // a whole number of rectangles is swapped as well and then refused by HandleShapeRectangles.
      for (uint32_t i = 0; i < length * 2 - 8; ++i) SwapBytes16(r + 16 + 2 * i);
      break;
    case kShapeMask:
    case kShapeCombine:
      if (length != 5) return BadLength;
      SwapBytes32(r + 8);
      SwapBytes16(r + 12);
      SwapBytes16(r + 14);
      SwapBytes32(r + 16);
      break;
    case kShapeOffset:
      if (length != 4) return BadLength;
      SwapBytes32(r + 8);
      SwapBytes16(r + 12);
      SwapBytes16(r + 14);
      break;
    case kShapeQueryExtents:
    case kShapeInputSelected:
      if (length != 2) return BadLength;
      SwapBytes32(r + 4);
      break;
    case kShapeSelectInput:
    case kShapeGetRectangles:
      if (length != 3) return BadLength;
      // Only the window id needs swapping; the enable flag or kind at byte 8 is a single byte.
      SwapBytes32(r + 4);
      break;
  }
  return HandleShapeRequest(client);
}

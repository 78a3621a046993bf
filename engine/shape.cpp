// The SHAPE extension: registration, shape arithmetic on windows, and ShapeNotify to the selecting clients.
#include "shape.h"

#include <cstring>

#include "client.h"
#include "core_requests.h"
#include "dispatch.h"
#include "events.h"
#include "extension.h"
#include "heap.h"
#include "protocol_bytes.h"
#include "resource.h"
#include "swap.h"
#include "window.h"

namespace {

// Keeps the bounding and clip shapes of windows, combines new regions into them and tells the
// selecting clients about changes. A null shape means the window is unshaped, and a default box
// computed from its size then stands in. ShapeOperate takes over a source region, updates the
// stored one, calls SetWindowShape and then notifies. A selection is reachable both from its
// window's list and through a resource of its client, so it goes away with whichever ends first,
// and the code freeing it has to detach it from the other side too.
ResourceType ShapeListType = 0;  // value: ShapeSelection** (the head cell), id: the window
ResourceType ShapeEntryType = 0;  // value: ShapeSelection*, id: a server-internal id of the client
int EventBase = 0;

BoxRegion* RegionOfBox(const RegionBox& box) {
  // A box without area is turned into an empty region rather than one holding a degenerate box.
  bool empty = box.x1 >= box.x2 || box.y1 >= box.y2;
  return NewRegion(empty ? nullptr : &box, 1);
}

// The operation on an existing destination; 0 when the heap refused (dest is then empty).
int CombineIntoShape(BoxRegion* dest, BoxRegion* source, int operation) {
  switch (operation) {
    case kShapeUnion: return UnionRegions(dest, dest, source);
    case kShapeIntersect: return IntersectRegions(dest, dest, source);
    case kShapeSubtract: return SubtractRegions(dest, dest, source);
    // The operands are reversed: what remains is the part of the source outside the old shape.
    case kShapeInvert: return SubtractRegions(dest, source, dest);
    default: return 1;
  }
}

// Null until a client first selects on the window. The head cell stays after the last selection is
// dropped, so callers also have to allow for an empty list.
ShapeSelection** SelectionListOf(const WindowRecord* window) {
  return static_cast<ShapeSelection**>(LookupResourceByType(window->drawable.id, ShapeListType));
}

}  // namespace

void InitShapeExtension() {
  EventBase = 0;
  ShapeListType = NewResourceType(FreeShapeSelectionList);
  ShapeEntryType = NewResourceType(FreeShapeSelection);
  if (!ShapeListType || !ShapeEntryType) return;
  ExtensionEntry* entry = RegisterExtension("SHAPE", 1, 0, HandleShapeRequest, HandleSwappedShapeRequest,
                                            ResetShapeExtension, MinorOpcodeFromRequest);
  if (!entry) return;
  EventBase = entry->eventBase;
  EventSwapTable[EventBase] = SwapShapeNotifyEvent;
}

// The registry clears the request and event slots at a reset; the extension forgets its event base.
void ResetShapeExtension(ExtensionEntry*) { EventBase = 0; }

int ShapeEventBase() { return EventBase; }

BoxRegion* WindowShape(const WindowRecord* window, int kind) {
  if (!window->optional) return nullptr;
  return kind == kShapeBounding ? window->optional->boundingShape : window->optional->clipShape;
}

RegionBox DefaultShapeBox(const WindowRecord* window, int kind) {
  if (kind == kShapeClip) return {0, 0, window->drawable.width, window->drawable.height};
  int32_t b = window->borderWidth;
  // Coordinates are relative to the window's origin inside the border: a 100x50 window with border
  // 2 gives (-2, -2, 102, 52), which StoreShapeBox sends as x -2, y -2, width 104, height 54.
  return {-b, -b, window->drawable.width + b, window->drawable.height + b};
}

void StoreShapeBox(uint8_t* p, const RegionBox& box) {
  StoreCard16(p, static_cast<uint32_t>(box.x1));
  StoreCard16(p + 2, static_cast<uint32_t>(box.y1));
  StoreCard16(p + 4, static_cast<uint32_t>(box.x2 - box.x1));
  StoreCard16(p + 6, static_cast<uint32_t>(box.y2 - box.y1));
}

BoxRegion* DefaultBoundingRegion(WindowRecord* window) { return RegionOfBox(DefaultShapeBox(window, kShapeBounding)); }
BoxRegion* DefaultClipRegion(WindowRecord* window) { return RegionOfBox(DefaultShapeBox(window, kShapeClip)); }

// Owns source from the call on: it is either installed as the window's shape or disposed of before
// returning. A null source is allowed, and destination is the window's own slot, which may hold
// null.
int ShapeOperate(ClientRecord* client, WindowRecord* window, int kind, BoxRegion** destination, BoxRegion* source,
                 int operation, int xOffset, int yOffset, ShapeDefaultMaker defaultMaker) {
  if (operation < kShapeSet || operation > kShapeInvert) {
    DisposeRegion(source);
    client->errorValue = static_cast<XID>(operation);
    return BadValue;
  }
  if (source && (xOffset || yOffset)) ShiftRegion(source, xOffset, yOffset);
  // A root window cannot be shaped; the request succeeds without effect or notification.
  if (!window->parent) {
    DisposeRegion(source);
    return Success;
  }
  BoxRegion* dest = *destination;
  int status = Success;
  // A missing source ("no shape", a Mask of None) stands for the window's default shape wherever the
  // operation needs a region to work with; the region code never sees a null region.
  if (!source && dest && (operation == kShapeIntersect || operation == kShapeSubtract || operation == kShapeInvert)) {
    source = defaultMaker(window);
    if (!source) return BadAlloc;
  }
  switch (operation) {
    case kShapeSet:
      DisposeRegion(dest);
      *destination = source;
      // The window holds the region now; clearing source keeps the common disposal below from
      // freeing it.
      source = nullptr;
      break;
    case kShapeUnion:
      // An unshaped destination stays unshaped under a union.
      if (dest && source && !UnionRegions(dest, dest, source)) status = BadAlloc;
      break;
    case kShapeIntersect:
      if (!dest) {
        *destination = source;
        source = nullptr;
      } else if (!CombineIntoShape(dest, source, operation)) {
        status = BadAlloc;
      }
      break;
    case kShapeSubtract:
      if (!dest) {
        // An unshaped window has no region to subtract from, so its default shape is made real
        // first.
        dest = defaultMaker(window);
        if (!dest) {
          DisposeRegion(source);
          return BadAlloc;
        }
        *destination = dest;
      }
      if (source && !CombineIntoShape(dest, source, operation)) status = BadAlloc;
      break;
    case kShapeInvert:
      if (!dest) {
        // The result is an empty region and not null, because null would mean unshaped.
        dest = NewRegion(nullptr, 1);
        if (!dest) {
          DisposeRegion(source);
          return BadAlloc;
        }
        *destination = dest;
      } else if (!CombineIntoShape(dest, source, operation)) {
        status = BadAlloc;
      }
      break;
  }
  DisposeRegion(source);
  // Also reached after a failed combination: the stored region has changed by then, and the window
  // has to follow it.
  SetWindowShape(window);
  NotifyShapeChange(window, kind);
  return status;
}

void NotifyShapeChange(WindowRecord* window, int kind) {
  ShapeSelection** list = SelectionListOf(window);
  if (!list || !*list) return;
  const BoxRegion* shape = WindowShape(window, kind);
  RegionBox box = shape ? shape->extents : DefaultShapeBox(window, kind);
  WireEvent event;
  std::memset(&event, 0, sizeof event);
  event.bytes[0] = static_cast<uint8_t>(EventBase);
  event.bytes[1] = static_cast<uint8_t>(kind);
  StoreCard32(event.bytes + 4, window->drawable.id);
  StoreShapeBox(event.bytes + 8, box);
  StoreCard32(event.bytes + 16, ServerClock.milliseconds);
  event.bytes[20] = shape ? 1 : 0;
  for (ShapeSelection* s = *list; s; s = s->next) {
    ClientRecord* client = s->client;
    if (client == ServerClient || client->gone) continue;
    // The sequence number is the one field that differs between receivers, so a single event
    // buffer is reused for the whole list.
    StoreCard16(event.bytes + 2, client->sequence & 0xFFFF);
    WriteClientEvents(client, 1, &event);
  }
}

void SwapShapeNotifyEvent(const uint8_t* event, uint8_t* output) {
  std::memset(output, 0, 32);
  output[0] = event[0];
  output[1] = event[1];
  // Bytes 2 to 19 hold all the multi-byte fields; they are copied first and swapped in the output,
  // so the caller's event stays unchanged.
  std::memcpy(output + 2, event + 2, 18);
  SwapBytes16(output + 2);
  SwapBytes32(output + 4);
  for (int at = 8; at < 16; at += 2) SwapBytes16(output + at);
  SwapBytes32(output + 16);
  output[20] = event[20];
}

// ---- Selections

ShapeSelection* ShapeSelectionOf(WindowRecord* window, ClientRecord* client) {
  ShapeSelection** list = SelectionListOf(window);
  for (ShapeSelection* s = list ? *list : nullptr; s; s = s->next)
    if (s->client == client) return s;
  return nullptr;
}

int SelectShapeInput(WindowRecord* window, ClientRecord* client, int enable) {
  ShapeSelection* existing = ShapeSelectionOf(window, client);
  ShapeSelection** list = SelectionListOf(window);
  if (!enable) {
    if (!existing) return Success;
    // The 1 keeps the delete function from running, so the entry is still valid for the unlinking
    // and is freed once below.
    ReleaseResourceByType(existing->id, ShapeEntryType, 1);
    for (ShapeSelection** p = list; *p; p = &(*p)->next) {
      if (*p == existing) {
        *p = existing->next;
        break;
      }
    }
    Xdealloc(existing);
    return Success;
  }
  if (existing) return Success;
  auto* entry = static_cast<ShapeSelection*>(Xalloc(sizeof(ShapeSelection)));
  if (!entry) return BadAlloc;
  *entry = {nullptr, client, window->drawable.id, FakeClientID(client->index)};
  if (!AddResource(entry->id, ShapeEntryType, entry)) return BadAlloc;  // AddResource ran the delete function
  if (!list) {
    list = static_cast<ShapeSelection**>(Xalloc(sizeof(ShapeSelection*)));
    // Must be null before AddResource, whose failure runs FreeShapeSelectionList on this cell and
    // walks whatever it points to.
    if (list) *list = nullptr;
    if (!list || !AddResource(window->drawable.id, ShapeListType, list)) {
      ReleaseResourceByType(entry->id, ShapeEntryType, 1);
      Xdealloc(entry);
      return BadAlloc;
    }
  }
  // Linking comes last, so no failure above can leave a freed entry in the list.
  entry->next = *list;
  *list = entry;
  return Success;
}

// Runs when the client's resource is deleted. It unlinks the entry before freeing it, because the
// window's list may outlive the client; a missing list just means there is nothing to unlink.
int FreeShapeSelection(void* value, XID) {
  auto* entry = static_cast<ShapeSelection*>(value);
  auto* list = static_cast<ShapeSelection**>(LookupResourceByType(entry->window, ShapeListType));
  if (list) {
    for (ShapeSelection** p = list; *p; p = &(*p)->next) {
      if (*p == entry) {
        *p = entry->next;
        break;
      }
    }
  }
  Xdealloc(entry);
  return 0;
}

int FreeShapeSelectionList(void* value, XID) {
  auto* list = static_cast<ShapeSelection**>(value);
  while (ShapeSelection* entry = *list) {
    *list = entry->next;
    // The client's resource is dropped without its delete function; left in place, it would later
    // free this entry a second time.
    ReleaseResourceByType(entry->id, ShapeEntryType, 1);
    Xdealloc(entry);
  }
  Xdealloc(list);
  return 0;
}

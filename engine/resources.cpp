// Resource ids and the per-client resource tables: every X resource lives under its id in the table of the
// client whose slot the id names, and leaves through its type's delete function.
#include "resource.h"

#include <cstring>

#include "client.h"
#include "colormap.h"
#include "cursor.h"
#include "drawable.h"
#include "event_selections.h"
#include "font_system.h"
#include "gc.h"
#include "grabs.h"
#include "heap.h"
#include "log.h"
#include "screen.h"
#include "utilities.h"
#include "window.h"

// Resources hang in chained hash buckets, one table per client slot, with slot 0 holding the
// server's own. AddResource puts an entry at the head of its chain, the lookups walk that chain by
// type or class, and the release functions unlink an entry before they run its type's delete
// function, because that function may come back into the same table. InitClientResourceTable has
// to run before a slot can take resources; for slot 0 it also rebuilds the type registry, so
// NewResourceType comes after it. The drawable and GC cached in client records are dropped along
// with the ids they name.
ClientResourceTable ClientResources[33];

namespace {

constexpr int kInitialHashBits = 6;
// ResourceHash has no case wider than 11 bits, so tables stop growing at 2048 buckets and the
// chains lengthen from there.
constexpr int kMaxHashBits = 11;
constexpr int kCoreTypeCount = 10;  // type 0 and the nine core types
constexpr XID kServerClientFirstId = 32;

ResourceType LastResourceType;
// Type numbers have to stay below this bit. ResourceTypeMask covers the bits under it and cuts a
// type down to its index in DeleteFunctions.
ResourceType LowestClassBit;
ResourceType ResourceTypeMask;
DeleteFunction* DeleteFunctions;
uint32_t DeleteFunctionCount;

int DeleteNothing(void*, XID) { return 0; }

// Null covers both a slot out of range and a slot whose table is not built or already released, so
// callers can treat either as an id that isn't there.
ClientResourceTable* TableOfId(XID id) {
  int slot = ClientSlotOfId(id);
  if (slot >= kMaxClients) return nullptr;
  ClientResourceTable* table = &ClientResources[slot];
  return table->buckets ? table : nullptr;
}

// Class bits are masked off before indexing. A number that was not registered is passed over
// silently, and the value is then left as it is.
void CallDeleteFunction(ResourceType type, void* value, XID id) {
  uint32_t number = type & ResourceTypeMask;
  if (number < DeleteFunctionCount && DeleteFunctions[number]) DeleteFunctions[number](value, id);
}

// The new array is allocated before the old one goes, so a failure leaves the previous registry
// usable. Success forgets the types that NewResourceType added; the next one handed out is 10
// again.
bool ResetTypeRegistry() {
  auto* functions = static_cast<DeleteFunction*>(Xalloc(kCoreTypeCount * sizeof(DeleteFunction)));
  if (!functions) return false;
  Xdealloc(DeleteFunctions);
  DeleteFunctions = functions;
  DeleteFunctionCount = kCoreTypeCount;
  LastResourceType = kCoreTypeCount - 1;
  LowestClassBit = 0x40000000u;
  ResourceTypeMask = 0x3FFFFFFFu;
  DeleteFunctions[0] = DeleteNothing;
  // These three constants are cut to their low byte to serve as an index; the ones further down
  // are used as they are.
  DeleteFunctions[kResourceWindow & 0xFF] = DestroyWindowAndChildren;
  DeleteFunctions[kResourcePixmap & 0xFF] = DestroyPixmapResource;
  DeleteFunctions[kResourceGC & 0xFF] = DisposeGC;
  DeleteFunctions[kResourceFont] = ReleaseFont;
  DeleteFunctions[kResourceCursor] = ReleaseCursor;
  DeleteFunctions[kResourceColormap] = DestroyColormap;
  DeleteFunctions[kResourceColormapCells] = ReleaseClientColorCells;
  DeleteFunctions[kResourceOtherClient] = RemoveOtherClientSelection;
  DeleteFunctions[kResourcePassiveGrab] = RemovePassiveGrab;
  return true;
}

// Doubles the buckets and relinks the existing entries, so pointers to entries stay valid. When
// the allocation fails the old table simply stays in use with longer chains, which is why nothing
// is reported.
void GrowTable(ClientResourceTable* table) {
  int bits = table->hashBits + 1;
  int count = table->bucketCount * 2;
  auto* buckets = static_cast<ResourceEntry**>(Xalloc(static_cast<uint32_t>(count) * sizeof(ResourceEntry*)));
  if (!buckets) return;
  std::memset(buckets, 0, static_cast<size_t>(count) * sizeof(ResourceEntry*));
  for (int i = 0; i < table->bucketCount; ++i) {
    ResourceEntry* entry = table->buckets[i];
    while (entry) {
      // The link is saved first because moving the entry to its new chain overwrites it. Pushing
      // at the head also turns round the order of entries that land together.
      ResourceEntry* next = entry->next;
      ResourceEntry** head = &buckets[ResourceHash(entry->id, bits)];
      entry->next = *head;
      *head = entry;
      entry = next;
    }
  }
  Xdealloc(table->buckets);
  table->buckets = buckets;
  table->bucketCount = count;
  table->hashBits = bits;
}

bool IdInUse(const ClientResourceTable* table, XID id) {
  for (const ResourceEntry* e = table->buckets[ResourceHash(id, table->hashBits)]; e; e = e->next)
    if (e->id == id) return true;
  return false;
}

// The lowest id in [low, high] that no entry carries; remembers the last one found and reuses it while it
// stays inside the bounds asked for.
bool FindFreeId(const ClientResourceTable* table, XID low, XID high, XID* found) {
  // One remembered id serves the tables of all slots. The bounds turn away an id of another slot,
  // as the slot is part of the id, and IdInUse catches one that was taken since.
  static XID lastFound = 0;
  if (lastFound >= low && lastFound <= high && !IdInUse(table, lastFound)) {
    *found = lastFound;
    return true;
  }
  // The 64-bit counter can pass high even when high is the largest 32-bit id; a 32-bit one would
  // wrap and keep the loop running.
  for (uint64_t id = low; id <= high; ++id) {
    if (!IdInUse(table, static_cast<XID>(id))) {
      lastFound = static_cast<XID>(id);
      *found = lastFound;
      return true;
    }
  }
  return false;
}

// Narrows the slot's server id range around every id in use to the larger half that still has a free id;
// false when nothing is left.
bool SearchServerIdRange(int slot, XID* lowOut, XID* highOut) {
  ClientResourceTable* table = &ClientResources[slot];
  XID base = static_cast<XID>(slot) << kClientIdShift;
  // Signed 64-bit bounds let id - 1 and id + 1 step past either end without wrapping, and an
  // emptied range shows as high below low.
  int64_t low = (slot == 0 ? kServerClientFirstId : kServerInternalIdBit) | base;
  int64_t high = low | kClientIdMask;
  XID found = 0;
  for (int i = 0; i < table->bucketCount && low <= high; ++i) {
    for (ResourceEntry* e = table->buckets[i]; e && low <= high; e = e->next) {
      int64_t id = e->id;
      if (id < low || id > high) continue;
      // Each id met inside the range is cut away with one side of it, so what remains at the end
      // holds no id in use. With 32 to 1000 left and id 40 in use, 960 ids lie above and 8 below,
      // so the range becomes 41 to 1000 if a free id exists there; otherwise it becomes 32 to 39.
      if (high - id > id - low) {
        if (FindFreeId(table, static_cast<XID>(id + 1), static_cast<XID>(high), &found))
          low = id + 1;
        else
          high = id - 1;
      } else {
        if (id > low && FindFreeId(table, static_cast<XID>(low), static_cast<XID>(id - 1), &found))
          high = id - 1;
        else
          low = id + 1;
      }
    }
  }
  if (high < low) return false;
  *lowOut = static_cast<XID>(low);
  *highOut = static_cast<XID>(high);
  return true;
}

// A client may have another client's drawable cached, so the whole client table is searched.
// Unlike ForgetCachedId this leaves the cache empty instead of pointing it at the root window.
void ForgetLastDrawable(XID id) {
  for (int i = 0; i < ClientTableEnd; ++i) {
    ClientRecord* c = ClientTable ? ClientTable[i] : nullptr;
    if (c && c->lastDrawableId == id) {
      c->lastDrawableId = 0;
      c->lastDrawable = nullptr;
    }
  }
}

WindowRecord* FirstRoot() { return RootWindowTable ? RootWindowTable[0] : nullptr; }

}  // namespace

// Drops the slot bits and folds the higher id bits onto the lower ones. Id 69 (0x45) gives 0x45 ^
// 0x01 = 0x44, which is bucket 4 of 64, but bucket 69 of 128 once the table has grown. The result
// has to stay below the table's bucketCount, so hashBits and bucketCount change together.
int ResourceHash(XID id, int hashBits) {
  uint32_t v = id & kClientIdMask;
  switch (hashBits) {
    case 6: return static_cast<int>((v ^ (v >> 6) ^ (v >> 12)) & 0x3F);
    case 7: return static_cast<int>((v ^ (v >> 7) ^ (v >> 13)) & 0x7F);
    case 8: return static_cast<int>((v ^ (v >> 8) ^ (v >> 16)) & 0xFF);
    case 9: return static_cast<int>((v ^ (v >> 9)) & 0x1FF);
    case 10: return static_cast<int>((v ^ (v >> 10)) & 0x3FF);
    default: return static_cast<int>((v ^ (v >> 11)) & 0x7FF);
  }
}

// Returns 0 when memory runs out. For slot 0 the type registry is renewed first, so the server's
// table has to be set up before other code registers types.
int InitClientResourceTable(ClientRecord* client) {
  int slot = client->index;
  if (slot == 0 && !ResetTypeRegistry()) return 0;
  ClientResourceTable* table = &ClientResources[slot];
  int count = 1 << kInitialHashBits;
  auto* buckets = static_cast<ResourceEntry**>(Xalloc(static_cast<uint32_t>(count) * sizeof(ResourceEntry*)));
  if (!buckets) return 0;
  std::memset(buckets, 0, static_cast<size_t>(count) * sizeof(ResourceEntry*));
  table->buckets = buckets;
  table->elements = 0;
  table->bucketCount = count;
  table->hashBits = kInitialHashBits;
  table->nextServerId = slot == 0 ? kServerClientFirstId : (client->idBase | kServerInternalIdBit);
  // Filling the low bits and adding one gives an exclusive end: FakeClientID hands out ids until
  // nextServerId equals it.
  table->serverIdEnd = (table->nextServerId | kClientIdMask) + 1;
  table->expectedId = client->idBase;
  return 1;
}

// Returns 0 on failure, either because the numbers have reached the class bits or because the
// array could not grow. The count and the last number move on only after the array has grown, so a
// failed call uses up no type.
ResourceType NewResourceType(DeleteFunction deleteFunction) {
  ResourceType next = LastResourceType + 1;
  if (next & LowestClassBit) return 0;
  auto* functions = static_cast<DeleteFunction*>(
      Xrealloc(DeleteFunctions, static_cast<uint32_t>((next + 1) * sizeof(DeleteFunction))));
  if (!functions) return 0;
  DeleteFunctions = functions;
  DeleteFunctions[next] = deleteFunction;
  DeleteFunctionCount = next + 1;
  LastResourceType = next;
  return next;
}

// Ids come from a range known to be free, so the usual call is a plain increment. Once the range
// is used up, the table is searched for a new one: if 500 to 899 is found, 500 is returned, 501 is
// next and 900 is the end.
XID FakeClientID(int slot) {
  ClientResourceTable* table = &ClientResources[slot];
  if (table->nextServerId != table->serverIdEnd) return table->nextServerId++;
  XID low = 0, high = 0;
  if (!SearchServerIdRange(slot, &low, &high)) {
    if (slot == 0) FatalServerError("FakeClientID: server internal ids exhausted\n");
    // A client without free ids is flagged, yet the caller still gets an id, so callers have no
    // failure to test for. For the server's own slot the same shortage is fatal.
    FlagClientException(ClientTable[slot]);
    low = static_cast<XID>(slot | 0x180) << kClientIdShift;
    high = low | kClientIdMask;
  }
  table->nextServerId = low + 1;
  table->serverIdEnd = high + 1;
  return low;
}

// Does not look for an existing entry: one id may carry several entries, and the newest is found
// first. Adding to a slot without a table is fatal.
int AddResource(XID id, ResourceType type, void* value) {
  int slot = ClientSlotOfId(id);
  ClientResourceTable* table = slot < kMaxClients ? &ClientResources[slot] : nullptr;
  if (!table || !table->buckets) {
    WriteLog("AddResource(%lx, %lx, %lx), client=%d \n", static_cast<unsigned long>(id),
             static_cast<unsigned long>(type), static_cast<unsigned long>(reinterpret_cast<uintptr_t>(value)), slot);
    FatalServerError("client not in use\n");
  }
  // Growth starts at an average of four entries a bucket, so 64 buckets double when an entry is
  // added to 256. This comes before the bucket is picked, because the hash depends on hashBits.
  if (table->elements >= 4 * table->bucketCount && table->hashBits < kMaxHashBits) GrowTable(table);
  auto* entry = static_cast<ResourceEntry*>(Xalloc(sizeof(ResourceEntry)));
  if (!entry) {
    // The table takes over the value even on failure: its delete function has already run when 0
    // is returned, so the caller must not free it again.
    CallDeleteFunction(type, value, id);
    return 0;
  }
  ResourceEntry** head = &table->buckets[ResourceHash(id, table->hashBits)];
  entry->next = *head;
  entry->id = id;
  entry->type = type;
  entry->value = value;
  *head = entry;
  ++table->elements;
  // Keeps the mark one past the highest id the client chose, which lets IsLegalNewId skip the
  // lookup above it. Server internal ids are left out, as they would lift the mark over ids that
  // are still fresh.
  if (!(id & kServerInternalIdBit) && id >= table->expectedId) table->expectedId = id + 1;
  return 1;
}

// Removes all entries under the id, whatever their types. Entries of skipType are unlinked too,
// but their delete function is not called, which leaves the value to the caller. An id without
// entries is fatal.
void ReleaseResource(XID id, ResourceType skipType) {
  ClientResourceTable* table = TableOfId(id);
  bool found = false;
  if (table) {
    ResourceEntry** head = &table->buckets[ResourceHash(id, table->hashBits)];
    ResourceEntry** prev = head;
    while (ResourceEntry* entry = *prev) {
      if (entry->id != id) {
        prev = &entry->next;
        continue;
      }
      found = true;
      *prev = entry->next;
      // This is the count after the entry has been taken out. If it differs once the delete
      // function returns, that function changed the table and prev may point into a freed entry,
      // so the walk starts again at the head.
      int elementsBefore = --table->elements;
      if (entry->type & kResourceCached) ForgetCachedId(id);
      if (entry->type != skipType) CallDeleteFunction(entry->type, entry->value, id);
      Xdealloc(entry);
      // A delete function that freed other resources of this table may have changed the chain.
      if (table->elements != elementsBefore || !table->buckets) {
        if (!table->buckets) break;
        head = &table->buckets[ResourceHash(id, table->hashBits)];
        prev = head;
      }
    }
  }
  ForgetLastDrawable(id);
  if (!found) FatalServerError("Freeing resource id=%lx which isn't there\n", static_cast<unsigned long>(id));
}

// Removes the first entry whose type matches in full, class bits included, and leaves others under
// the same id in place. A missing entry is ignored, unlike in ReleaseResource. Returning right
// after the deletion means the chain is not walked again after the delete function has run.
void ReleaseResourceByType(XID id, ResourceType type, int skipDelete) {
  ClientResourceTable* table = TableOfId(id);
  if (!table) return;
  ResourceEntry** prev = &table->buckets[ResourceHash(id, table->hashBits)];
  for (ResourceEntry* entry = *prev; entry; prev = &entry->next, entry = *prev) {
    if (entry->id != id || entry->type != type) continue;
    *prev = entry->next;
    --table->elements;
    if (type & kResourceCached) ForgetCachedId(id);
    if (!skipDelete) CallDeleteFunction(type, entry->value, id);
    Xdealloc(entry);
    ForgetLastDrawable(id);
    return;
  }
}

void ReleaseClientResources(ClientRecord* client) {
  if (!client) return;
  // The save set is handled while the client's windows still exist; the loop further down destroys
  // them.
  ProcessSaveSet(client);
  ClientResourceTable* table = &ClientResources[client->index];
  if (!table->buckets) return;
  for (int i = 0; i < table->bucketCount; ++i) {
    // Delete functions may free further resources of this table; always take the current head.
    while (ResourceEntry* entry = table->buckets[i]) {
      table->buckets[i] = entry->next;
      --table->elements;
      if (entry->type & kResourceCached) ForgetCachedId(entry->id);
      CallDeleteFunction(entry->type, entry->value, entry->id);
      Xdealloc(entry);
    }
  }
  Xdealloc(table->buckets);
  // A null bucket array marks the slot as unused: TableOfId then finds no table, and AddResource
  // treats the slot as a fatal error.
  table->buckets = nullptr;
  table->bucketCount = 0;
  table->elements = 0;
}

void ReleaseAllResources() {
  for (int i = 0; i < ClientTableEnd; ++i) {
    if (ClientResources[i].buckets && ClientTable[i]) ReleaseClientResources(ClientTable[i]);
  }
}

void* LookupResourceByType(XID id, ResourceType type) {
  ClientResourceTable* table = TableOfId(id);
  if (!table) return nullptr;
  for (ResourceEntry* e = table->buckets[ResourceHash(id, table->hashBits)]; e; e = e->next)
    if (e->id == id && e->type == type) return e->value;
  return nullptr;
}

// One shared class bit is enough for a match, so a caller can accept several types at once; the
// newest matching entry wins.
void* LookupResourceByClass(XID id, ResourceType classes) {
  ClientResourceTable* table = TableOfId(id);
  if (!table) return nullptr;
  for (ResourceEntry* e = table->buckets[ResourceHash(id, table->hashBits)]; e; e = e->next)
    if (e->id == id && (e->type & classes)) return e->value;
  return nullptr;
}

// The id has to lie in the client's own range. At or above expectedId nothing has been added yet,
// so the chain is searched only for lower ids, as when a client reuses one it has freed.
bool IsLegalNewId(XID id, ClientRecord* client) {
  if ((id & ~kClientIdMask) != client->idBase) return false;
  const ClientResourceTable* table = &ClientResources[client->index];
  if (!table->buckets) return false;
  return id >= table->expectedId || !LookupResourceByClass(id, kResourceAnyClass);
}

// Clients that had the id cached as their drawable are moved to the first root window, or to id 0
// without a root. Id 0 cannot match later, since LookupClientWindow turns it away before it reads
// the cache.
void ForgetCachedId(XID id) {
  int slot = ClientSlotOfId(id);
  if (slot >= kMaxClients || !ClientTable || !ClientTable[slot]) return;
  WindowRecord* root = FirstRoot();
  for (int i = 0; i < ClientTableEnd; ++i) {
    ClientRecord* c = ClientTable[i];
    if (!c) continue;
    if (c->lastDrawableId == id) {
      c->lastDrawable = root;
      c->lastDrawableId = root ? root->drawable.id : 0;
    } else if (c->lastGCId == id) {
      c->lastGC = nullptr;
      c->lastGCId = 0;
    }
  }
}

// Stores the id as the error value before any test, so a handler can return BadWindow straight
// away on null. A cached id is answered without a table lookup, and a cached drawable that is not
// a window gives null.
WindowRecord* LookupClientWindow(XID id, ClientRecord* client) {
  client->errorValue = id;
  if (id == 0) return nullptr;
  if (client->lastDrawableId == id) {
    WindowRecord* cached = client->lastDrawable;
    return cached && cached->drawable.kind == kDrawableWindow ? cached : nullptr;
  }
  auto* window = static_cast<WindowRecord*>(LookupResourceByType(id, kResourceWindow));
  // A window record of another drawable kind is still returned, but it does not enter the cache.
  // Changing the cached drawable also drops the cached GC, so that the pair is set up afresh.
  if (window && window->drawable.kind == kDrawableWindow) {
    client->lastDrawable = window;
    client->lastDrawableId = id;
    client->lastGC = nullptr;
    client->lastGCId = 0;
  }
  return window;
}

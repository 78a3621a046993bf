// Resource ids, resource types and classes, and the per-client resource tables.
#pragma once
#include <cstdint>

#include "x_types.h"

using ResourceType = uint32_t;
using DeleteFunction = int (*)(void* value, XID id);

// Class bits of a type word.
constexpr ResourceType kResourceCached = 0x80000000u;
constexpr ResourceType kResourceDrawable = 0x40000000u;
// All bits are set, so a mask test with it also matches types 4 to 9, which carry no class bit.
constexpr ResourceType kResourceAnyClass = 0xFFFFFFFFu;

// Windows and pixmaps carry both class bits plus a number: 0x80000000 | 0x40000000 | 1 gives
// 0xC0000001. A GC has the cached bit alone.
constexpr ResourceType kResourceWindow = 0xC0000001u;
constexpr ResourceType kResourcePixmap = 0xC0000002u;
constexpr ResourceType kResourceGC = 0x80000003u;
constexpr ResourceType kResourceFont = 4;
constexpr ResourceType kResourceCursor = 5;
constexpr ResourceType kResourceColormap = 6;
constexpr ResourceType kResourceColormapCells = 7;
constexpr ResourceType kResourceOtherClient = 8;
constexpr ResourceType kResourcePassiveGrab = 9;

// Bit 29 lies just above the slot field, so setting it leaves the slot unchanged: 0x20400005 and
// 0x00400005 both give slot 1.
constexpr XID kServerInternalIdBit = 0x20000000u;

// The slot sits in bits 22 to 28, above 22 bits of per-slot numbering: 0x00800003 gives slot 2.
inline int ClientSlotOfId(XID id) { return static_cast<int>((id >> 22) & 0x7F); }

struct ResourceEntry {
  ResourceEntry* next;
  XID id;
  ResourceType type;
  void* value;
};

struct ClientResourceTable {
  ResourceEntry** buckets;  // null: the slot has no table
  int32_t elements;
  int32_t bucketCount;
  int32_t hashBits;
  XID nextServerId;
  XID serverIdEnd;
  XID expectedId;
};

// Valid indices are 0 to 32, but ClientSlotOfId can return up to 127, so range-check a slot taken
// from an arbitrary id before indexing.
extern ClientResourceTable ClientResources[33];

int InitClientResourceTable(ClientRecord* client);
ResourceType NewResourceType(DeleteFunction deleteFunction);
XID FakeClientID(int slot);
int AddResource(XID id, ResourceType type, void* value);
void ReleaseResource(XID id, ResourceType skipType);
void ReleaseResourceByType(XID id, ResourceType type, int skipDelete);
void ReleaseClientResources(ClientRecord* client);
void ReleaseAllResources();
void* LookupResourceByType(XID id, ResourceType type);
void* LookupResourceByClass(XID id, ResourceType classes);
bool IsLegalNewId(XID id, ClientRecord* client);
void ForgetCachedId(XID id);
WindowRecord* LookupClientWindow(XID id, ClientRecord* client);
// Bucket index of an id under the given hash bits (6 to 11).
int ResourceHash(XID id, int hashBits);

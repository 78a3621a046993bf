// The GDI resource cache: every GDI object the back end keeps across requests is an item with a cost,
// held within a budget that the ResourceUsage setting chooses. Items not selected into a device context
// can give their GDI object back and remake it later; a failed GDI allocation empties the cache of what it
// can give back and is tried once more ("trying harder").
#pragma once
#include <windows.h>

#include <cstdint>

enum : uint8_t {
  kCachePatBrush = 0,
  kCacheSolidBrush = 1,
  kCachePen = 2,
  kCacheTempPixmap = 3,
  kCachePixmap = 4,
  kCacheRegion = 5,
  kCacheSentinel = 255,
};
constexpr int kCacheTypes = 6;
// Added to an item's use count for each device context it is selected into.
constexpr int32_t kSelectedUse = 100;

// The head of every cached GDI object; the type's own data follows it.
struct ResourceCacheNode {
  ResourceCacheNode* next;  // bucket ring
  ResourceCacheNode* prev;
  ResourceCacheNode* newer;  // active or inactive list
  ResourceCacheNode* older;
  int32_t useCount;
  uint8_t type;
  uint8_t onInactive;  // which recency list holds it, so that leaving the inactive one is counted off
  HGDIOBJ handle;  // null while given back or not made yet
};

using CacheDestroyProc = void (*)(ResourceCacheNode* node);
using CacheReleaseProc = bool (*)(ResourceCacheNode* node);

struct ResourceTypeInfo {
  CacheDestroyProc destroy;
  CacheReleaseProc release;  // null: the type is never given back
  int32_t quota;
  int32_t inUse;
  int32_t hits, misses, releases, reloads;
  int32_t items;
  int32_t max;
};

// A ring of buckets for look-up by value.
struct CacheHashTable {
  ResourceCacheNode* buckets;  // one sentinel per bucket
  int count;
};

struct ResourceCacheState {
  int32_t total;
  int32_t maxTotal;
  int32_t budget;
  ResourceTypeInfo types[kCacheTypes];
  ResourceCacheNode active;  // sentinels: newer = the oldest item, older = the newest
  ResourceCacheNode inactive;
  int32_t inactiveCount;
  CacheHashTable solidBrushes;
  CacheHashTable pens;
  CacheHashTable regions;
  ResourceCacheNode PixmapReuseList;  // ring head of freed pixmaps, most recently freed first
  POINT BrushOriginBase;
  POINT lastScroll;
  int ResourceCacheLevel;
};

extern ResourceCacheState ResourceCache;

// Cost of one GDI object of the type (regions: 26 + 12 per box, see RegionCost).
constexpr int32_t kBrushCostDeep = 150, kBrushCostShallow = 124, kPenCost = 56, kPixmapCost = 44;
inline int32_t BrushCost(int depth) { return depth > 4 ? kBrushCostDeep : kBrushCostShallow; }
inline int32_t RegionCost(int boxes) { return 26 + 12 * boxes; }
constexpr int32_t kGdiHeapUnits = 64512;

void InitResourceCache(uint32_t colours);
void SetResourceCacheLevel(int level);
int RegionComplexityLimit();
void TrimResourceCache();
void PeriodicCacheTrim();
void PurgeResourceCache();
void GdiHeapPercentUsed(int* percent);
void DumpResourceCacheStatistics();
void ShiftCachedRegions(int x, int y);
// Over budget: every maker of a GDI object trims first.
inline bool CacheOverBudget() { return ResourceCache.total > ResourceCache.budget; }

void EvictCacheItems(int32_t target);
void DestroyInactiveItems(int32_t keep);
// The deferred call that frees every selection so that the next trim can give objects back.
void DeselectAllObjects(void* unused);

// Charging: the cost enters the type's in-use and the total and raises the maxima; Uncharge takes it back.
void ChargeCache(int type, int32_t cost);
void UnchargeCache(int type, int32_t cost);

// Recency lists.
void AddToActive(ResourceCacheNode* node);
void AddToInactive(ResourceCacheNode* node);  // counts the node
void MoveToActive(ResourceCacheNode* node);
void MoveToInactive(ResourceCacheNode* node);
void UnlinkCacheNode(ResourceCacheNode* node);  // from its recency list, counted off the inactive one
bool NodeIsInactive(const ResourceCacheNode* node);

// Bucket rings.
void MakeRingEmpty(ResourceCacheNode* head);
void RingInsertAfter(ResourceCacheNode* head, ResourceCacheNode* node);
void RingUnlink(ResourceCacheNode* node);
void RingMoveAfter(ResourceCacheNode* head, ResourceCacheNode* node);
// The bucket head of a value.
ResourceCacheNode* HashBucket(CacheHashTable* table, uint32_t key);

// The "trying harder" pattern of every GDI creation: make; on failure log firstFailure, purge the cache
// (and compact the heap when asked) and make once more. Null when both attempts fail.
using GdiMaker = HGDIOBJ (*)(void* context);
HGDIOBJ CreateTryingHarder(GdiMaker make, void* context, const char* firstFailure, bool compactHeap);

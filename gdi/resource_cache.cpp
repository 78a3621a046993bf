// The GDI resource cache: budgets and quotas, the two recency lists, eviction, trimming, purging, the
// deferred deselection of everything and the statistics.
#include "resource_cache.h"

#include <cstring>

#include "dc_record.h"
#include "gc.h"
#include "gdi_objects.h"
#include "heap.h"
#include "host_window.h"
#include "log.h"
#include "os_platform.h"
#include "pixmaps.h"

// The level before any setting is applied is 1.
ResourceCacheState ResourceCache = [] {
  // Everything else starts at zero; null links in a list head show that it has not been set up
  // yet.
  ResourceCacheState state{};
  state.ResourceCacheLevel = 1;
  return state;
}();

namespace {

// Per mille of the GDI heap units, by level: budget, then the six type quotas, then the region box limit.
struct LevelFigures {
  int budget;
  int quota[kCacheTypes];
  int regionBoxLimit;
};
// The fourth quota, for freed pixmaps awaiting reuse, is 0 at each level, so the quota pass of an
// eviction may take them as soon as there are any.
constexpr LevelFigures kLevels[5] = {
    {50, {5, 5, 5, 0, 10, 5}, 256},
    {100, {10, 10, 10, 0, 20, 10}, 512},
    {250, {20, 40, 20, 0, 40, 40}, 1024},
    {500, {40, 80, 40, 0, 80, 80}, 2048},
    {1000, {100, 150, 100, 0, 150, 150}, 2047},
};

// Indexed by cache type, in the same order as the quotas above and the destroy and release tables
// in InitResourceCache; a new type needs an entry in each.
constexpr const char* kTypeNames[kCacheTypes] = {"Pat Brush", "Solid Brush", "Pen", "Temp Pixmap", "Pixmap", "Region"};
constexpr int kRegionBuckets = 256;
// Trimming starts above the high mark and goes down to the low one, so it doesn't run again for
// each further item.
constexpr int32_t kInactiveHigh = 512, kInactiveLow = 460;

// Multiplied in 64 bits before dividing. Level 1's budget of 100 comes to a tenth of
// kGdiHeapUnits.
int32_t PerMille(int value) { return static_cast<int32_t>(static_cast<int64_t>(value) * kGdiHeapUnits / 1000); }

int ClampLevel(int level) { return level < 0 ? 0 : (level > 4 ? 4 : level); }

void SetQuotas(int level) {
  const LevelFigures& f = kLevels[ClampLevel(level)];
  for (int t = 0; t < kCacheTypes; ++t) ResourceCache.types[t].quota = PerMille(f.quota[t]);
  ResourceCache.budget = PerMille(f.budget);
}

// An empty list is a sentinel linked to itself, so walks end at once and linking needs no null
// tests. The recency links and the ring links are both set, as a sentinel may head either kind.
void MakeListEmpty(ResourceCacheNode* sentinel) {
  std::memset(sentinel, 0, sizeof *sentinel);
  sentinel->type = kCacheSentinel;
  sentinel->newer = sentinel->older = sentinel;
  sentinel->next = sentinel->prev = sentinel;
}

void FreeHashTable(CacheHashTable* table) {
  Xdealloc(table->buckets);
  table->buckets = nullptr;
  table->count = 0;
}

// Each bucket is itself the sentinel of a ring. On failure the table stays empty with a count of
// 0, for which HashBucket returns null.
bool MakeHashTable(CacheHashTable* table, int count) {
  FreeHashTable(table);
  table->buckets = static_cast<ResourceCacheNode*>(Xalloc(static_cast<uint32_t>(count) * sizeof(ResourceCacheNode)));
  if (!table->buckets) return false;
  table->count = count;
  for (int i = 0; i < count; ++i) MakeListEmpty(&table->buckets[i]);
  return true;
}

// The lists are rings through their sentinel: following newer from the sentinel gives the oldest item
// first, following older gives the newest first.
void LinkNewest(ResourceCacheNode* list, ResourceCacheNode* node) {
  // The node must be on neither recency list: its old links are overwritten without mending its
  // former neighbours.
  node->older = list->older;
  node->newer = list;
  list->older->newer = node;
  list->older = node;
}

void UnlinkRecency(ResourceCacheNode* node) {
  // Null links mean the node is on no list, which makes a second unlink harmless.
  if (!node->newer) return;
  if (node->onInactive) --ResourceCache.inactiveCount;
  node->onInactive = 0;
  node->newer->older = node->older;
  node->older->newer = node->newer;
  node->newer = node->older = nullptr;
}

// Takes a selected solid brush out of its device context (level 0 only) so that it can be released.
void DeselectSolidBrush(ResourceCacheNode* node) {
  auto* brush = reinterpret_cast<SysBrush*>(node);
  if (brush->dc) sysSelectBrush(brush->dc, nullptr, nullptr, nullptr);
}

// One eviction pass over the active list, oldest first; quotaTest skips types within their quota.
void EvictionPass(int32_t target, bool quotaTest) {
  ResourceCacheNode* list = &ResourceCache.active;
  ResourceCacheNode* node = list->newer;
  while (node != list && ResourceCache.total > target) {
    // Taken first, because the node may be moved to the other list or freed below.
    ResourceCacheNode* newer = node->newer;
    ResourceTypeInfo& info = ResourceCache.types[node->type];
    // The quota pass touches only types using more than their share; the second pass takes any
    // type.
    if (!quotaTest || info.quota < info.inUse) {
      if (!quotaTest && ResourceCache.ResourceCacheLevel == 0 && node->type == kCacheSolidBrush &&
          node->useCount >= kSelectedUse) {
        DeselectSolidBrush(node);
      }
      // Release comes first: it gives up the GDI object but keeps the record, which moves to the
      // inactive list. If there is no release procedure or it declines, an item is destroyed only
      // when nobody uses it.
      if (node->useCount < kSelectedUse && info.release && info.release(node)) {
        MoveToInactive(node);
      } else if (node->useCount == 0) {
        // Unlinked first, as the destroy procedure may free the node.
        UnlinkRecency(node);
        info.destroy(node);
      }
    }
    node = newer;
  }
}

}  // namespace

// Uses one bucket per colour up to 256: 16 colours give 16 buckets, while 0 or 65536 give 256. It
// resets lists and counters without destroying anything, so the cache must have been emptied
// before a second run.
void InitResourceCache(uint32_t colours) {
  int buckets = (colours >= 1 && colours <= 256) ? static_cast<int>(colours) : 256;
  if (!MakeHashTable(&ResourceCache.solidBrushes, buckets)) {
    FatalServerError("Failed to create brush cache size %d\n", buckets);
  }
  // The pen table has no text of its own; the brush table's message says what ran out.
  if (!MakeHashTable(&ResourceCache.pens, buckets)) FatalServerError("Failed to create brush cache size %d\n", buckets);
  if (!MakeHashTable(&ResourceCache.regions, kRegionBuckets)) {
    FatalServerError("Failed to create region cache size %d\n", kRegionBuckets);
  }
  MakeListEmpty(&ResourceCache.PixmapReuseList);
  SetQuotas(ResourceCache.ResourceCacheLevel);
  // Both tables go by cache type. Types without a release procedure can only be destroyed, and
  // only when unused; live pixmaps are the reverse, swapped out but never destroyed from here.
  static const CacheDestroyProc destroy[kCacheTypes] = {DestroyBrushNode, DestroyBrushNode, DestroyPenNode,
                                                        DestroyPixmapNode, DoNothingPixmapNode, DestroyRegionNode};
  static const CacheReleaseProc release[kCacheTypes] = {nullptr,      ReleaseSolidBrush, ReleasePenNode,
                                                        nullptr,      SwapOutPixmap,     ReleaseRegionNode};
  for (int t = 0; t < kCacheTypes; ++t) {
    ResourceTypeInfo& info = ResourceCache.types[t];
    info.inUse = info.hits = info.misses = info.releases = info.reloads = info.items = 0;
    info.destroy = destroy[t];
    info.release = release[t];
  }
  ResourceCache.total = 0;
  ResourceCache.maxTotal = 0;
  MakeListEmpty(&ResourceCache.active);
  MakeListEmpty(&ResourceCache.inactive);
  ResourceCache.inactiveCount = 0;
}

// Only the limits change; items over a smaller budget stay until the next trim.
void SetResourceCacheLevel(int level) {
  ResourceCache.ResourceCacheLevel = ClampLevel(level);
  SetQuotas(ResourceCache.ResourceCacheLevel);
}

int RegionComplexityLimit() { return kLevels[ClampLevel(ResourceCache.ResourceCacheLevel)].regionBoxLimit; }

// Also raises the high-water marks, which UnchargeCache leaves alone. Each charge needs an
// uncharge with the same type and cost, or the total drifts and trimming goes wrong.
void ChargeCache(int type, int32_t cost) {
  ResourceTypeInfo& info = ResourceCache.types[type];
  info.inUse += cost;
  ResourceCache.total += cost;
  if (info.inUse > info.max) info.max = info.inUse;
  if (ResourceCache.total > ResourceCache.maxTotal) ResourceCache.maxTotal = ResourceCache.total;
}

void UnchargeCache(int type, int32_t cost) {
  ResourceCache.types[type].inUse -= cost;
  ResourceCache.total -= cost;
}

// Adds at the newest end, so the item is the last that eviction reaches. The node must be off both
// recency lists; MoveToActive sees to that itself.
void AddToActive(ResourceCacheNode* node) { LinkNewest(&ResourceCache.active, node); }

void AddToInactive(ResourceCacheNode* node) {
  LinkNewest(&ResourceCache.inactive, node);
  node->onInactive = 1;
  ++ResourceCache.inactiveCount;
}

bool NodeIsInactive(const ResourceCacheNode* node) { return node->onInactive != 0; }

// The inactive count follows the list: a node leaving it is counted off, however it leaves.
void UnlinkCacheNode(ResourceCacheNode* node) { UnlinkRecency(node); }

void MoveToActive(ResourceCacheNode* node) {
  UnlinkCacheNode(node);
  AddToActive(node);
}

void MoveToInactive(ResourceCacheNode* node) {
  UnlinkCacheNode(node);
  AddToInactive(node);
}

void MakeRingEmpty(ResourceCacheNode* head) { head->next = head->prev = head; }

// The node's own ring links are overwritten, so it must have left any other ring.
void RingInsertAfter(ResourceCacheNode* head, ResourceCacheNode* node) {
  node->next = head->next;
  node->prev = head;
  head->next->prev = node;
  head->next = node;
}

void RingUnlink(ResourceCacheNode* node) {
  // A node that was zeroed and never put on a ring has null links.
  if (!node->next) return;
  node->next->prev = node->prev;
  node->prev->next = node->next;
  // Left linked to itself, so unlinking again does no harm.
  node->next = node->prev = node;
}

void RingMoveAfter(ResourceCacheNode* head, ResourceCacheNode* node) {
  // Already first; this also spares the unlink and insert for an item found repeatedly.
  if (head->next == node) return;
  RingUnlink(node);
  RingInsertAfter(head, node);
}

// With 256 buckets, key 300 lands in bucket 44.
ResourceCacheNode* HashBucket(CacheHashTable* table, uint32_t key) {
  if (!table->buckets || table->count <= 0) return nullptr;
  return &table->buckets[key % static_cast<uint32_t>(table->count)];
}

// Types over their quota pay first; only if that doesn't reach the target do the others lose items
// too.
void EvictCacheItems(int32_t target) {
  if (ResourceCache.total <= target) return;
  EvictionPass(target, true);
  if (ResourceCache.total > target) EvictionPass(target, false);
}

// Works from the oldest. Items with a use count are passed over, so more than keep may remain.
void DestroyInactiveItems(int32_t keep) {
  ResourceCacheNode* list = &ResourceCache.inactive;
  ResourceCacheNode* node = list->newer;
  while (node != list && ResourceCache.inactiveCount > keep) {
    ResourceCacheNode* newer = node->newer;
    if (node->useCount == 0) {
      UnlinkCacheNode(node);
      ResourceCache.types[node->type].destroy(node);
    }
    node = newer;
  }
}

void TrimResourceCache() {
  // Goes to nine tenths of the budget, leaving room so that the next creation doesn't have to trim
  // again.
  EvictCacheItems(static_cast<int32_t>(static_cast<int64_t>(ResourceCache.budget) * 9 / 10));
  if (ResourceCache.inactiveCount > kInactiveHigh) DestroyInactiveItems(kInactiveLow);
  // What is still over budget is held by selections. They are dropped in a later call, since the
  // caller may be in the middle of drawing with them.
  if (ResourceCache.total > ResourceCache.budget) OsPlatform->ScheduleDeferredCall(0, 0, DeselectAllObjects, nullptr);
}

// Gives up the use counts held by device contexts, after which eviction can reach those objects.
// The next drawing has to select its objects again.
void DeselectAllObjects(void*) {
  for (DcRecord* dc = FirstDcRecord(); dc; dc = NextDcRecord(dc)) {
    sysSelectPixmap(dc, nullptr);
    sysSelectPen(dc, nullptr);
    sysSelectBrush(dc, nullptr, nullptr, nullptr);
    sysSelectRgn(dc, nullptr);
    // Marks the GC as changed, as its pen, brush and region are no longer in the context.
    if (dc->gc) dc->gc->serialNumber |= kGCChangedSerialBit;
  }
}

void PeriodicCacheTrim() {
  // Comes first, or the objects left selected would escape the eviction below.
  DeselectAllObjects(nullptr);
  EvictCacheItems(static_cast<int32_t>(static_cast<int64_t>(ResourceCache.budget) * 9 / 10));
  // Sheds a tenth of the inactive items each time, so 200 become 180 and unused records fade away
  // gradually.
  DestroyInactiveItems(static_cast<int32_t>(static_cast<int64_t>(ResourceCache.inactiveCount) * 9 / 10));
}

// Frees what it can, though selected objects and records in use survive; the total need not reach
// 0.
void PurgeResourceCache() {
  EvictCacheItems(0);
  DestroyInactiveItems(0);
}

void GdiHeapPercentUsed(int* percent) {
  int64_t sum = 0;
  for (const ResourceTypeInfo& info : ResourceCache.types) sum += info.inUse;
  *percent = static_cast<int>((sum * 100 + kGdiHeapUnits / 2) / kGdiHeapUnits);
}

// Also tears the cache down: after the report it evicts the items and frees the hash tables, so
// InitResourceCache must run before the cache is used again.
void DumpResourceCacheStatistics() {
  WriteLog("Resource cache statistics:\n");
  WriteLog("type              hit       miss     inuse      free   release    reload\n");
  for (int t = 0; t < kCacheTypes; ++t) {
    const ResourceTypeInfo& i = ResourceCache.types[t];
    WriteLog("%15s%5ld%10ld%10d%10d%10ld%10ld%10d\n", kTypeNames[t], static_cast<long>(i.hits),
             static_cast<long>(i.misses), static_cast<int>(i.inUse), static_cast<int>(i.items),
             static_cast<long>(i.releases), static_cast<long>(i.reloads), static_cast<int>(i.max));
  }
  WriteLog("Inactive items %d\n", static_cast<int>(ResourceCache.inactiveCount));
  WriteLog("Total in use %ld allowed %ld max %ld\n", static_cast<long>(ResourceCache.total),
           static_cast<long>(ResourceCache.budget), static_cast<long>(ResourceCache.maxTotal));
  // With a quota of 0, the first eviction pass takes these types however little they use.
  for (int t = 0; t < kCacheTypes; ++t) {
    if (t != kCachePixmap) ResourceCache.types[t].quota = 0;
  }
  // Lists made empty for the next generation would strand the sentinels' neighbours otherwise.
  if (ResourceCache.active.newer) {
    EvictCacheItems(0);
    DestroyInactiveItems(0);
  }
  // Freed last: items leaving a bucket's ring write to its sentinel, which lives in these arrays.
  FreeHashTable(&ResourceCache.solidBrushes);
  FreeHashTable(&ResourceCache.pens);
  FreeHashTable(&ResourceCache.regions);
}

// Keeps cached regions of the root window in step with its scrolling. Only the change since the
// last call is applied: going from scrollX 0 to 30 gives dx = -30 and moves them 30 to the left.
void ShiftCachedRegions(int x, int y) {
  ResourceCache.BrushOriginBase.x = x;
  ResourceCache.BrushOriginBase.y = y;
  HostWindow* root = RootHostWindow;
  if (!root) return;
  int dx = ResourceCache.lastScroll.x - root->scrollX;
  int dy = ResourceCache.lastScroll.y - root->scrollY;
  if ((dx || dy) && ResourceCache.regions.count > 0 && root->dc) {
    // Taken out during the shift and selected again afterwards, so the root's context clips to the
    // moved region.
    SysRgn* kept = sysSelectRgn(root->dc, nullptr);
    for (int b = 0; b < ResourceCache.regions.count; ++b) {
      ResourceCacheNode* head = &ResourceCache.regions.buckets[b];
      for (ResourceCacheNode* n = head->next; n != head; n = n->next) {
        auto* item = reinterpret_cast<SysRgn*>(n);
        // Released regions have no handle, so there is nothing to move.
        if (item->root && n->handle) OffsetRgn(static_cast<HRGN>(n->handle), dx, dy);
      }
    }
    sysSelectRgn(root->dc, kept);
  }
  ResourceCache.lastScroll.x = root->scrollX;
  ResourceCache.lastScroll.y = root->scrollY;
}

// Calls the maker a second time after purging the cache, and on request compacting the heap, to
// free GDI room. The second result is returned even if null, so callers must still test it;
// context has to stay valid for both calls.
HGDIOBJ CreateTryingHarder(GdiMaker make, void* context, const char* firstFailure, bool compactHeap) {
  HGDIOBJ object = make(context);
  if (object) return object;
  WriteLog("%s", firstFailure);
  PurgeResourceCache();
  if (compactHeap) CompactServerHeap();
  return make(context);
}

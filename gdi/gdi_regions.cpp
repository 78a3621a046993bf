// GDI clip regions: shared by their boxes through the resource cache, made in GDI when selected, and
// simplified through a bitmap when GDI cannot take that many boxes. A clip that cannot be made at all
// clips everything away: drawing unclipped would paint outside the GC's clip.
#include <cstring>

#include "dc_record.h"
#include "gdi_objects.h"
#include "gdi_state.h"
#include "heap.h"
#include "host_window.h"
#include "log.h"

namespace {

// The box count is compared first, then the extents as a cheap rejection, then the boxes byte for
// byte. Two regions without boxes are equal whatever their extents hold.
bool SameRegion(const BoxRegion* a, const BoxRegion* b) {
  int n = RegionBoxCount(a);
  if (n != RegionBoxCount(b)) return false;
  const RegionBox& ea = a->extents;
  const RegionBox& eb = b->extents;
  if (n > 0 && (ea.x1 != eb.x1 || ea.y1 != eb.y1 || ea.x2 != eb.x2 || ea.y2 != eb.y2)) return false;
  return n == 0 || std::memcmp(RegionBoxes(a), RegionBoxes(b), sizeof(RegionBox) * static_cast<size_t>(n)) == 0;
}

void SelectNothingVisible(DcRecord* dc) { sysSelectClipRgn(dc, SharedGdi.EmptyRegion); }

// Multiplies in 64 bits so that a large limit cannot overflow. Rounding down makes each positive
// limit shrink (10 gives 9, 1 gives 0), so the retry loops come to an end.
int TenthLess(int limit) { return static_cast<int>(static_cast<int64_t>(limit) * 9 / 10); }

}  // namespace

// Answers a cached item with one use added, which sysReleaseRgn gives back, or null when memory
// runs out. The caller keeps its own region, since the item holds a copy.
SysRgn* sysGetRgn(DcRecord* dc, BoxRegion* region) {
  int n = RegionBoxCount(region);
  BoxRegion* copy = NewRegion(nullptr, n > 1 ? n : 1);
  if (!copy) return nullptr;
  if (!CopyRegion(copy, region)) {
    DisposeRegion(copy);
    return nullptr;
  }
  uint8_t root = 0;
  if (dc && dc->host) {
    // The shift comes before the lookup because cached boxes are relative to the host's clip
    // origin: with origin (4, 23), a box at (104, 123) is stored at (100, 100).
    ShiftRegion(copy, -HostClipOriginX(dc->host), -HostClipOriginY(dc->host));
    root = dc->host == RootHostWindow ? 1 : 0;
  }
  ResourceCacheNode* head = HashBucket(&ResourceCache.regions, static_cast<uint32_t>(n));
  if (head) {
    for (ResourceCacheNode* node = head->next; node != head; node = node->next) {
      auto* item = reinterpret_cast<SysRgn*>(node);
      if (item->root != root || !SameRegion(item->region, copy)) continue;
      RingMoveAfter(head, node);
      ++node->useCount;
      ++ResourceCache.types[kCacheRegion].hits;
      DisposeRegion(copy);
      return item;
    }
  }
  auto* item = static_cast<SysRgn*>(Xalloc(sizeof(SysRgn)));
  if (!item) {
    WriteLog("failed to create sysrgn\n");
    DisposeRegion(copy);
    return nullptr;
  }
  std::memset(item, 0, sizeof *item);
  item->node.type = kCacheRegion;
  item->node.useCount = 1;
  item->region = copy;
  item->boxes = n;
  item->root = root;
  if (head) {
    RingInsertAfter(head, &item->node);
  } else {
    // Without a bucket the node becomes a ring of its own, so that RingUnlink in DestroyRegionNode
    // still has valid links.
    MakeRingEmpty(&item->node);
  }
  AddToInactive(&item->node);
  ++ResourceCache.types[kCacheRegion].items;
  ++ResourceCache.types[kCacheRegion].misses;
  return item;
}

// Only the count drops here; the item and its GDI region stay cached for the next request.
void sysReleaseRgn(SysRgn* region) {
  if (region) --region->node.useCount;
}

namespace {

struct RegionRequest {
  DcRecord* dc;
  const RegionBox* boxes;
  int count;
};

HGDIOBJ MakeGdiRegion(void* context) {
  auto* r = static_cast<RegionRequest*>(context);
  return sysRegionToGdi(r->dc, r->boxes, r->count);
}

}  // namespace

HRGN sysMakeRgn(DcRecord* dc, BoxRegion* region, int boxes, int* limit) {
  // The charge follows the full box count even if a simplified region is made, because later
  // refunds are computed from item->boxes.
  int32_t cost = RegionCost(boxes);
  ChargeCache(kCacheRegion, cost);
  if (CacheOverBudget()) TrimResourceCache();
  RegionRequest request{dc, RegionBoxes(region), boxes};
  auto made = static_cast<HRGN>(CreateTryingHarder(MakeGdiRegion, &request, "failed to create region trying harder\n", false));
  // A region over the limit is dropped even though GDI made it. After a refused selection of 1000
  // boxes at limit 1000, the caller passes 900, and this test forces simplification.
  if (made && boxes <= *limit) return made;
  if (made) sysDeleteRegion(made);
  made = nullptr;
  WriteLog("failed to create region, reducing complexity to %d rects\n", *limit);
  ScreenRecord* screen = GdiState.screen;
  // The limit shrinks after a successful try too, so a caller whose selection is then refused goes
  // on from a lower value.
  while (!made && *limit > 0) {
    BoxRegion* simple = sysRegionFromBitmap(region, screen, *limit);
    if (!simple) break;
    made = sysRegionToGdi(dc, RegionBoxes(simple), RegionBoxCount(simple));
    DisposeRegion(simple);
    *limit = TenthLess(*limit);
  }
  if (!made) {
    WriteLog("failed to create region\n");
    UnchargeCache(kCacheRegion, cost);
  }
  return made;
}

// Answers the item to select again later, or null if the previous one has no other holder.
// Selecting the current item changes no counts, so nested select and restore pairs stay balanced.
SysRgn* sysSelectRgn(DcRecord* dc, SysRgn* item) {
  SysRgn* previous = dc->clipItem;
  if (item == previous) return previous;
  SysRgn* answer = previous;
  if (previous) {
    previous->node.useCount -= kSelectedUse;
    if (previous->node.useCount <= 0) answer = nullptr;
  }
  if (!item) {
    sysSelectClipRgn(dc, nullptr);
  } else if (item->node.handle) {
    sysSelectClipRgn(dc, static_cast<HRGN>(item->node.handle));
    MoveToActive(&item->node);
    item->node.useCount += kSelectedUse;
  } else {
    ++ResourceCache.types[kCacheRegion].reloads;
    int limit = RegionComplexityLimit();
    HRGN made = sysMakeRgn(dc, item->region, item->boxes, &limit);
    // Every region made holds one charge; one GDI refused gives it back.
    while (made && !sysSelectClipRgn(dc, made)) {
      sysDeleteRegion(made);
      UnchargeCache(kCacheRegion, RegionCost(item->boxes));
      limit = TenthLess(limit);
      made = limit > 0 ? sysMakeRgn(dc, item->region, item->boxes, &limit) : nullptr;
    }
    if (made) {
      item->node.handle = made;
      MoveToActive(&item->node);
    } else {
      // The handle stays null, so a later selection after another clip tries to make the region
      // again.
      SelectNothingVisible(dc);
    }
    // Counted even when nothing could be made, because leaving the item always subtracts
    // kSelectedUse.
    item->node.useCount += kSelectedUse;
  }
  dc->clipItem = item;
  return answer;
}

// Makes the handle on demand without selecting it or adding a use. The answer can be null, and the
// next call then tries again.
HRGN sysRgnHandle(DcRecord* dc, SysRgn* item) {
  if (!item->node.handle) {
    ++ResourceCache.types[kCacheRegion].reloads;
    int limit = RegionComplexityLimit();
    item->node.handle = sysMakeRgn(dc, item->region, item->boxes, &limit);
  }
  if (item->node.handle) MoveToActive(&item->node);
  return static_cast<HRGN>(item->node.handle);
}

// Gives up the GDI region and its charge but keeps the boxes, from which sysSelectRgn or
// sysRgnHandle can remake it.
bool ReleaseRegionNode(ResourceCacheNode* node) {
  ++ResourceCache.types[kCacheRegion].releases;
  if (node->handle) {
    sysDeleteRegion(static_cast<HRGN>(node->handle));
    node->handle = nullptr;
    UnchargeCache(kCacheRegion, RegionCost(reinterpret_cast<SysRgn*>(node)->boxes));
  }
  return true;
}

// The cast from node to item relies on the node being the first member of SysRgn.
void DestroyRegionNode(ResourceCacheNode* node) {
  auto* item = reinterpret_cast<SysRgn*>(node);
  RingUnlink(node);
  if (node->handle) {
    sysDeleteRegion(static_cast<HRGN>(node->handle));
    node->handle = nullptr;
    UnchargeCache(kCacheRegion, RegionCost(item->boxes));
  }
  --ResourceCache.types[kCacheRegion].items;
  if (item->region) DisposeRegion(item->region);
  Xdealloc(item);
}

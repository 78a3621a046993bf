// The resource cache's budgets, eviction order, trimming and "trying harder" retries, with items whose GDI
// objects are real brushes and whose type procedures record what the cache asked of them.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "gdi_fixture.h"
#include "heap.h"
#include "resource_cache.h"

namespace {

// Drives the resource cache with fake items, most of them holding a real brush at kCost units, and
// checks which ones it evicts, in what order and by which procedure. The fixture puts FakeRelease
// and FakeDestroy into the type table; both note the node in Calls, and tests read Calls to learn
// the cache's choices. Release leaves the node alive without its handle, while destroy frees it,
// so a node noted with 'd' serves as an address only. TearDown empties the cache by dumping its
// statistics.
std::vector<std::pair<char, ResourceCacheNode*>> Calls;  // 'r' release, 'd' destroy
// Below every quota of level 1 except Temp Pixmap's (0); two items of a type are over it.
constexpr int32_t kCost = 400;

// The cleared handle tells a later FakeDestroy that brush and cost are already gone, so neither is
// given back twice.
bool FakeRelease(ResourceCacheNode* node) {
  Calls.push_back({'r', node});
  DeleteObject(node->handle);
  node->handle = nullptr;
  UnchargeCache(node->type, kCost);
  return true;
}

void FakeDestroy(ResourceCacheNode* node) {
  Calls.push_back({'d', node});
  if (node->handle) {
    DeleteObject(node->handle);
    UnchargeCache(node->type, kCost);
  }
  Xdealloc(node);
}

class Cache : public ::testing::Test {
 protected:
  PlatformSpy spy;

  void SetUp() override {
    SetResourceCacheLevel(1);
    InitResourceCache(256);
    for (ResourceTypeInfo& t : ResourceCache.types) {
      t.destroy = FakeDestroy;
      // Types without a release procedure keep none, so the cache still has to destroy their items
      // whole.
      t.release = t.release ? FakeRelease : nullptr;
    }
    Calls.clear();
  }
  void TearDown() override { DumpResourceCacheStatistics(); }

  // An item holding a real GDI object that costs kCost units.
  ResourceCacheNode* Item(uint8_t type, int32_t useCount, bool active = true) {
    auto* node = static_cast<ResourceCacheNode*>(Xalloc(sizeof(ResourceCacheNode)));
    std::memset(node, 0, sizeof *node);
    node->next = node->prev = node;
    node->type = type;
    node->useCount = useCount;
    if (active) {
      node->handle = CreateSolidBrush(RGB(1, 2, 3));
      ChargeCache(type, kCost);
      AddToActive(node);
    } else {
      AddToInactive(node);
    }
    return node;
  }
};

TEST(CacheLevels, BudgetsQuotasAndRegionLimits) {
  // The budgets are 1/20, 1/10, 1/4, 1/2 and the whole of 64512, cut down to whole units. Quotas
  // are shares of the budget: at level 1 a tenth, 645, for pattern brushes and a fifth, 1290, for
  // pixmaps.
  struct Row {
    int level, budget, patBrush, pixmap, limit;
  } rows[] = {{0, 3225, 322, 645, 256}, {1, 6451, 645, 1290, 512}, {2, 16128, 1290, 2580, 1024},
              {3, 32256, 2580, 5160, 2048}, {4, 64512, 6451, 9676, 2047}};
  for (const Row& r : rows) {
    SetResourceCacheLevel(r.level);
    EXPECT_EQ(ResourceCache.budget, r.budget) << r.level;
    EXPECT_EQ(ResourceCache.types[kCachePatBrush].quota, r.patBrush) << r.level;
    EXPECT_EQ(ResourceCache.types[kCachePixmap].quota, r.pixmap) << r.level;
    EXPECT_EQ(ResourceCache.types[kCacheTempPixmap].quota, 0) << r.level;
    EXPECT_EQ(RegionComplexityLimit(), r.limit) << r.level;
  }
  SetResourceCacheLevel(1);
}

TEST_F(Cache, HeapPercentRoundsHalfUp) {
  // 32256 is half of 64512, so the percentage is of the largest budget and not of level 1's 6451.
  ChargeCache(kCachePen, 32256);
  int percent = 0;
  GdiHeapPercentUsed(&percent);
  EXPECT_EQ(percent, 50);
  UnchargeCache(kCachePen, 32255);
  GdiHeapPercentUsed(&percent);
  EXPECT_EQ(percent, 0);
  // No node stands behind these charges, so the test must bring the total back itself.
  UnchargeCache(kCachePen, 1);
}

TEST_F(Cache, FirstPassTakesOverQuotaTypesOldestFirst) {
  // Pens are over their quota (645) with two items; the solid brush is within its own and survives the pass.
  ResourceCacheNode* brush = Item(kCacheSolidBrush, 0);
  ResourceCacheNode* oldPen = Item(kCachePen, 1);
  ResourceCacheNode* newPen = Item(kCachePen, 1);
  ResourceCacheNode* temp = Item(kCacheTempPixmap, 0);
  // The total must fall from 1600 to 800. Releasing the older pen brings pens down to 400, within
  // quota, so the newer one stays; the temporary pixmap has quota 0 and gives the other 400.
  EvictCacheItems(2 * kCost);
  ASSERT_EQ(Calls.size(), 2u);
  EXPECT_EQ(Calls[0], std::make_pair('r', oldPen));
  EXPECT_EQ(Calls[1], std::make_pair('d', temp));
  EXPECT_EQ(ResourceCache.total, 2 * kCost);
  EXPECT_TRUE(NodeIsInactive(oldPen));
  EXPECT_EQ(ResourceCache.inactiveCount, 1);
  (void)brush;
  (void)newPen;
}

TEST_F(Cache, SecondPassIgnoresQuotasButNeverSelectedItems) {
  ResourceCacheNode* selected = Item(kCacheSolidBrush, 101);
  ResourceCacheNode* held = Item(kCacheSolidBrush, 1);
  ResourceCacheNode* pattern = Item(kCachePatBrush, 0);
  // A target of 0 cannot be reached: 1200 falls to 400, the cost of the selected brush.
  EvictCacheItems(0);
  ASSERT_EQ(Calls.size(), 2u);
  EXPECT_EQ(Calls[0], std::make_pair('r', held));
  EXPECT_EQ(Calls[1], std::make_pair('d', pattern));
  EXPECT_NE(selected->handle, nullptr);
  EXPECT_EQ(ResourceCache.total, kCost);
}

TEST_F(Cache, TrimSchedulesOneDeselectionPerTrimWhileEverythingIsSelected) {
  // 20 items cost 8000 against a budget of 6451, and a use count of 100 marks each as selected.
  for (int i = 0; i < 20; ++i) Item(kCachePen, 100);
  ASSERT_GT(ResourceCache.total, ResourceCache.budget);
  TrimResourceCache();
  TrimResourceCache();
  EXPECT_TRUE(Calls.empty());
  EXPECT_EQ(spy.deferredCalls, 2);
  EXPECT_EQ(spy.lastDeferred, DeselectAllObjects);
}

TEST_F(Cache, LongInactiveListIsCutTo460) {
  for (int i = 0; i < 520; ++i) Item(kCacheRegion, 0, false);
  ResourceCacheNode* kept = Item(kCacheRegion, 1, false);
  TrimResourceCache();
  // 521 nodes went in, so 61 idle ones are dropped.
  EXPECT_EQ(ResourceCache.inactiveCount, 460);
  for (auto& call : Calls) EXPECT_NE(call.second, kept);
  PurgeResourceCache();
  EXPECT_EQ(ResourceCache.inactiveCount, 1);  // the held item stays
  UnlinkCacheNode(kept);
  Xdealloc(kept);
}

HGDIOBJ FailingMaker(void* context) {
  int* failuresLeft = static_cast<int*>(context);
  if ((*failuresLeft)-- > 0) return nullptr;
  return CreateSolidBrush(RGB(9, 9, 9));
}

TEST_F(Cache, TryingHarderPurgesAndRetriesOnce) {
  ResourceCacheNode* idle = Item(kCacheSolidBrush, 0);
  int failures = 1;
  HGDIOBJ made = CreateTryingHarder(FailingMaker, &failures, "Failed to create Solid brush trying harder\n", false);
  ASSERT_NE(made, nullptr);
  DeleteObject(made);
  EXPECT_TRUE(spy.Logged("Failed to create Solid brush trying harder"));
  ASSERT_FALSE(Calls.empty());
  EXPECT_EQ(Calls[0].second, idle);  // the purge ran before the second attempt

  // Both attempts now fail. A third would succeed, so the null result also shows that there is
  // only one retry.
  failures = 2;
  spy.log.clear();
  EXPECT_EQ(CreateTryingHarder(FailingMaker, &failures, "failed to create pen trying harder\n", true), nullptr);
  EXPECT_EQ(spy.log.size(), 1u);
}

TEST_F(Cache, StatisticsDumpLogsEveryTypeAndEmptiesTheCache) {
  Item(kCachePen, 0);
  char penLine[128];
  // Formatted before the dump, since that empties the cache whose figures it expects.
  std::snprintf(penLine, sizeof penLine, "%15s%5d%10d%10d%10d%10d%10d%10d", "Pen", 0, 0, kCost, 0, 0, 0,
                static_cast<int>(ResourceCache.types[kCachePen].max));
  DumpResourceCacheStatistics();
  EXPECT_TRUE(spy.Logged("Resource cache statistics:"));
  EXPECT_TRUE(spy.Logged("type              hit       miss     inuse      free   release    reload"));
  EXPECT_TRUE(spy.Logged(penLine));
  EXPECT_TRUE(spy.Logged("Inactive items 0"));
  EXPECT_EQ(ResourceCache.total, 0);
  InitResourceCache(256);
}

}  // namespace

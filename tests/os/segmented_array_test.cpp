/*
 * Tests an array split into a chain of chunks, with 8-byte elements going 4002 to a full chunk.
 * The helpers number the elements or give them an order field, so that a test can tell after
 * growing, joining or sorting whether each one kept its value and place. Calls that grow, join or
 * sort return the array to use from then on, while a null answer leaves the old one with the
 * caller. FreeSegmentedArray then releases the whole chain, including chunks taken over in a join.
 */
#include "segmented_array.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "fake_platform.h"
#include "heap.h"

namespace {

std::vector<uint32_t> ChunkCounts(SegmentedArray* a) {
  std::vector<uint32_t> counts;
  ForEachSegmentedChunk(
      a,
      [](void*, uint32_t count, void* data) {
        static_cast<std::vector<uint32_t>*>(data)->push_back(count);
        return 0;
      },
      &counts);
  return counts;
}

uint32_t Count(SegmentedArray* a) { return a ? SegmentedArrayBytes(a) / a->elementSize : 0; }

// Numbers every element with its index (as a 32-bit word at its start).
void Number(SegmentedArray* a, uint32_t offset = 0) {
  for (uint32_t i = 0; i < Count(a); ++i) {
    uint32_t v = i + offset;
    std::memcpy(SegmentedArrayElement(a, i), &v, sizeof v);
  }
}
uint32_t ValueAt(SegmentedArray* a, uint32_t i) {
  uint32_t v;
  std::memcpy(&v, SegmentedArrayElement(a, i), sizeof v);
  return v;
}

// 32020 / 8 is 4002 whole elements, so 10000 make two full chunks of 4002 and a last one of 10000
// - 8004 = 1996. The cases sit at the edges: 4002 just fits, 4003 opens a second chunk, and 2 x
// 16010 fills a chunk exactly.
TEST(SegmentedArray, ChunksHoldWhatFitsIn32020Bytes) {
  struct Case {
    uint32_t n, size;
    std::vector<uint32_t> chunks;
  } cases[] = {
      {10000, 8, {4002, 4002, 1996}},
      {4002, 8, {4002}},
      {4003, 8, {4002, 1}},
      {3, 16010, {2, 1}},
      {2, 32020, {1, 1}},
      {3, 40000, {1, 1, 1}},  // larger than a chunk: one element each
  };
  for (const Case& c : cases) {
    SegmentedArray* a = NewSegmentedArray(c.n, c.size);
    ASSERT_NE(nullptr, a) << c.n << " x " << c.size;
    EXPECT_EQ(c.chunks, ChunkCounts(a)) << c.n << " x " << c.size;
    EXPECT_EQ(c.n * c.size, SegmentedArrayBytes(a));
    EXPECT_NE(nullptr, SegmentedArrayElement(a, c.n - 1));
    EXPECT_EQ(nullptr, SegmentedArrayElement(a, c.n));
    FillSegmentedArray(a, 0x5A);
    auto* last = static_cast<unsigned char*>(SegmentedArrayElement(a, c.n - 1));
    EXPECT_EQ(0x5A, last[c.size - 1]);
    FreeSegmentedArray(a);
  }
  EXPECT_EQ(nullptr, NewSegmentedArray(0, 8));
  EXPECT_EQ(nullptr, NewSegmentedArray(8, 0));
  // In 32 bits this product wraps to 1, so a size check on the wrapped value would let it through.
  EXPECT_EQ(nullptr, NewSegmentedArray(0xFFFFFFFF, 0xFFFFFFFF)) << "more than the heap holds";
  EXPECT_EQ(nullptr, NewSegmentedArray(0x2000000, 1)) << "more than the heap holds";
  FreeSegmentedArray(nullptr);
}

TEST(SegmentedArray, ElementAddressesAndIndexOfAgreeAcrossChunks) {
  SegmentedArray* a = NewSegmentedArray(10000, 8);
  ASSERT_NE(nullptr, a);
  for (uint32_t i = 0; i < 10000; ++i) {
    char* e = static_cast<char*>(SegmentedArrayElement(a, i));
    ASSERT_EQ(0u, reinterpret_cast<uintptr_t>(e) % 8);
    ASSERT_EQ(static_cast<int32_t>(i), SegmentedArrayIndexOf(a, e));
    // An address inside an element maps to the same index as its start; e + 7 is the last of its 8
    // bytes.
    ASSERT_EQ(static_cast<int32_t>(i), SegmentedArrayIndexOf(a, e + 7));
  }
  EXPECT_EQ(-1, SegmentedArrayIndexOf(a, a)) << "a chunk's record is no element";
  int local = 0;
  EXPECT_EQ(-1, SegmentedArrayIndexOf(a, &local));
  EXPECT_EQ(-1, SegmentedArrayIndexOf(nullptr, &local));
  FreeSegmentedArray(a);
}

// 10000 elements take 80000 bytes, more than 64 KB, so a chunk is likely to straddle such a
// boundary; up to eight arrays stay allocated at once so that each attempt lands at new addresses.
TEST(SegmentedArray, IndexOfInAChunkCrossingA64KBoundary) {
  std::vector<SegmentedArray*> arrays;
  bool crossed = false;
  for (int attempt = 0; attempt < 8 && !crossed; ++attempt) {
    SegmentedArray* a = NewSegmentedArray(10000, 8);
    ASSERT_NE(nullptr, a);
    arrays.push_back(a);
    for (uint32_t i = 0; i + 1 < 10000; ++i) {
      auto below = reinterpret_cast<uintptr_t>(SegmentedArrayElement(a, i));
      auto above = reinterpret_cast<uintptr_t>(SegmentedArrayElement(a, i + 1));
      // A distance of 8 rules out neighbours in different chunks, and differing upper bits mean
      // the boundary lies between the two.
      if (above - below == 8 && (below >> 16) != (above >> 16)) {
        crossed = true;
        EXPECT_EQ(static_cast<int32_t>(i), SegmentedArrayIndexOf(a, reinterpret_cast<void*>(below)));
        EXPECT_EQ(static_cast<int32_t>(i + 1), SegmentedArrayIndexOf(a, reinterpret_cast<void*>(above)));
      }
    }
  }
  EXPECT_TRUE(crossed);
  for (SegmentedArray* a : arrays) FreeSegmentedArray(a);
}

struct Visit {
  std::vector<uint32_t> indexes;
  uint32_t stopAt = UINT32_MAX;
};
// The index is recorded before the stop test, so the element that answers -1 is in the list too.
int Record(void* element, uint32_t index, void* data) {
  auto* v = static_cast<Visit*>(data);
  v->indexes.push_back(index);
  return index == v->stopAt ? -1 : 0;
}

TEST(SegmentedArray, VisitsElementsInOrderAndStopsOnANegativeAnswer) {
  SegmentedArray* a = NewSegmentedArray(10000, 8);
  ASSERT_NE(nullptr, a);
  Visit all;
  EXPECT_EQ(0, ForEachSegmentedElement(a, Record, &all));
  ASSERT_EQ(10000u, all.indexes.size());
  for (uint32_t i = 0; i < 10000; ++i) ASSERT_EQ(i, all.indexes[i]);

  Visit stopped;
  // 4005 lies in the second chunk, which starts at 4002; indexes 0 to 4005 make 4006 visits.
  stopped.stopAt = 4005;
  EXPECT_EQ(-1, ForEachSegmentedElement(a, Record, &stopped));
  EXPECT_EQ(4006u, stopped.indexes.size());

  Visit range;
  // The end is exclusive, and the range crosses from the first chunk into the second at 4002.
  EXPECT_EQ(0, ForEachSegmentedElementInRange(a, 4000, 4005, Record, &range));
  EXPECT_EQ((std::vector<uint32_t>{4000, 4001, 4002, 4003, 4004}), range.indexes);
  Visit tail;
  EXPECT_EQ(0, ForEachSegmentedElementInRange(a, 9998, 10000, Record, &tail));
  EXPECT_EQ((std::vector<uint32_t>{9998, 9999}), tail.indexes);
  Visit none;
  // Empty, reversed and overlong ranges and a null array are refused with -1 before an element is
  // visited.
  EXPECT_EQ(-1, ForEachSegmentedElementInRange(a, 5, 5, Record, &none));
  EXPECT_EQ(-1, ForEachSegmentedElementInRange(a, 6, 5, Record, &none));
  EXPECT_EQ(-1, ForEachSegmentedElementInRange(a, 9999, 10001, Record, &none));
  EXPECT_EQ(-1, ForEachSegmentedElementInRange(nullptr, 0, 1, Record, &none));
  EXPECT_TRUE(none.indexes.empty());

  int chunks = 0;
  EXPECT_EQ(-1, ForEachSegmentedChunk(a, [](void*, uint32_t, void* data) { return ++*static_cast<int*>(data) == 2 ? -1 : 0; },
                                      &chunks));
  EXPECT_EQ(2, chunks);
  FreeSegmentedArray(a);
}

TEST(SegmentedArray, GrowKeepsElementsAndMayMoveTheHead) {
  SegmentedArray* a = GrowSegmentedArray(nullptr, 10, 8);
  ASSERT_NE(nullptr, a);
  EXPECT_EQ(std::vector<uint32_t>{10}, ChunkCounts(a));
  Number(a);
  EXPECT_EQ(nullptr, GrowSegmentedArray(a, 20, 4)) << "another element size";
  EXPECT_EQ(a, GrowSegmentedArray(a, 5, 8)) << "already large enough";
  // On success the old pointer must not be used again, since the head may have moved.
  SegmentedArray* grown = GrowSegmentedArray(a, 10000, 8);
  ASSERT_NE(nullptr, grown);
  EXPECT_EQ((std::vector<uint32_t>{4002, 4002, 1996}), ChunkCounts(grown));
  for (uint32_t i = 0; i < 10; ++i) ASSERT_EQ(i, ValueAt(grown, i));
  Number(grown, 100);
  // The last chunk is filled up first: 1996 + 2000 = 3996, still under 4002, so no chunk is added.
  grown = GrowSegmentedArray(grown, 12000, 8);
  ASSERT_NE(nullptr, grown);
  EXPECT_EQ((std::vector<uint32_t>{4002, 4002, 3996}), ChunkCounts(grown));
  for (uint32_t i = 0; i < 10000; ++i) ASSERT_EQ(i + 100, ValueAt(grown, i));
  EXPECT_EQ(11999, SegmentedArrayIndexOf(grown, SegmentedArrayElement(grown, 11999)));
  FreeSegmentedArray(grown);
}

TEST(SegmentedArray, FailedGrowLeavesTheArrayWhole) {
  SegmentedArray* a = NewSegmentedArray(100, 8);
  ASSERT_NE(nullptr, a);
  Number(a);
  CompactServerHeap();
  {
    // The fake refuses new heap memory within this block only; CompactServerHeap above has given
    // back spare committed space, which could otherwise have satisfied the growth.
    ScopedFakePlatform fake;
    fake.allowCommit = [](void*, uint32_t) { return false; };
    EXPECT_EQ(nullptr, GrowSegmentedArray(a, 20000, 8));
  }
  EXPECT_EQ(std::vector<uint32_t>{100}, ChunkCounts(a));
  for (uint32_t i = 0; i < 100; ++i) ASSERT_EQ(i, ValueAt(a, i));
  FreeSegmentedArray(a);
}

TEST(SegmentedArray, ConcatKeepsTheIndexOnlyOverUniformChunks) {
  // 8004 is exactly two full chunks, so after b is joined just the last chunk is short and the
  // index can stay.
  SegmentedArray* a = NewSegmentedArray(8004, 8);
  SegmentedArray* b = NewSegmentedArray(100, 8);
  ASSERT_TRUE(a && b);
  Number(a);
  Number(b, 8004);
  EXPECT_EQ(nullptr, ConcatSegmentedArrays(a, a));
  SegmentedArray* other = NewSegmentedArray(10, 4);
  EXPECT_EQ(nullptr, ConcatSegmentedArrays(a, other));
  FreeSegmentedArray(other);
  // b's chunks now belong to a, so b is neither used nor freed after this.
  ASSERT_EQ(a, ConcatSegmentedArrays(a, b));
  EXPECT_EQ((std::vector<uint32_t>{4002, 4002, 100}), ChunkCounts(a));
  EXPECT_NE(nullptr, a->index);
  for (uint32_t i = 0; i < 8104; ++i) ASSERT_EQ(i, ValueAt(a, i));

  SegmentedArray* small = NewSegmentedArray(100, 8);
  SegmentedArray* large = NewSegmentedArray(10000, 8);
  ASSERT_TRUE(small && large);
  Number(small);
  Number(large, 100);
  ASSERT_EQ(small, ConcatSegmentedArrays(small, large));
  // A short chunk of 100 in front means element 4002 is no longer at the start of the second
  // chunk, so a position cannot be computed from a uniform chunk size.
  EXPECT_EQ((std::vector<uint32_t>{100, 4002, 4002, 1996}), ChunkCounts(small));
  EXPECT_EQ(nullptr, small->index) << "uneven chunks: lookups walk the chain";
  for (uint32_t i = 0; i < 10100; ++i) {
    ASSERT_EQ(i, ValueAt(small, i));
    ASSERT_EQ(static_cast<int32_t>(i), SegmentedArrayIndexOf(small, SegmentedArrayElement(small, i)));
  }
  EXPECT_EQ(nullptr, SegmentedArrayElement(small, 10100));
  SegmentedArray* bigger = GrowSegmentedArray(small, 12000, 8);
  ASSERT_NE(nullptr, bigger);
  for (uint32_t i = 0; i < 10100; ++i) ASSERT_EQ(i, ValueAt(bigger, i));
  EXPECT_EQ(nullptr, SegmentedArrayElement(bigger, 12000));
  FreeSegmentedArray(bigger);
  FreeSegmentedArray(a);
}

// order holds the element's index before sorting, which lets the checks find lost, doubled or
// reordered elements.
struct Keyed {
  int32_t key;
  uint32_t order;
};
int CompareKeys(const void* x, const void* y) {
  int32_t a = static_cast<const Keyed*>(x)->key, b = static_cast<const Keyed*>(y)->key;
  return a < b ? -1 : a > b;
}

// Keys run from -250 to 249, so more than 500 elements must contain equal keys. The fixed seed
// repeats the same keys in each run, and a failed allocation returns null.
SegmentedArray* RandomKeys(uint32_t n, uint32_t seed) {
  SegmentedArray* a = NewSegmentedArray(n, sizeof(Keyed));
  std::mt19937 rng(seed);
  for (uint32_t i = 0; i < n && a; ++i) *static_cast<Keyed*>(SegmentedArrayElement(a, i)) = {int32_t(rng() % 500) - 250, i};
  return a;
}

// Sorted by key over [0, n), and holding each original element once.
void ExpectSorted(SegmentedArray* a, uint32_t n, uint32_t total) {
  ASSERT_EQ(total, Count(a));
  // With total elements, orders below total and none repeated, each original must be present
  // exactly once.
  std::vector<bool> seen(total);
  for (uint32_t i = 0; i < total; ++i) {
    auto* e = static_cast<Keyed*>(SegmentedArrayElement(a, i));
    ASSERT_LT(e->order, total);
    ASSERT_FALSE(seen[e->order]);
    seen[e->order] = true;
    // With n of 0 nothing is compared here, and the check below demands that each element is in
    // its original place.
    if (i + 1 < n) {
      ASSERT_LE(e->key, static_cast<Keyed*>(SegmentedArrayElement(a, i + 1))->key) << i;
    }
    if (i >= n) {
      ASSERT_EQ(i, e->order) << "elements past n stay where they were";
    }
  }
}

TEST(SegmentedArray, SortsWithEitherMethod) {
  // 4096 and fewer go through a list of indexes, more are sorted in place; both must give sorted arrays.
  for (uint32_t n : {2u, 3u, 100u, 4096u, 4097u, 5000u}) {
    SegmentedArray* a = RandomKeys(n, n);
    ASSERT_NE(nullptr, a);
    // The result need not be a itself, so the returned pointer is the one to read and free.
    SegmentedArray* sorted = SortSegmentedArray(a, n, CompareKeys);
    ASSERT_NE(nullptr, sorted) << n;
    ExpectSorted(sorted, n, n);
    if (n > 4096) {
      EXPECT_EQ(a, sorted) << "sorted in place";
      for (uint32_t i = 0; i + 1 < n; ++i) {
        auto* x = static_cast<Keyed*>(SegmentedArrayElement(sorted, i));
        auto* y = static_cast<Keyed*>(SegmentedArrayElement(sorted, i + 1));
        // 4097 keys out of 500 values guarantee equal neighbours in sorted order, so this branch
        // does run.
        if (x->key == y->key) {
          ASSERT_LT(x->order, y->order) << "the in-place method keeps equal keys in order";
        }
      }
    }
    FreeSegmentedArray(sorted);
  }
}

TEST(SegmentedArray, SortOfAPrefixAndOfTooManyElements) {
  SegmentedArray* a = RandomKeys(6000, 7);
  ASSERT_NE(nullptr, a);
  EXPECT_EQ(nullptr, SortSegmentedArray(a, 6001, CompareKeys)) << "more elements than the array holds";
  ExpectSorted(a, 0, 6000);
  SegmentedArray* sorted = SortSegmentedArray(a, 1000, CompareKeys);
  ASSERT_NE(nullptr, sorted);
  ExpectSorted(sorted, 1000, 6000);
  EXPECT_EQ(sorted, SortSegmentedArray(sorted, 1, CompareKeys));
  FreeSegmentedArray(sorted);
}

TEST(SegmentedArray, SortFallsBackToInPlaceWhenMemoryIsShort) {
  SegmentedArray* a = RandomKeys(300, 9);
  ASSERT_NE(nullptr, a);
  // Room for one element, freed again once commits are refused, so the in-place method can have
  // its scratch element while the index list for 300 finds no space.
  void* scratchRoom = Xalloc(sizeof(Keyed));
  CompactServerHeap();  // leaves no committed free space but what is freed below
  ScopedFakePlatform fake;
  fake.allowCommit = [](void*, uint32_t) { return false; };
  Xdealloc(scratchRoom);
  SegmentedArray* sorted = SortSegmentedArray(a, 300, CompareKeys);
  EXPECT_EQ(a, sorted) << "no room for the index list: sorted in place";
  ExpectSorted(a, 300, 300);
  FreeSegmentedArray(a);
}

}  // namespace

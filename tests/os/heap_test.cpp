/*
 * Checks the server heap through its calls and through the header word in front of each payload.
 * Tests fill blocks with a pattern that can be recomputed and compare it after resizes, failures
 * and compactions, while the statistics must keep adding up to the whole region. Tests run in one
 * process share one heap, whose state carries over from one to the next, so some compact first to
 * get a known start.
 */
#include "heap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <random>
#include <vector>

#include "fake_platform.h"

namespace {

constexpr uint32_t kRegionBytes = 0x1000000;
constexpr uint32_t G = kHeapAlignment;

// The block header is the 32-bit word just before the payload: size in bits 2-31, committed, in use.
uint32_t HeaderWord(const void* p) {
  uint32_t h;
  std::memcpy(&h, static_cast<const char*>(p) - 4, sizeof h);
  return h;
}
uint32_t BlockSize(const void* p) { return HeaderWord(p) & ~3u; }
// Both payloads lie four bytes behind the start of their headers, so adding the whole block size
// leads from one payload to the next.
const void* BlockBehind(const void* p) { return static_cast<const char*>(p) + BlockSize(p); }

uint32_t RoundUp(uint32_t n, uint32_t to) { return (n + to - 1) / to * to; }

// The term i >> 8 shifts the pattern every 256 bytes; without it the bytes would repeat and a move
// by 256 would go unnoticed.
void Fill(void* p, uint32_t n, uint32_t seed) {
  auto* b = static_cast<uint8_t*>(p);
  for (uint32_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(seed * 131 + i * 7 + (i >> 8));
}
bool Intact(const void* p, uint32_t n, uint32_t seed) {
  auto* b = static_cast<const uint8_t*>(p);
  for (uint32_t i = 0; i < n; ++i)
    if (b[i] != static_cast<uint8_t>(seed * 131 + i * 7 + (i >> 8))) return false;
  return true;
}

void ExpectWholeRegionAccountedFor() {
  uint32_t committed = 0, uncommitted = 0;
  HeapStatistics(&committed, &uncommitted);
  EXPECT_EQ(kRegionBytes, committed + uncommitted);
}

TEST(Heap, BlockSizesAreWholeAlignmentGranules) {
  EXPECT_EQ(nullptr, Xalloc(0));
  EXPECT_EQ(nullptr, XallocBig(0));
  Xdealloc(nullptr);
  // A block holds the payload plus 4 header bytes, rounded up to G: G - 4 just fills one granule,
  // and G - 3 needs a second.
  struct Case {
    uint32_t n, block;
  } cases[] = {{1, G}, {G - 4, G}, {G - 3, 2 * G}, {100, RoundUp(104, G)}, {5000, RoundUp(5004, G)}};
  for (const Case& c : cases) {
    void* p = Xalloc(c.n);
    ASSERT_NE(nullptr, p) << c.n;
    EXPECT_EQ(c.block, BlockSize(p)) << c.n;
    EXPECT_EQ(3u, HeaderWord(p) & 3u) << "in use and committed";
    std::memset(p, 0xA5, c.n);
    Xdealloc(p);
    EXPECT_EQ(0u, HeaderWord(p) & 1u) << "freeing clears the in-use bit";
  }
}

TEST(Heap, PayloadsAreAlignedForAnyRecord) {
  EXPECT_GE(G, alignof(double));
  EXPECT_GE(G, alignof(long long));
  EXPECT_GE(G, alignof(void*));
  if (sizeof(void*) == 8) {
    EXPECT_GE(G, alignof(std::max_align_t));
  }
  std::vector<void*> blocks;
  for (uint32_t n = 1; n <= 300; ++n) {
    void* p = Xalloc(n);
    ASSERT_NE(nullptr, p);
    EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(p) % G) << n;
    blocks.push_back(p);
  }
  for (size_t i = 0; i < blocks.size(); i += 2) blocks[i] = Xrealloc(blocks[i], 1000 + static_cast<uint32_t>(i));
  for (void* p : blocks) {
    ASSERT_NE(nullptr, p);
    EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(p) % G);
    Xdealloc(p);
  }
}

TEST(Heap, ShrinkSplitsOnlyWhenAWholeMinimumBlockIsLeft) {
  void* p = Xalloc(100);
  ASSERT_NE(nullptr, p);
  uint32_t size = BlockSize(p);
  Fill(p, 100, 1);
  // With G at 16, for example, 100 + 4 and 96 + 4 both round up to 112, so nothing changes; 10 + 4
  // then rounds to 16 and the other 96 bytes become a free block.
  EXPECT_EQ(p, Xrealloc(p, 96));
  EXPECT_EQ(size, BlockSize(p)) << "4 bytes less leaves no whole block over";
  EXPECT_EQ(p, Xrealloc(p, 10));
  EXPECT_EQ(RoundUp(14, G), BlockSize(p));
  const void* rest = BlockBehind(p);
  EXPECT_EQ(size - BlockSize(p), HeaderWord(rest) & ~3u);
  EXPECT_EQ(2u, HeaderWord(rest) & 3u) << "a free, committed block";
  EXPECT_TRUE(Intact(p, 10, 1));
  Xdealloc(p);
}

TEST(Heap, ReallocGrowsIntoAFreeNeighbourAndMovesOtherwise) {
  EXPECT_NE(nullptr, Xrealloc(nullptr, 40)) << "a null block is allocated";
  void* p = Xalloc(100);
  void* q = Xalloc(100);
  ASSERT_NE(nullptr, p);
  ASSERT_EQ(BlockBehind(p), static_cast<char*>(q)) << "first fit puts q behind p";
  Fill(p, 100, 2);
  Xdealloc(q);
  // Each of the two blocks holds at least 104 bytes, so together they offer 208 and the 154 needed
  // fit without a move.
  EXPECT_EQ(p, Xrealloc(p, 150)) << "grown in place over the freed neighbour";
  EXPECT_TRUE(Intact(p, 100, 2));
  Fill(p, 150, 3);

  void* r = Xalloc(16);  // pins the block behind p
  ASSERT_EQ(BlockBehind(p), static_cast<char*>(r));
  void* moved = Xrealloc(p, 3000);
  ASSERT_NE(nullptr, moved);
  EXPECT_NE(p, moved);
  EXPECT_TRUE(Intact(moved, 150, 3));
  EXPECT_EQ(0u, HeaderWord(p) & 1u) << "the old block was freed";
  Xdealloc(moved);
  Xdealloc(r);
}

int hookCalls = 0;
void CountingHook(const char*, ...) { ++hookCalls; }

TEST(Heap, SizesNearTheTopOfTheRangeGiveNull) {
  AllocFailureFunction previous = SetAllocFailureHook(CountingHook);
  hookCalls = 0;
  // Adding the 4 header bytes to 0xFFFFFFFF wraps to 3 in 32 bits, so a size check made after the
  // sum would pass. kRegionBytes - 3 plus the header is one byte more than the region.
  for (uint32_t n : {0xFFFFFFFFu, 0xFFFFFFFCu, 0xFFFFFFF8u, 0x80000000u, kRegionBytes, kRegionBytes - 3}) {
    EXPECT_EQ(nullptr, Xalloc(n)) << n;
    EXPECT_EQ(nullptr, XallocBig(n)) << n;
  }
  void* p = Xalloc(64);
  ASSERT_NE(nullptr, p);
  Fill(p, 64, 4);
  EXPECT_EQ(nullptr, Xrealloc(p, 0xFFFFFFFFu));
  EXPECT_EQ(nullptr, XreallocBig(p, 0xFFFFFFF9u));
  EXPECT_TRUE(Intact(p, 64, 4));
  EXPECT_EQ(0, hookCalls) << "failures are reported by null alone";
  EXPECT_EQ(CountingHook, SetAllocFailureHook(previous));
  Xdealloc(p);
}

TEST(Heap, AFullRegionGivesNullWithoutEndlessSearch) {
  std::vector<void*> held;
  // Each size is asked for until it fails before going on to its half, so the smaller requests
  // fill the gaps left by the larger. Halving 1 gives 0, which ends the loop.
  for (uint32_t n = 1u << 20; n >= 1; n /= 2)
    while (void* p = Xalloc(n)) held.push_back(p);
  uint32_t freeBlocks = 99;
  HeapFreeBlockCounts(&freeBlocks, nullptr);
  EXPECT_EQ(0u, freeBlocks) << "no free block is left";
  EXPECT_EQ(nullptr, Xalloc(1));
  EXPECT_EQ(nullptr, Xalloc(1));
  ASSERT_FALSE(held.empty());
  void* p = held.back();
  Fill(p, 1, 5);
  EXPECT_EQ(nullptr, Xrealloc(p, 4096));
  EXPECT_TRUE(Intact(p, 1, 5));
  CompactServerHeap();  // must end too
  ExpectWholeRegionAccountedFor();
  for (void* h : held) Xdealloc(h);
  CompactServerHeap();
  // No held block was asked for at more than 1 MiB, so 4 MiB in one piece has to come from merged
  // blocks.
  void* big = Xalloc(4u << 20);
  EXPECT_NE(nullptr, big) << "the freed blocks merge again";
  Xdealloc(big);
}

TEST(Heap, RefusedCommitsGiveNullAndKeepTheBlock) {
  void* p = Xalloc(64);
  ASSERT_NE(nullptr, p);
  Fill(p, 64, 6);
  CompactServerHeap();  // no committed free space is left to carve from
  {
    ScopedFakePlatform fake;
    int refused = 0;
    fake.allowCommit = [&](void*, uint32_t) {
      ++refused;
      return false;
    };
    EXPECT_EQ(nullptr, Xalloc(1u << 20));
    EXPECT_EQ(nullptr, Xrealloc(p, 1u << 20));
    EXPECT_GT(refused, 0);
    EXPECT_TRUE(Intact(p, 64, 6));
  }
  // The same request succeeds once the fake is gone at the end of the block above, so the refusals
  // left the heap usable.
  void* grown = Xrealloc(p, 1u << 20);
  ASSERT_NE(nullptr, grown);
  EXPECT_TRUE(Intact(grown, 64, 6));
  std::memset(grown, 1, 1u << 20);
  Xdealloc(grown);
  ExpectWholeRegionAccountedFor();
}

TEST(Heap, CompactionDecommitsFreeSpaceAndMergesIt) {
  // Compacting first takes free committed space out of the starting figure, so the 2 MiB taken
  // below must be newly committed.
  CompactServerHeap();
  uint32_t committedBefore = 0;
  HeapStatistics(&committedBefore, nullptr);
  std::vector<void*> blocks;
  for (int i = 0; i < 8; ++i) {
    void* p = Xalloc(256 * 1024);
    ASSERT_NE(nullptr, p);
    std::memset(p, i, 256 * 1024);
    blocks.push_back(p);
  }
  uint32_t committedFull = 0;
  HeapStatistics(&committedFull, nullptr);
  EXPECT_GE(committedFull, committedBefore + 8 * 256 * 1024);
  for (void* p : blocks) Xdealloc(p);
  CompactServerHeap();
  uint32_t committedAfter = 0;
  HeapStatistics(&committedAfter, nullptr);
  EXPECT_LE(committedAfter, committedBefore);
  ExpectWholeRegionAccountedFor();
  void* whole = Xalloc(2 * 1024 * 1024);
  ASSERT_NE(nullptr, whole) << "decommitted space is committed again on use";
  std::memset(whole, 7, 2 * 1024 * 1024);
  Xdealloc(whole);
}

TEST(Heap, HousekeepingCompactsWhenFreeBlocksGrewByMoreThanHalf) {
  CompactServerHeap();
  uint32_t now = 0, atCompaction = 0;
  HeapFreeBlockCounts(&now, &atCompaction);
  EXPECT_EQ(now, atCompaction);
  // There must be enough blocks for their frees to push the count past one and a half times
  // atCompaction: if that is 4, the limit is 6 and 72 blocks are freed.
  std::vector<void*> blocks(2 * atCompaction + 64);
  for (void*& p : blocks) {
    p = Xalloc(40);
    ASSERT_NE(nullptr, p);
  }
  MaybeCompactHeap();
  bool compacted = false;
  for (void* p : blocks) {
    Xdealloc(p);
    HeapFreeBlockCounts(&now, &atCompaction);
    uint32_t committedBefore = 0, committedAfter = 0;
    HeapStatistics(&committedBefore, nullptr);
    MaybeCompactHeap();
    HeapStatistics(&committedAfter, nullptr);
    // Whole-number division rounds the limit down: with 3 free blocks at the last compaction it is
    // 4, so the fifth makes a compaction due. The counts are read before the call because a
    // compaction changes them.
    bool due = now > atCompaction * 3 / 2;
    // A compaction turns the freed (committed) blocks into uncommitted ones.
    EXPECT_EQ(due, committedAfter < committedBefore) << now << " free, " << atCompaction << " at compaction";
    compacted |= due;
  }
  EXPECT_TRUE(compacted);
}

// Random allocations, resizes and frees checked against a model of what each block must hold.
TEST(Heap, RandomRunAgreesWithAReferenceModel) {
  // The contents follow from n and seed, so the model needs no copy of them.
  struct Live {
    char* p;
    uint32_t n;
    uint32_t seed;
  };
  std::vector<Live> live;
  std::mt19937 rng(20240601);
  // About 70% of the sizes are 1 to 64 bytes, 25% are 65 to 4096 and 5% are 4097 to 124096. The
  // fixed generator seed repeats the same draws in each run.
  auto randomSize = [&]() -> uint32_t {
    uint32_t r = rng() % 100;
    if (r < 70) return 1 + rng() % 64;
    if (r < 95) return 65 + rng() % 4032;
    return 4097 + rng() % 120000;
  };
  uint64_t liveBytes = 0;
  uint32_t nextSeed = 1;
  // With a quarter of the region live, blocks whose committed bits differ stay apart until a compaction joins
  // them, so a large request can fail; after one it must succeed.
  int failures = 0;
  auto retryAfterCompaction = [&](auto retry) {
    ++failures;
    CompactServerHeap();
    return retry();
  };
  // Sorting by address makes neighbours in the list neighbours in memory, so one comparison per
  // pair finds an overlap. A failed ASSERT here leaves just the lambda, so the caller has to test
  // HasFatalFailure afterwards.
  auto checkAll = [&]() {
    std::vector<Live> sorted = live;
    std::sort(sorted.begin(), sorted.end(), [](const Live& a, const Live& b) { return a.p < b.p; });
    uint64_t committedInUse = 0;
    for (size_t i = 0; i < sorted.size(); ++i) {
      const Live& b = sorted[i];
      ASSERT_TRUE(Intact(b.p, b.n, b.seed));
      ASSERT_EQ(0u, reinterpret_cast<uintptr_t>(b.p) % G);
      ASSERT_EQ(3u, HeaderWord(b.p) & 3u);
      ASSERT_GE(BlockSize(b.p) - 4, b.n);
      if (i + 1 < sorted.size()) {
        ASSERT_LE(b.p - 4 + BlockSize(b.p), sorted[i + 1].p - 4) << "blocks overlap";
      }
      committedInUse += BlockSize(b.p);
    }
    uint32_t committed = 0, uncommitted = 0;
    HeapStatistics(&committed, &uncommitted);
    ASSERT_EQ(kRegionBytes, committed + uncommitted);
    ASSERT_GE(committed, committedInUse);
  };
  for (int step = 1; step <= 30000; ++step) {
    uint32_t op = rng() % 100;
    // At 4 MiB live, a draw below 45 no longer allocates but falls through to the resize branch.
    // An empty list always allocates, which keeps the modulo by live.size() in the other branches
    // from dividing by zero.
    if (live.empty() || (op < 45 && liveBytes < 4u << 20)) {
      uint32_t n = randomSize();
      char* p = static_cast<char*>(op % 2 ? Xalloc(n) : XallocBig(n));
      if (!p) p = static_cast<char*>(retryAfterCompaction([&] { return Xalloc(n); }));
      ASSERT_NE(nullptr, p) << "step " << step;
      Fill(p, n, nextSeed);
      live.push_back({p, n, nextSeed++});
      liveBytes += n;
    } else if (op < 70) {
      Live& b = live[rng() % live.size()];
      // About one resize in three asks for half the size plus 1, such as 51 for 100, so shrinking
      // is common and n is never 0.
      uint32_t n = rng() % 3 ? randomSize() : b.n / 2 + 1;
      char* p = static_cast<char*>(op % 2 ? Xrealloc(b.p, n) : XreallocBig(b.p, n));
      if (!p) {
        ASSERT_TRUE(Intact(b.p, b.n, b.seed)) << "a failed resize keeps the block";
        p = static_cast<char*>(retryAfterCompaction([&] { return Xrealloc(b.p, n); }));
      }
      ASSERT_NE(nullptr, p) << "step " << step;
      // A resize preserves just the bytes common to both sizes. This check and the byte total need
      // the old n, so b is replaced after them.
      ASSERT_TRUE(Intact(p, std::min(n, b.n), b.seed)) << "step " << step;
      liveBytes = liveBytes - b.n + n;
      b = {p, n, nextSeed++};
      Fill(p, n, b.seed);
    } else {
      size_t i = rng() % live.size();
      ASSERT_TRUE(Intact(live[i].p, live[i].n, live[i].seed)) << "step " << step;
      Xdealloc(live[i].p);
      liveBytes -= live[i].n;
      live[i] = live.back();
      live.pop_back();
    }
    if (step % 3000 == 0) {
      // Full and conditional compactions take turns every 3000 steps: 6000, 12000 and so on are
      // full.
      if (step % 6000 == 0)
        CompactServerHeap();
      else
        MaybeCompactHeap();
      checkAll();
      if (HasFatalFailure()) return;
    }
  }
  for (const Live& b : live) Xdealloc(b.p);
  // Needing a compaction to satisfy a request is allowed but must stay rare: 30 or more in the
  // 30000 steps fail the test.
  EXPECT_LT(failures, 30);
}

}  // namespace

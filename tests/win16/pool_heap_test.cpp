// The pool heap over the real Windows global heap, watched through a recording table of global-heap calls:
// pool sizes at the limits, big blocks, pools given back at compaction, reports through the failure hook.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "pool_heap.h"

namespace {

struct GlobalHeapRecorder {
  std::vector<SIZE_T> allocated;
  int freed = 0;
  bool refuse = false;
};
GlobalHeapRecorder Recorder;

HGLOBAL WINAPI RecordAlloc(UINT flags, SIZE_T bytes) {
  Recorder.allocated.push_back(bytes);
  return Recorder.refuse ? nullptr : GlobalAlloc(flags, bytes);
}
HGLOBAL WINAPI RecordFree(HGLOBAL block) {
  ++Recorder.freed;
  return GlobalFree(block);
}
const GlobalHeapOps kRecordingHeap = {RecordAlloc, GlobalLock, GlobalUnlock, RecordFree, GlobalHandle};

std::vector<std::string> Reports;
void RecordReport(const char* format, ...) {
  char line[128];
  va_list arguments;
  va_start(arguments, format);
  std::vsnprintf(line, sizeof line, format, arguments);
  va_end(arguments);
  Reports.push_back(line);
}

// Each test owns a fresh heap: the first allocation makes the first pool with its two guard blocks.
class PoolHeap : public ::testing::Test {
 protected:
  void SetUp() override {
    DiscardPoolHeap();
    Recorder = GlobalHeapRecorder();
    Reports.clear();
    SetGlobalHeapOps(&kRecordingHeap);
    previousHook_ = SetAllocFailureHook(RecordReport);
    previousFlag_ = SetAllocReportFlag(0);
  }
  void TearDown() override {
    DiscardPoolHeap();
    SetGlobalHeapOps(nullptr);
    SetAllocFailureHook(previousHook_);
    SetAllocReportFlag(previousFlag_);
  }
  static uint16_t HeaderOf(const void* p) {
    uint16_t header;
    std::memcpy(&header, static_cast<const char*>(p) - 2, sizeof header);
    return header;
  }
  AllocFailureFunction previousHook_ = nullptr;
  int previousFlag_ = 0;
};

TEST_F(PoolHeap, FirstPoolHoldsTwoGuardBlocksAndSmallBlocksTakeEightPlusTwo) {
  void* one = Xalloc(1);
  ASSERT_NE(one, nullptr);
  ASSERT_EQ(Recorder.allocated.size(), 1u);
  EXPECT_EQ(Recorder.allocated[0], kPoolDefaultDataSize + kPoolOverheadBytes);
  EXPECT_EQ(HeaderOf(one), 10 | 1);
  EXPECT_EQ(PoolDataSizeOf(one), kPoolDefaultDataSize);
  uint32_t used = 0, free = 0;
  HeapStatistics(&used, &free);
  EXPECT_EQ(used, 2u + 10u);  // the guard still in use; the freed guard counts as free
  EXPECT_EQ(used + free, kPoolDefaultDataSize);
  Xdealloc(one);
  Xdealloc(nullptr);
}

TEST_F(PoolHeap, LimitsOfTheSmallAndTheBigEntries) {
  struct Case {
    const char* name;
    void* (*allocate)(uint32_t);
    uint32_t bytes;
    bool succeeds;
    uint32_t poolDataSize;
    const char* report;
  };
  const Case cases[] = {
      {"Xalloc 32752 takes a new pool whole", Xalloc, 32752, true, 32754, nullptr},
      {"Xalloc 32753 is refused", Xalloc, 32753, false, 0, "Xalloc: cannot alloc 32753 bytes\n"},
      {"XallocBig 40000 makes a pool of its own size", XallocBig, 40000, true, 40002, nullptr},
      {"XallocBig 65520 is the largest", XallocBig, 65520, true, 65522, nullptr},
      {"XallocBig 65521 is refused", XallocBig, 65521, false, 0, "XallocBig: cannot alloc 65521 bytes\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DiscardPoolHeap();
    Xdealloc(Xalloc(8));  // the first pool exists before the case
    Recorder = GlobalHeapRecorder();
    Reports.clear();
    SetAllocReportFlag(1);
    void* p = c.allocate(c.bytes);
    SetAllocReportFlag(0);
    EXPECT_EQ(p != nullptr, c.succeeds);
    if (c.succeeds) {
      ASSERT_EQ(Recorder.allocated.size(), 1u);
      EXPECT_EQ(Recorder.allocated[0], c.poolDataSize + kPoolOverheadBytes);
      EXPECT_EQ(PoolDataSizeOf(p), c.poolDataSize);
      EXPECT_EQ(HeaderOf(p), c.poolDataSize | 1);  // the pool taken whole by one block
      EXPECT_EQ(PoolCount(), 2);
      std::memset(p, 0xA5, c.bytes);
    } else {
      EXPECT_TRUE(Recorder.allocated.empty());
      ASSERT_EQ(Reports.size(), 1u);
      EXPECT_EQ(Reports[0], c.report);
    }
    Xdealloc(p);
  }
}

TEST_F(PoolHeap, RefusalsAreReportedOnlyWhileTheFlagIsRaised) {
  EXPECT_EQ(Xalloc(40000), nullptr);
  EXPECT_EQ(Xrealloc(nullptr, 40000), nullptr);
  EXPECT_TRUE(Reports.empty());
  SetAllocReportFlag(1);
  void* p = Xalloc(16);
  EXPECT_EQ(Xrealloc(p, 32753), nullptr);
  EXPECT_EQ(XreallocBig(p, 70000), nullptr);
  SetAllocReportFlag(0);
  ASSERT_EQ(Reports.size(), 2u);
  EXPECT_EQ(Reports[0], "Xrealloc: cannot realloc 32753 bytes\n");
  EXPECT_EQ(Reports[1], "XreallocBig: cannot realloc 70000 bytes\n");
  EXPECT_EQ(HeaderOf(p), 18 | 1);  // the refused resizes left the block as it was
}

TEST_F(PoolHeap, ExhaustedGlobalMemoryIsReportedWithThePoolSize) {
  Xdealloc(Xalloc(8));
  Recorder.refuse = true;
  EXPECT_EQ(XallocBig(40000), nullptr);
  EXPECT_TRUE(Reports.empty());
  SetAllocReportFlag(1);
  EXPECT_EQ(XallocBig(40000), nullptr);
  SetAllocReportFlag(0);
  ASSERT_EQ(Reports.size(), 1u);
  EXPECT_EQ(Reports[0], "NewPool: cannot alloc 40016 bytes\n");
}

TEST_F(PoolHeap, CompactionGivesBackAnEmptiedPoolAndKeepsTheFirst) {
  std::vector<void*> blocks;
  // Enough small blocks to fill the first pool and spill into a second one.
  for (int i = 0; i < 2000; ++i) blocks.push_back(Xalloc(16));
  ASSERT_EQ(PoolCount(), 2);
  // The second pool's data all freed, the first pool's kept in use.
  std::vector<void*> inFirst, inSecond;
  void* firstOne = blocks.front();
  for (void* b : blocks) {
    char* c = static_cast<char*>(b);
    char* f = static_cast<char*>(firstOne);
    (c >= f && c < f + kPoolDefaultDataSize ? inFirst : inSecond).push_back(b);
  }
  ASSERT_FALSE(inSecond.empty());
  for (void* b : inSecond) Xdealloc(b);
  int freedBefore = Recorder.freed;
  CompactServerHeap();
  EXPECT_EQ(Recorder.freed, freedBefore + 1);
  EXPECT_EQ(PoolCount(), 1);
  // Every block of the first pool still holds what was put there.
  for (void* b : inFirst) std::memset(b, 0x5A, 16);
  for (void* b : inFirst) Xdealloc(b);
  CompactServerHeap();
  EXPECT_EQ(PoolCount(), 1);  // the first pool is never given back
  uint32_t now = 0, atCompaction = 0;
  HeapFreeBlockCounts(&now, &atCompaction);
  EXPECT_EQ(now, atCompaction);
  MaybeCompactHeap();
  EXPECT_EQ(Recorder.freed, freedBefore + 1);
}

TEST_F(PoolHeap, ResizingInPlaceSplitsOnlyWholeBlocksAndGrowsIntoAFreeNeighbour) {
  char* p = static_cast<char*>(Xalloc(40));  // 42-byte block
  char* behind = static_cast<char*>(Xalloc(40));
  ASSERT_EQ(behind, p + 42);
  std::memset(p, 7, 40);
  EXPECT_EQ(Xrealloc(p, 36), p);  // 42 -> 42: nothing to split
  EXPECT_EQ(HeaderOf(p), 42 | 1);
  EXPECT_EQ(Xrealloc(p, 33), p);  // 42 -> 42 as well (33 rounds up to 40)
  EXPECT_EQ(HeaderOf(p), 42 | 1);
  EXPECT_EQ(Xrealloc(p, 30), p);  // 42 -> 34 leaves 8: below a block, unchanged
  EXPECT_EQ(HeaderOf(p), 42 | 1);
  EXPECT_EQ(Xrealloc(p, 24), p);  // 42 -> 26 leaves 16: split off
  EXPECT_EQ(HeaderOf(p), 26 | 1);
  EXPECT_EQ(HeaderOf(p + 26), 16);
  EXPECT_EQ(Xrealloc(p, 40), p);  // grows back into its free rest
  EXPECT_EQ(HeaderOf(p), 42 | 1);
  for (int i = 0; i < 24; ++i) EXPECT_EQ(p[i], 7);
  Xdealloc(behind);
  char* grown = static_cast<char*>(Xrealloc(p, 60));  // into the freed neighbour, the rest stays free
  EXPECT_EQ(grown, p);
  EXPECT_EQ(HeaderOf(p), 66 | 1);
  char* moved = static_cast<char*>(Xrealloc(nullptr, 24));
  ASSERT_NE(moved, nullptr);
  EXPECT_EQ(HeaderOf(moved), 26 | 1);
  Xdealloc(moved);
  Xdealloc(grown);
}

TEST_F(PoolHeap, FreeingTwiceOrAPointerFromElsewhereChangesNothing) {
  void* p = Xalloc(24);
  int local = 0;
  uint32_t before = 0, now = 0;
  HeapFreeBlockCounts(&before, nullptr);
  Xdealloc(&local);
  Xdealloc(p);
  Xdealloc(p);
  HeapFreeBlockCounts(&now, nullptr);
  EXPECT_EQ(now, before + 1);
}

}  // namespace

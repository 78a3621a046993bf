// The server heap over pools of the Windows global heap (the 16-bit configuration).
//
// A pool: 16-bit data size at 0, next and previous pool at 2 and 6, the blocks from 10 filling the data
// size, then an end marker word of 1. A block header is one 16-bit word: size (even, header included) | in
// use. The pools form a ring from FirstPool; searches start at the rover and merge free neighbours as they
// pass, so that freeing stays constant-time.
#include "pool_heap.h"

#include <cstring>

#include "heap_common.h"

namespace {

static_assert(sizeof(void*) == 4, "a pool's links are 32-bit pointers");

constexpr uint16_t kInUse = 1;
constexpr uint16_t kEndMarker = 1;
constexpr uint32_t kHeaderBytes = 2;
constexpr uint32_t kSplitMinimum = 10;  // a rest below this stays with the block
constexpr uint32_t kImpossibleSize = 0xFFFF;
constexpr uint32_t kOffsetNext = 2;
constexpr uint32_t kOffsetPrevious = 6;

using Pool = char*;
using Block = char*;

const GlobalHeapOps kRealGlobalHeap = {GlobalAlloc, GlobalLock, GlobalUnlock, GlobalFree, GlobalHandle};
const GlobalHeapOps* Global = &kRealGlobalHeap;

Pool FirstPool = nullptr;
// The rover and the pool it lies in (the pool is needed to step from an end marker to the next pool).
Pool RoverPool = nullptr;
Block HeapRover = nullptr;

uint16_t ReadWord(const char* at) {
  uint16_t value;
  std::memcpy(&value, at, sizeof value);
  return value;
}
void WriteWord(char* at, uint16_t value) { std::memcpy(at, &value, sizeof value); }
Pool ReadLink(Pool pool, uint32_t offset) {
  Pool link;
  std::memcpy(&link, pool + offset, sizeof link);
  return link;
}
void WriteLink(Pool pool, uint32_t offset, Pool link) { std::memcpy(pool + offset, &link, sizeof link); }

uint32_t DataSize(Pool pool) { return ReadWord(pool); }
Pool NextPool(Pool pool) { return ReadLink(pool, kOffsetNext); }
Pool PreviousPool(Pool pool) { return ReadLink(pool, kOffsetPrevious); }
Block FirstBlock(Pool pool) { return pool + kPoolHeadBytes; }
Block PoolEnd(Pool pool) { return FirstBlock(pool) + DataSize(pool); }

uint32_t SizeOf(Block b) { return ReadWord(b) & ~kInUse; }
bool IsEndMarker(Block b) { return ReadWord(b) <= kEndMarker; }
bool IsFree(Block b) { return (ReadWord(b) & kInUse) == 0 && !IsEndMarker(b); }
void WriteHeader(Block b, uint32_t size, bool inUse) {
  WriteWord(b, static_cast<uint16_t>(size | (inUse ? kInUse : 0)));
}

void SetRover(Pool pool, Block block) {
  RoverPool = pool;
  HeapRover = block;
}
void RoverToStart() { SetRover(FirstPool, FirstPool ? FirstBlock(FirstPool) : nullptr); }

// The block size for n bytes: n rounded up to 8, plus the header. Wide, so that no n can wrap.
uint32_t BlockSizeFor(uint32_t n) { return static_cast<uint32_t>(((static_cast<uint64_t>(n) + 7) & ~7ull) + kHeaderBytes); }

int CountPools() {
  if (!FirstPool) return 0;
  int count = 1;
  for (Pool p = NextPool(FirstPool); p != FirstPool; p = NextPool(p)) ++count;
  return count;
}

// The pool whose blocks hold the address, or null.
Pool PoolHolding(const void* address) {
  if (!FirstPool) return nullptr;
  const char* a = static_cast<const char*>(address);
  Pool p = FirstPool;
  do {
    if (a >= FirstBlock(p) && a < PoolEnd(p)) return p;
    p = NextPool(p);
  } while (p != FirstPool);
  return nullptr;
}

void LayOutPool(Pool pool, uint32_t size) {
  WriteWord(pool, static_cast<uint16_t>(size));
  WriteHeader(FirstBlock(pool), size, false);
  WriteWord(PoolEnd(pool), kEndMarker);
  ++FreeBlockCount;
}

Pool NewPool(uint32_t size) {
  uint32_t dataSize = size > kPoolDefaultDataSize ? size : kPoolDefaultDataSize;
  HGLOBAL handle = Global->Alloc(GMEM_MOVEABLE, dataSize + kPoolOverheadBytes);
  Pool pool = handle ? static_cast<Pool>(Global->Lock(handle)) : nullptr;
  if (!pool) {
    if (handle) Global->Free(handle);
    ReportAllocFailure("NewPool: cannot alloc %ld bytes\n", dataSize + kPoolOverheadBytes);
    return nullptr;
  }
  LayOutPool(pool, dataSize);
  return pool;
}

void LinkLast(Pool pool) {
  Pool last = PreviousPool(FirstPool);
  WriteLink(pool, kOffsetNext, FirstPool);
  WriteLink(pool, kOffsetPrevious, last);
  WriteLink(last, kOffsetNext, pool);
  WriteLink(FirstPool, kOffsetPrevious, pool);
}

void Unlink(Pool pool) {
  Pool next = NextPool(pool);
  Pool previous = PreviousPool(pool);
  WriteLink(previous, kOffsetNext, next);
  WriteLink(next, kOffsetPrevious, previous);
}

void GiveBack(Pool pool) {
  HGLOBAL handle = Global->Handle(pool);
  if (!handle) return;
  Global->Unlock(handle);
  Global->Free(handle);
}

void MergeFollowers(Block b) {
  uint32_t size = SizeOf(b);
  for (Block n = b + size; IsFree(n); n = b + size) {
    size += SizeOf(n);
    --FreeBlockCount;
  }
  WriteHeader(b, size, false);
}

Block TakeBlock(Pool pool, Block b, uint32_t size) {
  uint32_t blockSize = SizeOf(b);
  if (blockSize - size < kSplitMinimum) {
    WriteHeader(b, blockSize, true);
    --FreeBlockCount;
    SetRover(pool, b + blockSize);
    return b;
  }
  WriteHeader(b + size, blockSize - size, false);
  WriteHeader(b, size, true);
  SetRover(pool, b + size);
  return b;
}

// First fit from the rover around the ring. It gives up when it has passed as many free blocks that do not
// fit as the heap counts, and in any case after one full round, so that a heap with no free block at all
// cannot keep it going.
Block FindFreeBlock(uint32_t size) {
  if (!FirstPool) return nullptr;
  Pool pool = RoverPool;
  Block b = HeapRover;
  uint32_t misses = 0;
  int markersLeft = CountPools() + 1;
  for (;;) {
    if (IsEndMarker(b)) {
      if (--markersLeft < 0) break;
      pool = NextPool(pool);
      b = FirstBlock(pool);
      continue;
    }
    if (IsFree(b)) {
      MergeFollowers(b);
      if (SizeOf(b) >= size) return TakeBlock(pool, b, size);
      if (++misses >= FreeBlockCount) break;
    }
    b += SizeOf(b);
  }
  RoverToStart();
  return nullptr;
}

// The first pool keeps two header-only blocks, the second in use for ever, so that it never consists of one
// free block.
bool InitServerHeap() {
  int raised = SetAllocReportFlag(1);
  Pool pool = NewPool(0);
  if (pool) {
    WriteLink(pool, kOffsetNext, pool);
    WriteLink(pool, kOffsetPrevious, pool);
    FirstPool = pool;
    RoverToStart();
    Block guard = FindFreeBlock(kHeaderBytes);
    FindFreeBlock(kHeaderBytes);
    Xdealloc(guard + kHeaderBytes);
  }
  SetAllocReportFlag(raised);
  return pool != nullptr;
}

void ReleaseFreePools() {
  if (FirstPool) {
    for (Pool p = NextPool(FirstPool); p != FirstPool;) {
      Pool next = NextPool(p);
      Block first = FirstBlock(p);
      if (IsFree(first) && SizeOf(first) == DataSize(p)) {
        if (RoverPool == p) RoverToStart();
        Unlink(p);
        GiveBack(p);
        --FreeBlockCount;
      }
      p = next;
    }
  }
  FreeBlockCountAtCompaction = FreeBlockCount;
}

void* AllocateHeapBlock(uint32_t n) {
  if (n == 0) return nullptr;
  if (!FirstPool && !InitServerHeap()) return nullptr;
  uint32_t size = BlockSizeFor(n);
  Block b = FindFreeBlock(size);
  if (!b) {
    ReleaseFreePools();
    Pool pool = NewPool(size);
    if (!pool) return nullptr;
    LinkLast(pool);
    SetRover(pool, FirstBlock(pool));
    b = FindFreeBlock(size);
  }
  return b ? b + kHeaderBytes : nullptr;
}

// The header of a block handed out by this heap and still in use; null for anything else.
Block BlockOf(void* p) {
  if (!p) return nullptr;
  Block b = static_cast<char*>(p) - kHeaderBytes;
  if (!PoolHolding(b) || IsFree(b) || IsEndMarker(b)) return nullptr;
  return b;
}

void* ReallocateHeapBlock(void* p, uint32_t n) {
  if (!p) return XallocBig(n);
  Block b = BlockOf(p);
  if (!b) return nullptr;
  uint32_t wanted = BlockSizeFor(n);
  uint32_t current = SizeOf(b);
  if (wanted <= current) {
    if (current - wanted >= kSplitMinimum) {
      WriteHeader(b + wanted, current - wanted, false);
      WriteHeader(b, wanted, true);
      SetRover(PoolHolding(b), b + wanted);
      ++FreeBlockCount;
    }
    return p;
  }
  Block next = b + current;
  if (IsFree(next) && current + SizeOf(next) >= wanted) {
    uint32_t joint = current + SizeOf(next);
    Block behind;
    if (joint - wanted < kSplitMinimum) {
      WriteHeader(b, joint, true);
      --FreeBlockCount;
      behind = b + joint;
    } else {
      behind = b + wanted;
      WriteHeader(behind, joint - wanted, false);
      WriteHeader(b, wanted, true);
    }
    if (HeapRover == next) HeapRover = behind;
    return p;
  }
  void* moved = XallocBig(n);
  if (!moved) return nullptr;
  uint32_t kept = current - kHeaderBytes;
  std::memcpy(moved, p, kept < n ? kept : n);
  Xdealloc(p);
  return moved;
}

}  // namespace

void* Xalloc(uint32_t n) {
  if (n > kPoolSmallLimit) {
    ReportAllocFailure("Xalloc: cannot alloc %ld bytes\n", n);
    return nullptr;
  }
  return AllocateHeapBlock(n);
}

void* XallocBig(uint32_t n) {
  if (n > kPoolBigLimit) {
    ReportAllocFailure("XallocBig: cannot alloc %ld bytes\n", n);
    return nullptr;
  }
  return AllocateHeapBlock(n);
}

void* Xrealloc(void* p, uint32_t n) {
  if (n > kPoolSmallLimit) {
    ReportAllocFailure("Xrealloc: cannot realloc %ld bytes\n", n);
    return nullptr;
  }
  return ReallocateHeapBlock(p, n);
}

void* XreallocBig(void* p, uint32_t n) {
  if (n > kPoolBigLimit) {
    ReportAllocFailure("XreallocBig: cannot realloc %ld bytes\n", n);
    return nullptr;
  }
  return ReallocateHeapBlock(p, n);
}

void Xdealloc(void* p) {
  Block b = BlockOf(p);
  if (!b) return;
  WriteHeader(b, SizeOf(b), false);
  SetRover(PoolHolding(b), b);
  ++FreeBlockCount;
}

void CompactServerHeap() {
  if (!FirstPool) return;
  FindFreeBlock(kImpossibleSize);
  ReleaseFreePools();
}

void MaybeCompactHeap() {
  if (!FirstPool) return;
  if (FreeBlocksGrownSinceCompaction()) CompactServerHeap();
}

void HeapStatistics(uint32_t* used, uint32_t* free) {
  uint32_t totals[2] = {0, 0};
  if (FirstPool) {
    Pool p = FirstPool;
    do {
      for (Block b = FirstBlock(p); !IsEndMarker(b); b += SizeOf(b)) totals[IsFree(b) ? 1 : 0] += SizeOf(b);
      p = NextPool(p);
    } while (p != FirstPool);
  }
  if (used) *used = totals[0];
  if (free) *free = totals[1];
}

bool IsSixteenBitBuild() { return true; }

const GlobalHeapOps* SetGlobalHeapOps(const GlobalHeapOps* ops) {
  const GlobalHeapOps* previous = Global;
  Global = ops ? ops : &kRealGlobalHeap;
  return previous;
}

int PoolCount() { return CountPools(); }

uint32_t PoolDataSizeOf(const void* block) {
  Pool p = PoolHolding(block);
  return p ? DataSize(p) : 0;
}

void DiscardPoolHeap() {
  while (FirstPool) {
    Pool next = NextPool(FirstPool);
    bool last = next == FirstPool;
    if (!last) Unlink(FirstPool);
    GiveBack(FirstPool);
    FirstPool = last ? nullptr : next;
  }
  SetRover(nullptr, nullptr);
  FreeBlockCount = 0;
  FreeBlockCountAtCompaction = 0;
}

// The server heap: one reserved region of address space holding blocks back to back, each headed by one
// 32-bit word (size | committed | in use). Freeing only clears a bit; free neighbours are merged lazily by
// the searches, and pages are committed as blocks are carved and decommitted by the housekeeping compaction.
//
// Block sizes are multiples of kHeapAlignment and the first header sits one word below an alignment boundary,
// so every payload (header + 4) is aligned for any record. The smallest block is one alignment granule.
#include "heap.h"

#include <cstring>

#include "heap_common.h"
#include "os_platform.h"

namespace {

using Header = uint32_t;

constexpr uint32_t kHeapBytes = 0x1000000;  // the one free block at set-up
constexpr uint32_t kPageBytes = 4096;
constexpr uint32_t kCommitGranule = 8 * kPageBytes;
constexpr uint32_t kHeaderBytes = sizeof(Header);
constexpr uint32_t kMinimumBlock = kHeapAlignment;
constexpr uint32_t kInUse = 1;
constexpr uint32_t kCommitted = 2;
constexpr uint32_t kSizeMask = ~3u;
constexpr uint32_t kEndMarker = kInUse | kCommitted;  // size 0, never free, never merged
constexpr uint32_t kImpossibleSize = 0x7FFFFFFF;
constexpr uint32_t kFirstHeaderOffset = kHeapAlignment - kHeaderBytes;
constexpr uint32_t kReservedBytes = kFirstHeaderOffset + kHeapBytes + kHeaderBytes;

static_assert(kHeapAlignment % 8 == 0 && kHeapAlignment >= 2 * kHeaderBytes, "a block holds a header and data");

char* ReservedRegion = nullptr;  // kept when the set-up commits fail, so that a retry does not reserve again
char* HeapBase = nullptr;        // set once the heap is usable
Header* HeapFirst = nullptr;
Header* HeapEnd = nullptr;  // the end marker
Header* HeapRover = nullptr;

uint32_t SizeOf(const Header* h) { return *h & kSizeMask; }
bool IsFree(const Header* h) { return (*h & kInUse) == 0; }
bool IsCommitted(const Header* h) { return (*h & kCommitted) != 0; }
char* Bytes(Header* h) { return reinterpret_cast<char*>(h); }
Header* At(Header* h, uint32_t offset) { return reinterpret_cast<Header*>(Bytes(h) + offset); }
Header* NextBlock(Header* h) { return At(h, SizeOf(h)); }
void* PayloadOf(Header* h) { return Bytes(h) + kHeaderBytes; }

void WriteHeader(Header* h, uint32_t size, bool committed, bool inUse) {
  *h = size | (committed ? kCommitted : 0) | (inUse ? kInUse : 0);
}

uintptr_t PageDown(uintptr_t a) { return a & ~static_cast<uintptr_t>(kPageBytes - 1); }
uintptr_t PageUp(uintptr_t a) { return PageDown(a + kPageBytes - 1); }

// Commits the pages that [from, to) touches. `from` is always a header, and every header lies in a committed
// page, so a range within that page needs no call.
bool CommitRange(const void* from, const void* to) {
  uintptr_t first = PageDown(reinterpret_cast<uintptr_t>(from));
  uintptr_t last = PageUp(reinterpret_cast<uintptr_t>(to));
  uintptr_t limit = PageUp(reinterpret_cast<uintptr_t>(ReservedRegion + kReservedBytes));
  if (last > limit) last = limit;
  if (last - first <= kPageBytes) return true;
  return OsPlatform->CommitPages(reinterpret_cast<void*>(first), static_cast<uint32_t>(last - first));
}

bool SetUpHeap() {
  if (HeapBase) return true;
  if (!ReservedRegion) {
    ReservedRegion = static_cast<char*>(OsPlatform->ReserveAddressSpace(kReservedBytes));
    if (!ReservedRegion) return false;
  }
  Header* first = reinterpret_cast<Header*>(ReservedRegion + kFirstHeaderOffset);
  Header* end = At(first, kHeapBytes);
  uintptr_t endPage = PageDown(reinterpret_cast<uintptr_t>(end));
  uintptr_t endPageLimit = PageUp(reinterpret_cast<uintptr_t>(end) + kHeaderBytes);
  if (!OsPlatform->CommitPages(ReservedRegion, kPageBytes) ||
      !OsPlatform->CommitPages(reinterpret_cast<void*>(endPage), static_cast<uint32_t>(endPageLimit - endPage)))
    return false;
  WriteHeader(first, kHeapBytes, false, false);
  *end = kEndMarker;
  HeapFirst = first;
  HeapEnd = end;
  HeapRover = first;
  FreeBlockCount = 1;
  HeapBase = ReservedRegion;
  return true;
}

// Block size for a payload of n bytes, computed wide so that sizes near 2^32 cannot wrap; false when no
// block of the heap could hold it.
bool BlockSizeFor(uint32_t n, uint32_t* size) {
  uint64_t s = (static_cast<uint64_t>(n) + kHeaderBytes + kHeapAlignment - 1) & ~static_cast<uint64_t>(kHeapAlignment - 1);
  if (s > kHeapBytes) return false;
  *size = static_cast<uint32_t>(s);
  return true;
}

// Joins the free blocks behind h that share its committed bit.
void MergeFollowers(Header* h) {
  uint32_t size = SizeOf(h);
  bool committed = IsCommitted(h);
  for (Header* n = At(h, size); IsFree(n) && IsCommitted(n) == committed; n = At(h, size)) {
    size += SizeOf(n);
    --FreeBlockCount;
  }
  WriteHeader(h, size, committed, false);
}

// Marks `size` bytes at the start of free block h in use, splitting off the rest when a whole minimum block
// is left. Null when a commit is refused (h is then left as it was).
Header* TakeBlock(Header* h, uint32_t size) {
  uint32_t blockSize = SizeOf(h);
  uint32_t spare = blockSize - size;
  Header* next = At(h, blockSize);
  if (spare < kMinimumBlock) {
    if (!IsCommitted(h) && !CommitRange(h, Bytes(next) + kHeaderBytes)) return nullptr;
    WriteHeader(h, blockSize, true, true);
    HeapRover = next;
    --FreeBlockCount;
    return h;
  }
  Header* rest = At(h, size);
  if (IsCommitted(h)) {
    WriteHeader(rest, spare, true, false);
  } else {
    // Carving from uncommitted space commits at least a granule, so that small allocations that follow find
    // committed room without another commit call.
    uint32_t g = size > kCommitGranule ? size : kCommitGranule;
    if (g > blockSize) g = blockSize;
    if (!CommitRange(h, Bytes(h) + g + kHeaderBytes)) return nullptr;
    if (size >= g) {
      WriteHeader(rest, spare, false, false);
    } else if (blockSize - g >= kMinimumBlock) {
      WriteHeader(rest, g - size, true, false);
      WriteHeader(At(h, g), blockSize - g, false, false);
      ++FreeBlockCount;
    } else {
      WriteHeader(rest, spare, true, false);
    }
  }
  WriteHeader(h, size, true, true);
  HeapRover = rest;
  return h;
}

// First fit from the rover, wrapping at the end marker. The search gives up when it has passed as many
// non-fitting free blocks as the heap counts, and in any case after one full round, so that a heap without
// free blocks (or a miscount) cannot keep it going.
Header* FindFreeBlock(uint32_t size, bool wantCommitted) {
  Header* start = HeapRover;
  Header* h = start;
  bool wrapped = false;
  uint32_t misses = 0;
  for (;;) {
    if (h == HeapEnd) {
      if (wrapped) break;
      wrapped = true;
      h = HeapFirst;
    }
    if (wrapped && h >= start) break;
    if (IsFree(h)) {
      MergeFollowers(h);
      if (SizeOf(h) >= size && (!wantCommitted || IsCommitted(h))) {
        Header* taken = TakeBlock(h, size);
        if (!taken) HeapRover = h;  // the start may have been merged into h
        return taken;
      }
      if (++misses >= FreeBlockCount) break;
    }
    h = NextBlock(h);
  }
  HeapRover = HeapFirst;
  return nullptr;
}

void* AllocateHeapBlock(uint32_t n) {
  uint32_t size;
  if (n == 0 || !BlockSizeFor(n, &size) || !SetUpHeap()) return nullptr;
  Header* h = FindFreeBlock(size, true);
  if (!h) h = FindFreeBlock(size, false);
  return h ? PayloadOf(h) : nullptr;
}

// The header of a payload pointer that this heap could have handed out; null for anything else.
Header* BlockOf(void* p) {
  if (!p || !HeapBase) return nullptr;
  char* c = static_cast<char*>(p);
  if (c < Bytes(HeapFirst) + kHeaderBytes || c >= Bytes(HeapEnd)) return nullptr;
  if (reinterpret_cast<uintptr_t>(c) % kHeapAlignment != 0) return nullptr;
  Header* h = reinterpret_cast<Header*>(c - kHeaderBytes);
  return IsFree(h) ? nullptr : h;
}

void ShrinkBlock(Header* h, uint32_t wanted) {
  uint32_t leftover = SizeOf(h) - wanted;
  if (leftover < kMinimumBlock) return;
  Header* rest = At(h, wanted);
  WriteHeader(rest, leftover, true, false);
  WriteHeader(h, wanted, true, true);
  HeapRover = rest;
  ++FreeBlockCount;
}

// Grows h over the free block behind it, which together with h reaches `wanted`.
bool GrowIntoNext(Header* h, uint32_t wanted) {
  uint32_t current = SizeOf(h);
  Header* next = At(h, current);
  bool nextCommitted = IsCommitted(next);
  uint32_t joint = current + SizeOf(next);
  uint32_t leftover = joint - wanted;
  Header* behind;
  if (leftover < kMinimumBlock) {
    if (!nextCommitted && !CommitRange(next, Bytes(h) + joint + kHeaderBytes)) return false;
    WriteHeader(h, joint, true, true);
    --FreeBlockCount;
    behind = At(h, joint);
  } else {
    if (!nextCommitted && !CommitRange(next, Bytes(h) + wanted + kHeaderBytes)) return false;
    behind = At(h, wanted);
    WriteHeader(behind, leftover, nextCommitted, false);
    WriteHeader(h, wanted, true, true);
  }
  if (HeapRover == next) HeapRover = behind;
  return true;
}

void* ReallocateHeapBlock(void* p, uint32_t n) {
  if (!p) return AllocateHeapBlock(n);
  Header* h = BlockOf(p);
  uint32_t wanted;
  if (!h || !BlockSizeFor(n, &wanted)) return nullptr;
  uint32_t current = SizeOf(h);
  if (wanted <= current) {
    ShrinkBlock(h, wanted);
    return p;
  }
  Header* next = At(h, current);
  if (IsFree(next) && static_cast<uint64_t>(current) + SizeOf(next) >= wanted)
    return GrowIntoNext(h, wanted) ? p : nullptr;
  void* moved = AllocateHeapBlock(n);
  if (!moved) return nullptr;
  std::memcpy(moved, p, current - kHeaderBytes);
  Xdealloc(p);
  return moved;
}

// Returns the whole pages inside free blocks to the system; the blocks then count as uncommitted.
void DecommitFreePages() {
  for (Header* h = HeapFirst; h != HeapEnd; h = NextBlock(h)) {
    if (!IsFree(h)) continue;
    uintptr_t from = PageUp(reinterpret_cast<uintptr_t>(h) + kHeaderBytes);
    uintptr_t to = PageDown(reinterpret_cast<uintptr_t>(NextBlock(h)));
    if (to > from) OsPlatform->DecommitPages(reinterpret_cast<void*>(from), static_cast<uint32_t>(to - from));
    *h &= ~kCommitted;
  }
  FreeBlockCountAtCompaction = FreeBlockCount;
}

}  // namespace

void* Xalloc(uint32_t n) { return AllocateHeapBlock(n); }
void* XallocBig(uint32_t n) { return AllocateHeapBlock(n); }
void* Xrealloc(void* p, uint32_t n) { return ReallocateHeapBlock(p, n); }
void* XreallocBig(void* p, uint32_t n) { return ReallocateHeapBlock(p, n); }

void Xdealloc(void* p) {
  Header* h = BlockOf(p);
  if (!h) return;
  *h &= ~kInUse;
  HeapRover = h;
  ++FreeBlockCount;
}

void CompactServerHeap() {
  if (!HeapBase) return;
  // The second round merges the blocks whose committed bits the first decommit pass made equal.
  for (int round = 0; round < 2; ++round) {
    FindFreeBlock(kImpossibleSize, false);
    DecommitFreePages();
  }
}

void MaybeCompactHeap() {
  if (!HeapBase) return;
  if (FreeBlocksGrownSinceCompaction()) CompactServerHeap();
}

void HeapStatistics(uint32_t* committed, uint32_t* uncommitted) {
  uint32_t used[2] = {0, 0};
  if (HeapBase) {
    for (Header* h = HeapFirst; h != HeapEnd; h = NextBlock(h)) used[IsCommitted(h) ? 0 : 1] += SizeOf(h);
  }
  if (committed) *committed = used[0];
  if (uncommitted) *uncommitted = used[1];
}

bool IsSixteenBitBuild() { return false; }

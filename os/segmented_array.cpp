// Segmented arrays: a doubly linked chain of chunks from the server heap, with an index over the chunks
// while they are uniform (every chunk but the last holds the first chunk's count).
#include "segmented_array.h"

#include <cstdlib>
#include <cstring>

#include "heap.h"

namespace {

constexpr uint32_t kChunkHeaderBytes =
    (sizeof(SegmentedChunk) + kHeapAlignment - 1) / kHeapAlignment * kHeapAlignment;
// Up to this many elements a sort goes through a list of indexes into a new array; above it, and when memory
// for that is short, it sorts in place.
constexpr uint32_t kIndexSortLimit = 4096;

uint32_t Smaller(uint32_t x, uint32_t y) { return x < y ? x : y; }

// Elements per chunk. An element larger than a whole chunk gets a chunk of its own.
uint32_t ChunkCapacity(uint32_t n, uint32_t size) {
  if (static_cast<uint64_t>(n) * size <= kSegmentedChunkBytes) return n;
  uint32_t c = kSegmentedChunkBytes / size;
  return c ? c : 1;
}

char* Elements(SegmentedChunk* c) { return reinterpret_cast<char*>(c) + kChunkHeaderBytes; }

bool ChunkBytes(uint32_t count, uint32_t size, uint32_t* bytes) {
  uint64_t b = kChunkHeaderBytes + static_cast<uint64_t>(count) * size;
  if (b > UINT32_MAX) return false;
  *bytes = static_cast<uint32_t>(b);
  return true;
}

SegmentedChunk* NewChunk(uint32_t count, uint32_t size) {
  uint32_t bytes;
  if (!ChunkBytes(count, size, &bytes)) return nullptr;
  auto* c = static_cast<SegmentedChunk*>(Xalloc(bytes));
  if (!c) return nullptr;
  c->index = nullptr;
  c->next = nullptr;
  c->previous = nullptr;
  c->elementSize = size;
  c->count = count;
  return c;
}

void FreeChain(SegmentedChunk* c) {
  while (c) {
    SegmentedChunk* next = c->next;
    Xdealloc(c);
    c = next;
  }
}

SegmentedChunk* LastChunk(SegmentedChunk* c) {
  while (c->next) c = c->next;
  return c;
}

uint32_t ElementCount(const SegmentedArray* a) {
  uint32_t n = 0;
  for (const SegmentedChunk* c = a; c; c = c->next) n += c->count;
  return n;
}

// Builds chains of `missing` elements in chunks of at most `perChunk`; null when memory runs out.
SegmentedChunk* NewChain(uint32_t missing, uint32_t perChunk, uint32_t size) {
  SegmentedChunk* head = nullptr;
  SegmentedChunk* tail = nullptr;
  while (missing > 0) {
    uint32_t count = Smaller(perChunk, missing);
    SegmentedChunk* chunk = NewChunk(count, size);
    if (!chunk) {
      FreeChain(head);
      return nullptr;
    }
    chunk->previous = tail;
    if (tail)
      tail->next = chunk;
    else
      head = chunk;
    tail = chunk;
    missing -= count;
  }
  return head;
}

void DropChunkIndex(SegmentedArray* a) {
  Xdealloc(a->index);
  a->index = nullptr;
}

// An index block with room for `chunks` + 1 pointers, made from `old` (which is freed when that fails).
ChunkIndex* ResizeChunkIndex(ChunkIndex* old, uint32_t chunks) {
  uint64_t bytes = sizeof(ChunkIndex) + (static_cast<uint64_t>(chunks) + 1) * sizeof(SegmentedChunk*);
  auto* index = bytes <= UINT32_MAX ? static_cast<ChunkIndex*>(Xrealloc(old, static_cast<uint32_t>(bytes))) : nullptr;
  if (!index) {
    Xdealloc(old);
    return nullptr;
  }
  index->count = 0;
  index->chunks = reinterpret_cast<SegmentedChunk**>(index + 1);
  return index;
}

// Gives a an index over its chunks when they are uniform; otherwise (or without memory for it) lookups walk
// the chain, which is slower but equally correct.
bool RebuildChunkIndex(SegmentedArray* a) {
  uint32_t chunks = 0;
  for (SegmentedChunk* c = a; c; c = c->next) {
    ++chunks;
    if (c->next && c->count != a->count) {
      DropChunkIndex(a);
      return false;
    }
  }
  a->index = ResizeChunkIndex(a->index, chunks);
  if (!a->index) return false;
  for (SegmentedChunk* c = a; c; c = c->next) a->index->chunks[a->index->count++] = c;
  a->index->chunks[chunks] = nullptr;
  return true;
}

struct IndexSort {
  SegmentedArray* array;
  SegmentedCompareFunction compare;
};
const IndexSort* ActiveIndexSort = nullptr;  // qsort's comparator takes no context

int CompareNamedElements(const void* x, const void* y) {
  void* ex = SegmentedArrayElement(ActiveIndexSort->array, *static_cast<const uint32_t*>(x));
  void* ey = SegmentedArrayElement(ActiveIndexSort->array, *static_cast<const uint32_t*>(y));
  if (!ex || !ey) return -1;
  return ActiveIndexSort->compare(ex, ey);
}

// Sorts a list of indexes and copies the elements in that order into a new array, which replaces a. Null
// (a untouched) when memory runs out.
SegmentedArray* SortThroughIndexes(SegmentedArray* a, uint32_t n, uint32_t count, SegmentedCompareFunction compare) {
  uint32_t size = a->elementSize;
  auto* order = static_cast<uint32_t*>(XallocBig(n * static_cast<uint32_t>(sizeof(uint32_t))));
  if (!order) return nullptr;
  SegmentedArray* sorted = NewSegmentedArray(count, size);
  if (!sorted) {
    Xdealloc(order);
    return nullptr;
  }
  for (uint32_t i = 0; i < n; ++i) order[i] = i;
  IndexSort context{a, compare};
  const IndexSort* outer = ActiveIndexSort;
  ActiveIndexSort = &context;
  std::qsort(order, n, sizeof(uint32_t), CompareNamedElements);
  ActiveIndexSort = outer;
  for (uint32_t i = 0; i < count; ++i)
    std::memcpy(SegmentedArrayElement(sorted, i), SegmentedArrayElement(a, i < n ? order[i] : i), size);
  Xdealloc(order);
  FreeSegmentedArray(a);
  return sorted;
}

void SwapElements(void* x, void* y, void* scratch, uint32_t size) {
  std::memcpy(scratch, x, size);
  std::memcpy(x, y, size);
  std::memcpy(y, scratch, size);
}

// Carries the first element that is greater than its neighbour forward until it is in order, and repeats
// until no neighbours are out of order. Elements below the carried one never move, so each new scan can start
// one place before it. Stable; needs one element of scratch memory.
bool SortInPlace(SegmentedArray* a, uint32_t n, SegmentedCompareFunction compare) {
  uint32_t size = a->elementSize;
  void* scratch = Xalloc(size);
  if (!scratch) return false;
  uint32_t from = 0;
  for (;;) {
    uint32_t i = from;
    while (i + 1 < n && compare(SegmentedArrayElement(a, i), SegmentedArrayElement(a, i + 1)) < 1) ++i;
    if (i + 1 >= n) break;
    uint32_t j = i;
    do {
      SwapElements(SegmentedArrayElement(a, j), SegmentedArrayElement(a, j + 1), scratch, size);
      ++j;
    } while (j + 1 < n && compare(SegmentedArrayElement(a, j), SegmentedArrayElement(a, j + 1)) >= 1);
    from = i > 0 ? i - 1 : 0;
  }
  Xdealloc(scratch);
  return true;
}

}  // namespace

SegmentedArray* NewSegmentedArray(uint32_t n, uint32_t size) {
  if (n == 0 || size == 0) return nullptr;
  uint32_t perChunk = ChunkCapacity(n, size);
  ChunkIndex* index = ResizeChunkIndex(nullptr, (n - 1) / perChunk + 1);
  if (!index) return nullptr;
  SegmentedArray* a = NewChain(n, perChunk, size);
  if (!a) {
    Xdealloc(index);
    return nullptr;
  }
  a->index = index;
  RebuildChunkIndex(a);  // fills the index in place: it already has the room
  return a;
}

void FreeSegmentedArray(SegmentedArray* a) {
  if (!a) return;
  Xdealloc(a->index);
  FreeChain(a);
}

void* SegmentedArrayElement(SegmentedArray* a, uint32_t i) {
  if (!a) return nullptr;
  if (a->index) {
    uint32_t k = i / a->count;
    if (k >= a->index->count) return nullptr;
    SegmentedChunk* c = a->index->chunks[k];
    uint32_t position = i % a->count;
    return position < c->count ? Elements(c) + static_cast<size_t>(position) * c->elementSize : nullptr;
  }
  for (SegmentedChunk* c = a; c; c = c->next) {
    if (i < c->count) return Elements(c) + static_cast<size_t>(i) * c->elementSize;
    i -= c->count;
  }
  return nullptr;
}

void FillSegmentedArray(SegmentedArray* a, int byte) {
  for (SegmentedChunk* c = a; c; c = c->next)
    std::memset(Elements(c), byte, static_cast<size_t>(c->count) * c->elementSize);
}

int ForEachSegmentedElement(SegmentedArray* a, SegmentedElementFunction fn, void* data) {
  uint32_t index = 0;
  for (SegmentedChunk* c = a; c; c = c->next) {
    for (uint32_t k = 0; k < c->count; ++k, ++index)
      if (fn(Elements(c) + static_cast<size_t>(k) * c->elementSize, index, data) < 0) return -1;
  }
  return 0;
}

int ForEachSegmentedElementInRange(SegmentedArray* a, uint32_t from, uint32_t to, SegmentedElementFunction fn,
                                   void* data) {
  if (!a || from >= to || to > ElementCount(a)) return -1;
  uint32_t first = 0;  // index of the chunk's first element
  for (SegmentedChunk* c = a; c && first < to; first += c->count, c = c->next) {
    if (first + c->count <= from) continue;
    uint32_t k = from > first ? from - first : 0;
    for (; k < c->count && first + k < to; ++k)
      if (fn(Elements(c) + static_cast<size_t>(k) * c->elementSize, first + k, data) < 0) return -1;
  }
  return 0;
}

int ForEachSegmentedChunk(SegmentedArray* a, SegmentedChunkFunction fn, void* data) {
  for (SegmentedChunk* c = a; c; c = c->next)
    if (fn(Elements(c), c->count, data) < 0) return -1;
  return 0;
}

uint32_t SegmentedArrayBytes(const SegmentedArray* a) {
  uint32_t bytes = 0;
  for (const SegmentedChunk* c = a; c; c = c->next) bytes += c->count * c->elementSize;
  return bytes;
}

int32_t SegmentedArrayIndexOf(SegmentedArray* a, const void* address) {
  uintptr_t at = reinterpret_cast<uintptr_t>(address);
  uint32_t first = 0;
  for (SegmentedChunk* c = a; c; first += c->count, c = c->next) {
    uintptr_t from = reinterpret_cast<uintptr_t>(Elements(c));
    uintptr_t to = from + static_cast<uintptr_t>(c->count) * c->elementSize;
    if (at >= from && at < to) return static_cast<int32_t>(first + (at - from) / c->elementSize);
  }
  return -1;
}

SegmentedArray* GrowSegmentedArray(SegmentedArray* a, uint32_t n, uint32_t size) {
  if (!a) return NewSegmentedArray(n, size);
  if (size != a->elementSize) return nullptr;
  uint32_t have = ElementCount(a);
  if (have >= n) return a;
  uint32_t perChunk = ChunkCapacity(n, size);
  uint32_t missing = n - have;
  SegmentedChunk* last = LastChunk(a);
  uint32_t lastCount = last->count;
  if (lastCount < perChunk) lastCount = Smaller(perChunk, lastCount + Smaller(missing, perChunk));
  missing -= lastCount - last->count;
  // Everything that can fail comes before the array is touched, so that a failed grow leaves it whole.
  SegmentedChunk* added = NewChain(missing, perChunk, size);
  if (missing > 0 && !added) return nullptr;
  if (lastCount != last->count) {
    uint32_t bytes;
    SegmentedChunk* moved = ChunkBytes(lastCount, size, &bytes) ? static_cast<SegmentedChunk*>(Xrealloc(last, bytes))
                                                                 : nullptr;
    if (!moved) {
      FreeChain(added);
      return nullptr;
    }
    moved->count = lastCount;
    if (moved->previous)
      moved->previous->next = moved;
    else
      a = moved;
    last = moved;
  }
  last->next = added;
  if (added) added->previous = last;
  RebuildChunkIndex(a);
  return a;
}

SegmentedArray* ConcatSegmentedArrays(SegmentedArray* a, SegmentedArray* b) {
  if (!a) return b;
  if (!b) return a;
  if (a == b || a->elementSize != b->elementSize) return nullptr;
  SegmentedChunk* last = LastChunk(a);
  last->next = b;
  b->previous = last;
  DropChunkIndex(b);
  RebuildChunkIndex(a);
  return a;
}

SegmentedArray* SortSegmentedArray(SegmentedArray* a, uint32_t n, SegmentedCompareFunction compare) {
  if (!a || !compare) return nullptr;
  uint32_t count = ElementCount(a);
  if (n > count) return nullptr;
  if (n < 2) return a;
  if (n <= kIndexSortLimit) {
    SegmentedArray* sorted = SortThroughIndexes(a, n, count, compare);
    if (sorted) return sorted;
  }
  return SortInPlace(a, n, compare) ? a : nullptr;
}

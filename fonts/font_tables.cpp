// Font tables in one block, or in chunks when no block of their size can be had.
#include "font_tables.h"

#include <cstring>

#include "heap.h"

bool NewFontTableStorage(uint32_t n, uint32_t size, void** flat, SegmentedArray** chunks) {
  *flat = nullptr;
  *chunks = nullptr;
  uint64_t bytes = static_cast<uint64_t>(n) * size;
  uint64_t largest = IsSixteenBitBuild() ? kLargestSixteenBitBlock : UINT32_MAX;
  if (bytes <= largest) {
    *flat = XallocBig(bytes ? static_cast<uint32_t>(bytes) : 1);
    if (*flat) {
      std::memset(*flat, 0, static_cast<size_t>(bytes));
      return true;
    }
  }
  if (n == 0) return false;
  *chunks = NewSegmentedArray(n, size);
  if (!*chunks) return false;
  FillSegmentedArray(*chunks, 0);
  return true;
}

void FreeFontTableStorage(void* flat, SegmentedArray* chunks) {
  Xdealloc(flat);
  FreeSegmentedArray(chunks);
}

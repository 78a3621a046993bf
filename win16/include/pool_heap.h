// The server heap of the 16-bit configuration: the calls of heap.h over pools of the Windows global heap.
// A pool is one movable global block of about 32 KB, locked for its whole life, so that every server block
// lies inside one segment. Xalloc and Xrealloc take at most 32752 bytes, XallocBig and XreallocBig at most
// 65520; HeapStatistics gives the bytes of used and of free blocks over all pools.
//
// Blocks carry a 2-byte header and sizes of 8k + 2, so payloads are only 2-byte aligned, as in a segment;
// the x86 reads records at any alignment.
#pragma once
#include <windows.h>

#include <cstdint>

#include "heap.h"

constexpr uint32_t kPoolSmallLimit = 32752;
constexpr uint32_t kPoolBigLimit = kLargestSixteenBitBlock;
constexpr uint32_t kPoolDefaultDataSize = 32754;
// Pool head (data size, next, previous) before the blocks, end marker and slack after them.
constexpr uint32_t kPoolHeadBytes = 10;
constexpr uint32_t kPoolOverheadBytes = 14;

// The Windows global-heap calls the pools are made with; tests put recording or failing ones in place.
struct GlobalHeapOps {
  HGLOBAL(WINAPI* Alloc)(UINT flags, SIZE_T bytes);
  LPVOID(WINAPI* Lock)(HGLOBAL block);
  BOOL(WINAPI* Unlock)(HGLOBAL block);
  HGLOBAL(WINAPI* Free)(HGLOBAL block);
  HGLOBAL(WINAPI* Handle)(LPCVOID pointer);
};
// Installs a table (null: the real calls) and returns the previous one.
const GlobalHeapOps* SetGlobalHeapOps(const GlobalHeapOps* ops);

// How many pools the ring holds now (0 before the first allocation).
int PoolCount();
// The data size of the pool that holds a block handed out by the heap, 0 for anything else.
uint32_t PoolDataSizeOf(const void* block);
// Gives every pool back and forgets the heap, so that the next allocation starts afresh. Every block handed
// out before is gone; only a test that owns the whole heap may call it.
void DiscardPoolHeap();

// The server heap: every record of the server comes from here. The 32-bit build keeps it in one reserved
// region of address space whose pages are committed as blocks need them.
#pragma once
#include <cstddef>
#include <cstdint>

// Every block's payload is aligned to this, which suits any record the server keeps (doubles on the 32-bit
// build, pointers and 16-byte types on 64-bit hosts). Block sizes are multiples of it.
constexpr uint32_t kHeapAlignment = sizeof(void*) == 4 ? 8 : 16;

void* Xalloc(uint32_t n);
void* XallocBig(uint32_t n);
void* Xrealloc(void* p, uint32_t n);
void* XreallocBig(void* p, uint32_t n);
void Xdealloc(void* p);

void MaybeCompactHeap();
void CompactServerHeap();
// Byte totals of the committed and of the uncommitted blocks, used and free together.
void HeapStatistics(uint32_t* committed, uint32_t* uncommitted);
// The free blocks as the allocator counts them, and that count after the last decommit pass (diagnostics).
void HeapFreeBlockCounts(uint32_t* now, uint32_t* atCompaction);

using AllocFailureFunction = void (*)(const char* format, ...);
AllocFailureFunction SetAllocFailureHook(AllocFailureFunction hook);
int SetAllocReportFlag(int value);

// The largest block the 16-bit configuration's heap hands out (XallocBig).
constexpr uint32_t kLargestSixteenBitBlock = 65520;

// True in the 16-bit configuration, whose heap (the pool heap) is linked in place of this one: no block
// there exceeds 65520 bytes, so large arrays are kept in segmented arrays and drawn or sent in chunks.
bool IsSixteenBitBuild();

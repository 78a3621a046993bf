// The server heap: every record of the server comes from here. The 32-bit build keeps it in one reserved
// region of address space whose pages are committed as blocks need them.
#pragma once
#include <cstddef>
#include <cstdint>

void* Xalloc(uint32_t n);
void* XallocBig(uint32_t n);
void* Xrealloc(void* p, uint32_t n);
void* XreallocBig(void* p, uint32_t n);
void Xdealloc(void* p);

void MaybeCompactHeap();
void CompactServerHeap();
// Byte totals of the committed and of the uncommitted blocks, used and free together.
void HeapStatistics(uint32_t* committed, uint32_t* uncommitted);

using AllocFailureFunction = void (*)(const char* format, ...);
AllocFailureFunction SetAllocFailureHook(AllocFailureFunction hook);
int SetAllocReportFlag(int value);

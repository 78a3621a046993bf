// The state and the setters that both server heaps share: the 32-bit heap (heap.cpp) and the pool heap of
// the 16-bit configuration. Only the heaps include this.
#pragma once
#include <cstdint>

#include "heap.h"

// Free blocks as the allocator counts them, and that count after the last compaction.
extern uint32_t FreeBlockCount;
extern uint32_t FreeBlockCountAtCompaction;

extern AllocFailureFunction AllocFailureHook;
extern int AllocReportFlag;

// Tells the hook that a request failed (printf-style text and the requested size), only while a caller has
// raised the report flag.
void ReportAllocFailure(const char* format, uint32_t bytes);

// True when the free blocks have grown by more than half since the last compaction (counted wide).
bool FreeBlocksGrownSinceCompaction();

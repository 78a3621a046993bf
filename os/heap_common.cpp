// One body for what both heaps share; each heap keeps only its own block layout.
#include "heap_common.h"

#include <cstdlib>

namespace {
[[noreturn]] void AbortOnAllocFailure(const char*, ...) { std::abort(); }
}  // namespace

uint32_t FreeBlockCount = 0;
uint32_t FreeBlockCountAtCompaction = 0;
AllocFailureFunction AllocFailureHook = AbortOnAllocFailure;
int AllocReportFlag = 0;

// Stays silent while the flag is 0, its initial value, or while the hook is null; the default hook
// aborts and does not return.
void ReportAllocFailure(const char* format, uint32_t bytes) {
  if (AllocReportFlag && AllocFailureHook) AllocFailureHook(format, static_cast<long>(bytes));
}

bool FreeBlocksGrownSinceCompaction() {
  // Integer division rounds the threshold down: 10 free blocks at the last compaction give 15, so
  // 16 count as growth. The product is widened to 64 bits so that it cannot wrap.
  return static_cast<uint64_t>(FreeBlockCount) > static_cast<uint64_t>(FreeBlockCountAtCompaction) * 3 / 2;
}

void HeapFreeBlockCounts(uint32_t* now, uint32_t* atCompaction) {
  if (now) *now = FreeBlockCount;
  if (atCompaction) *atCompaction = FreeBlockCountAtCompaction;
}

AllocFailureFunction SetAllocFailureHook(AllocFailureFunction hook) {
  AllocFailureFunction previous = AllocFailureHook;
  AllocFailureHook = hook;
  return previous;
}

int SetAllocReportFlag(int value) {
  int previous = AllocReportFlag;
  AllocReportFlag = value;
  return previous;
}

// Linked into the test programs run again over the pool heap: the global heap they may take is held to the
// 16 MB of the 32-bit server heap, so that tests that exhaust the heap end as soon there, and a reported
// failure returns (the allocation then gives null) where the server's hook would end the server.
#include "pool_heap.h"

namespace {

constexpr SIZE_T kBudgetBytes = 16u << 20;
SIZE_T Taken = 0;

HGLOBAL WINAPI AllocWithinBudget(UINT flags, SIZE_T bytes) {
  if (bytes > kBudgetBytes - Taken) return nullptr;
  HGLOBAL block = GlobalAlloc(flags, bytes);
  if (block) Taken += GlobalSize(block);
  return block;
}

HGLOBAL WINAPI FreeWithinBudget(HGLOBAL block) {
  SIZE_T size = GlobalSize(block);
  HGLOBAL result = GlobalFree(block);
  if (!result) Taken -= size < Taken ? size : Taken;
  return result;
}

const GlobalHeapOps kBudgetedHeap = {AllocWithinBudget, GlobalLock, GlobalUnlock, FreeWithinBudget, GlobalHandle};

void IgnoreReportedFailure(const char*, ...) {}

const bool Installed = (SetGlobalHeapOps(&kBudgetedHeap), SetAllocFailureHook(IgnoreReportedFailure), true);

}  // namespace

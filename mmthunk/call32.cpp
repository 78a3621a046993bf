// Calls into 32-bit code through the callback entry that the partner handed over, on a private stack.
#include <atomic>

#include "thunk.h"

namespace {

// Kept apart from the library's other data, as the routine that uses it must not rely on the caller's.
struct CallbackStack {
  WORD size;
  WORD one;
  WORD stackPointer;  // the initial stack pointer, 0 without a stack
  WORD selector;
  DWORD entry;  // far address of the 32-bit callback entry
  std::atomic<LONG> busy;
};

CallbackStack Stack = {};

constexpr DWORD StackSize = 0x8000;
constexpr DWORD BlockValues = 6;

}  // namespace

bool AllocCallbackStack() {
  Stack.size = WORD(StackSize);
  Stack.one = 1;
  Stack.selector = GlobalAlloc16(GMEM_FIXED | GMEM_DDESHARE, StackSize);
  Stack.stackPointer = Stack.selector ? WORD(StackSize) : 0;
  return Stack.selector != 0;
}

void FreeCallbackStack() {
  if (Stack.selector) Stack.selector = GlobalFree16(Stack.selector);
  Stack.stackPointer = 0;
}

void SetCallbackEntry(DWORD entry) { Stack.entry = entry; }

DWORD Call32(DWORD first, DWORD code, DWORD third, DWORD fourth, DWORD fifth, DWORD sixth, DWORD seventh) {
  // Interrupts cannot be disabled from user mode, and device notifications arrive on the device's own
  // thread: the busy bit is an atomic test-and-set, so one call into 32-bit code runs at a time and a call
  // that finds it set is dropped (its result 0, which a yield procedure's caller takes as "go on waiting").
  if (Stack.busy.exchange(1)) return 0;
  DWORD result = 0;
  auto entry = FarFunction<UT16CALLBACKENTRY>(Stack.entry);
  WORD blockOffset = WORD(Stack.stackPointer - BlockValues * sizeof(DWORD));
  SEGPTR block = DWORD(Stack.selector) << 16 | blockOffset;
  auto* values = static_cast<DWORD*>(Seg16RangeToLinear(block, BlockValues * sizeof(DWORD)));
  if (entry && values && Stack.stackPointer) {
    // The block lies at the top of the private stack, in ascending addresses.
    values[0] = first;
    values[1] = third;
    values[2] = fourth;
    values[3] = fifth;
    values[4] = sixth;
    values[5] = seventh;
    result = entry(block, code, 0);
  }
  Stack.busy.store(0);
  return result;
}

// The dispatcher: the low word of the user value picks the slot of the handler table.
#include "thunk.h"

const ThunkSlot ThunkHandlerTable[HandlerCount] = {
#define THUNK_ENTRY(handler, count) {handler, count},
    THUNK_SLOTS(THUNK_ENTRY)
#undef THUNK_ENTRY
};

#define THUNK_ONE(handler, count) +1
static_assert(0 THUNK_SLOTS(THUNK_ONE) == HandlerCount, "one handler per slot");
#undef THUNK_ONE

DWORD ThunkNone(const DWORD*) { return 0; }

extern "C" DWORD WINAPI MM_UT_DISPATCH(SEGPTR arguments, DWORD user) {
  WORD slot = Low(user);
  // The table has 96 entries: a number past it is refused, and touches nothing.
  if (slot >= HandlerCount) return MMSYSERR_NOTSUPPORTED;
  const ThunkSlot& entry = ThunkHandlerTable[slot];
  const DWORD* args = nullptr;
  if (entry.argumentCount) {
    args = static_cast<const DWORD*>(Seg16RangeToLinear(arguments, entry.argumentCount * sizeof(DWORD)));
    if (!args) return MMSYSERR_INVALPARAM;
  }
  return entry.handler(args);
}

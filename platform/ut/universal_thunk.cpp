// The Universal Thunk service: a 32-bit program registers a 16-bit library and reaches its dispatcher through
// a 32-bit thunk; the library reaches the program's 32-bit callback through a 16-bit callback entry.
#include "ut16.h"

#include <mutex>

namespace {

// Joins a registering module to its library through a fixed table of slots. UTRegister loads the
// library, fills a free slot and hands out the thunk compiled for that slot; the thunk and the
// callback entry then find their target by slot number alone. Calls down turn flat addresses into
// 16:16 pointers, and calls back turn the buffer flat again. A non-null library marks a slot as
// taken; UTUnRegister clears the slot, after which its thunk returns 0.
struct Registration {
  HMODULE owner;  // the 32-bit module that registered
  HMODULE library;
  UT16DISPATCHPROC dispatch;
  UT32CBPROC callback;
};

// Win32s allows one registration per 32-bit module; a few modules at once are plenty.
constexpr int RegistrationCount = 4;
Registration Registrations[RegistrationCount];
std::mutex RegistrationLock;

template <typename Function>
Function Export(HMODULE library, LPCSTR name) {
  return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(GetProcAddress(library, name)));
}

void TranslatePointers(LPVOID* list) {
  // Each list entry is the address of a pointer field. The field is overwritten in place, so it
  // still holds the far pointer after the call.
  for (; list && *list; ++list) {
    LPVOID* field = static_cast<LPVOID*>(*list);
    *field = reinterpret_cast<LPVOID>(uintptr_t(UTLinearToSelectorOffset(*field)));
  }
}

// UT32PROC has no context argument, so the slot is a template parameter: Thunk32<2> reads
// Registrations[2].
template <int Slot>
DWORD WINAPI Thunk32(LPVOID buffer, DWORD userDefined, LPVOID* translationList) {
  TranslatePointers(translationList);
  UT16DISPATCHPROC dispatch = Registrations[Slot].dispatch;
  return dispatch ? dispatch(UTLinearToSelectorOffset(buffer), userDefined) : 0;
}

template <int Slot>
DWORD WINAPI CallbackEntry16(SEGPTR buffer, DWORD userDefined, SEGPTR translationList) {
  UT32CBPROC callback = Registrations[Slot].callback;
  return callback ? callback(Seg16ToLinear(buffer), userDefined) : 0;
}

struct SlotRoutines {
  UT32PROC thunk;
  UT16CALLBACKENTRY callbackEntry;
};

const SlotRoutines Routines[RegistrationCount] = {
    {Thunk32<0>, CallbackEntry16<0>},
    {Thunk32<1>, CallbackEntry16<1>},
    {Thunk32<2>, CallbackEntry16<2>},
    {Thunk32<3>, CallbackEntry16<3>},
};

// The library is tested too, because a cleared slot has a null owner and would match a null
// hModule.
int FindSlot(HMODULE owner) {
  for (int i = 0; i < RegistrationCount; ++i)
    if (Registrations[i].library && Registrations[i].owner == owner) return i;
  return -1;
}

}  // namespace

extern "C" BOOL WINAPI UTRegister(HMODULE hModule, LPCSTR lpsz16BitDll, LPCSTR lpszInitName,
                                  LPCSTR lpszProcName, UT32PROC* ppfn32Thunk, UT32CBPROC pfnUT32Callback,
                                  LPVOID lpBuff) {
  if (!lpsz16BitDll || !lpszProcName || !ppfn32Thunk) return FALSE;
  int slot;
  {
    std::lock_guard<std::mutex> hold(RegistrationLock);
    if (FindSlot(hModule) >= 0) return FALSE;
    for (slot = 0; slot < RegistrationCount && Registrations[slot].library; ++slot) {
    }
    if (slot == RegistrationCount) return FALSE;
    HMODULE library = LoadLibraryA(lpsz16BitDll);
    if (!library) return FALSE;
    auto dispatch = Export<UT16DISPATCHPROC>(library, lpszProcName);
    if (!dispatch) {
      FreeLibrary(library);
      return FALSE;
    }
    // The slot is filled before init runs, so init can already call back through the entry it
    // receives.
    Registrations[slot] = {hModule, library, dispatch, pfnUT32Callback};
  }
  if (lpszInitName) {
    auto init = Export<UT16INITPROC>(Registrations[slot].library, lpszInitName);
    DWORD entry = pfnUT32Callback
                      ? UTLinearToSelectorOffset(reinterpret_cast<void*>(Routines[slot].callbackEntry))
                      : 0;
    // init runs without the lock, which is not recursive: an init that called UTRegister would
    // otherwise lock it twice. On failure *ppfn32Thunk stays unwritten.
    if (!init || !init(entry, UTLinearToSelectorOffset(lpBuff))) {
      std::lock_guard<std::mutex> hold(RegistrationLock);
      FreeLibrary(Registrations[slot].library);
      Registrations[slot] = {};
      return FALSE;
    }
  }
  *ppfn32Thunk = Routines[slot].thunk;
  return TRUE;
}

extern "C" VOID WINAPI UTUnRegister(HMODULE hModule) {
  HMODULE library = nullptr;
  {
    std::lock_guard<std::mutex> hold(RegistrationLock);
    int slot = FindSlot(hModule);
    if (slot < 0) return;
    library = Registrations[slot].library;
    Registrations[slot] = {};
  }
  // The lock is released first, so the library's exit code does not run under it.
  FreeLibrary(library);
}

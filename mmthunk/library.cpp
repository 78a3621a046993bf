// Loading and unloading the library, and the pointer service of win32s16.dll.
#include "thunk.h"

LibraryGlobals Library = {nullptr, nullptr, 0, nullptr, nullptr, true, 0, {}};

namespace {

// What library initialisation does: the instance and the data segment kept, the callback stack made; the
// load fails without it.
BOOL LibMain(HINSTANCE instance) {
  Library.instance = instance;
  if (!InitDataSegment()) return FALSE;
  if (!AllocCallbackStack()) {
    FreeDataSegment();
    return FALSE;
  }
  return TRUE;
}

}  // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) return LibMain(instance);
  if (reason == DLL_PROCESS_DETACH) {
    WEP(0);
    FreeDataSegment();
  }
  return TRUE;
}

extern "C" int WINAPI WEP(int exitCode) {
  FreeCallbackStack();
  return 1;
}

extern "C" DWORD WINAPI MM_UT_INIT(DWORD callbackEntry, SEGPTR buffer) {
  SetCallbackEntry(callbackEntry);
  if (Library.win32s16) FreeLibrary(Library.win32s16);  // a second initialisation keeps one reference
  Library.win32s16 = LoadLibraryA("win32s16.dll");
  Library.linearToSelectorOffset =
      Library.win32s16 ? reinterpret_cast<DWORD(WINAPI*)(LPVOID)>(reinterpret_cast<void (*)()>(
                             GetProcAddress(Library.win32s16, "UTLinearToSelectorOffset")))
                       : nullptr;
  return 1;
}

DWORD UnloadWin32s16(const DWORD*) {
  if (Library.win32s16) FreeLibrary(Library.win32s16);
  Library.win32s16 = nullptr;
  Library.linearToSelectorOffset = nullptr;
  return 0;
}

// Without the mapper (before initialisation, or after the unload) every address is unmappable.
SEGPTR MapFlatPointer(DWORD flat) {
  if (!flat || !Library.linearToSelectorOffset) return 0;
  return Library.linearToSelectorOffset(reinterpret_cast<LPVOID>(uintptr_t(flat)));
}

SEGPTR MapFlatString(DWORD flat) { return MapFlatPointer(flat); }

SEGPTR FarAddress(const void* object) { return UTLinearToSelectorOffset(const_cast<void*>(object)); }

extern "C" HWND WINAPI W16GETHWND(void) { return Library.notifyWindow; }

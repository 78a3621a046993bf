// The library entry of serlink.dll.
#include "serlink_internal.h"

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) {
    // DllMain acts on process attach and detach only, so the per-thread calls are turned off.
    DisableThreadLibraryCalls(instance);
    serlink::StartLibrary(instance);
  } else if (reason == DLL_PROCESS_DETACH) {
    WEP(0);
  }
  return TRUE;
}

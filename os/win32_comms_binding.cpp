// VED32 bound by name at run time, so that a program that never opens a connection needs no comms library
// beside it, and a missing library shows as a transport that is not loaded rather than a failed start.
#include <windows.h>

#include "comms_binding.h"

namespace {

void* LookUpByName(void* module, const char* name) {
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(module), name));
}

}  // namespace

const CommsEntryPoints* BindCommsLayer() { return BindCommsLibrary("VED32.dll", LookUpByName); }

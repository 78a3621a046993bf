// VED32 bound by name at run time, so that a program that never opens a connection needs no comms library
// beside it, and a missing library shows as a transport that is not loaded rather than a failed start.
#include <windows.h>

#include "comms_binding.h"

namespace {

CommsEntryPoints BoundTable;

bool BindAll(HMODULE module) {
  bool complete = true;
#define QUILLON_COMMS_BIND(name)                                                                 \
  BoundTable.name = reinterpret_cast<decltype(BoundTable.name)>(                                 \
      reinterpret_cast<void*>(GetProcAddress(module, #name)));                                   \
  complete = complete && BoundTable.name != nullptr;
  QUILLON_COMMS_ENTRY_POINTS(QUILLON_COMMS_BIND)
#undef QUILLON_COMMS_BIND
  return complete;
}

}  // namespace

const CommsEntryPoints* BindCommsLayer() {
  static const CommsEntryPoints* bound = nullptr;
  if (bound) return bound;
  HMODULE module = LoadLibraryA("VED32.dll");
  if (module && BindAll(module)) {
    bound = &BoundTable;
  } else {
    if (module) FreeLibrary(module);
    bound = &kAbsentCommsLayer;
  }
  return bound;
}

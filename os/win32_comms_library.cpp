// Binding the comms layer's entry points from its DLL, by whatever lookup the build uses (names for VED32,
// ordinals for VEZUDUZ). Kept apart from BindCommsLayer so that a build binding another way links it alone.
#include <windows.h>

#include "comms_binding.h"

namespace {

CommsEntryPoints BoundTable;

bool BindAll(HMODULE module, CommsEntryLookup lookUp) {
  bool complete = true;
#define QUILLON_COMMS_BIND(name)                                                                  \
  BoundTable.name = reinterpret_cast<decltype(BoundTable.name)>(lookUp(module, #name));          \
  complete = complete && BoundTable.name != nullptr;
  QUILLON_COMMS_ENTRY_POINTS(QUILLON_COMMS_BIND)
#undef QUILLON_COMMS_BIND
  return complete;
}

}  // namespace

const CommsEntryPoints* BindCommsLibrary(const char* fileName, CommsEntryLookup lookUp) {
  static const CommsEntryPoints* bound = nullptr;
  if (bound) return bound;
  HMODULE module = LoadLibraryA(fileName);
  if (module && BindAll(module, lookUp)) {
    bound = &BoundTable;
  } else {
    if (module) FreeLibrary(module);
    bound = &kAbsentCommsLayer;
  }
  return bound;
}

/*
 * Holds at most one registered instance: a later registration replaces it, and unregistering
 * succeeds just for the instance held, so repeating it returns false.
 */
#include "ctl3d.h"

namespace {
void* registeredInstance = nullptr;
}

bool Ctl3dRegister(void* instance) {
  registeredInstance = instance;
  return true;
}

bool Ctl3dAutoSubclass(void* instance) { return registeredInstance && instance == registeredInstance; }

bool Ctl3dColorChange() { return registeredInstance != nullptr; }

bool Ctl3dUnregister(void* instance) {
  if (!registeredInstance || instance != registeredInstance) return false;
  registeredInstance = nullptr;
  return true;
}

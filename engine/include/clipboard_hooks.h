// The clipboard bridge's entry points as the engine reaches them: the desktop layer installs its procedures
// when its dispatch loop starts; until then (and in builds without it) nothing is bridged.
#pragma once
#include "atoms.h"
#include "x_types.h"

struct ClipboardBridgeHookTable {
  void (*setSelectionOwner)(const char* name);
  void (*emptyClipboard)();
  bool (*propertyToClipboard)(WindowRecord* window, Atom property, Atom target);
  bool (*clipboardToProperty)(WindowRecord* window, Atom property, Atom target);
};

// Installs a table (null: the do-nothing one).
void SetClipboardBridgeHooks(const ClipboardBridgeHookTable* table);

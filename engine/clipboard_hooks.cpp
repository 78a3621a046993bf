// The clipboard bridge's state that the selections and properties of the engine consult, and the calls
// they make into the bridge through the installed hook table.
#include "clipboard_hooks.h"

#include "window_manager_hooks.h"

int BridgeMode = 0;
Atom BridgedAtom = kAtomNone;
int ManualCutAndPaste = 0;
char ClipboardSelectionName[64] = "PRIMARY";

namespace {

const ClipboardBridgeHookTable kNothingBridged = {
    [](const char*) {},
    [] {},
    [](WindowRecord*, Atom, Atom) { return false; },
    [](WindowRecord*, Atom, Atom) { return false; },
};
const ClipboardBridgeHookTable* hooks = &kNothingBridged;

}  // namespace

void SetClipboardBridgeHooks(const ClipboardBridgeHookTable* table) { hooks = table ? table : &kNothingBridged; }

void qwmSetSelectionOwner(const char* name) { hooks->setSelectionOwner(name); }
void EmptyWindowsClipboard() { hooks->emptyClipboard(); }
bool PropertyToClipboard(WindowRecord* window, Atom property, Atom target) {
  return hooks->propertyToClipboard(window, property, target);
}
bool ClipboardToProperty(WindowRecord* window, Atom property, Atom target) {
  return hooks->clipboardToProperty(window, property, target);
}

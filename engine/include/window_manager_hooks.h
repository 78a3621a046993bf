// What the window tree, properties and selections call in the built-in window manager and the clipboard
// bridge of the desktop layer.
#pragma once
#include <cstdint>

#include "atoms.h"
#include "x_types.h"

struct WireEvent;

// The window manager holds SubstructureRedirect on the root.
extern int qwmIsRunning;

// The desktop layer's window manager installs its procedures here when it starts; until then (and in
// builds without it) nothing is managed and every ConfigureManagedWindow is refused.
struct WindowManagerHookTable {
  void (*mapWindow)(XID window);
  int (*configureManagedWindow)(XID window, uint32_t mask, const uint32_t* values);
  void (*moveFrame)(WindowRecord* window);
  void (*restackFrame)(WindowRecord* window);
  void (*reparentHostWindow)(WindowRecord* window, WindowRecord* newParent);
  void (*paintBeforeExposure)(WindowRecord* window);
  void (*setFocus)(WindowRecord* window, bool isWindow);
  void (*events)(int count, WireEvent* events, int newEvents);
};
extern WindowManagerHookTable WindowManagerHooks;

inline void qwmMapWindow(XID window) { WindowManagerHooks.mapWindow(window); }
// -1 when refused.
inline int ConfigureManagedWindow(XID window, uint32_t mask, const uint32_t* values) {
  return WindowManagerHooks.configureManagedWindow(window, mask, values);
}
inline void qwmMoveFrame(WindowRecord* window) { WindowManagerHooks.moveFrame(window); }
inline void qwmRestackFrame(WindowRecord* window) { WindowManagerHooks.restackFrame(window); }
inline void qwmReparentHostWindow(WindowRecord* window, WindowRecord* newParent) {
  WindowManagerHooks.reparentHostWindow(window, newParent);
}
inline void qwmPaintBeforeExposure(WindowRecord* window) { WindowManagerHooks.paintBeforeExposure(window); }
// The X focus moved to a window (isWindow) or to None (window null).
inline void qwmSetFocus(WindowRecord* window, bool isWindow) { WindowManagerHooks.setFocus(window, isWindow); }
// Events addressed to the server's own client (newEvents 1); newEvents 0 with no events drains the queue.
inline void qwmEvents(int count, WireEvent* events, int newEvents) { WindowManagerHooks.events(count, events, newEvents); }
// Gives the bridged selection back to the server (name null: keep the current one).
void qwmSetSelectionOwner(const char* name);

// The clipboard bridge: its mode (1 selection, 2 cut buffer), the atom it bridges and its settings.
extern int BridgeMode;
extern Atom BridgedAtom;
extern int ManualCutAndPaste;
extern char ClipboardSelectionName[];
void EmptyWindowsClipboard();
bool PropertyToClipboard(WindowRecord* window, Atom property, Atom target);
bool ClipboardToProperty(WindowRecord* window, Atom property, Atom target);

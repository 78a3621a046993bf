// What the window tree, properties and selections call in the built-in window manager and the clipboard
// bridge of the desktop layer.
#pragma once
#include <cstdint>

#include "atoms.h"
#include "x_types.h"

// The window manager holds SubstructureRedirect on the root.
extern int qwmIsRunning;
void qwmMapWindow(XID window);
// -1 when refused.
int ConfigureManagedWindow(XID window, uint32_t mask, const uint32_t* values);
void qwmMoveFrame(WindowRecord* window);
void qwmRestackFrame(WindowRecord* window);
void qwmReparentHostWindow(WindowRecord* window, WindowRecord* newParent);
void qwmPaintBeforeExposure(WindowRecord* window);
// The X focus moved to a window (isWindow) or to None (window null).
void qwmSetFocus(WindowRecord* window, bool isWindow);
// Events addressed to the server's own client (newEvents 1); newEvents 0 with no events drains the queue.
struct WireEvent;
void qwmEvents(int count, WireEvent* events, int newEvents);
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

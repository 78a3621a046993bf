/*
 * Helpers for the server's native windows, which the desktop side reaches through HostWindow
 * records. A window is recognised by its module instance and class name, and its HostWindow
 * pointer is read from the window's own extra bytes. NextHostWindow builds on both tests to walk
 * the desktop in stacking order, and EnableOwnWindows uses that walk. Activation goes through one
 * pair of functions that picks the call by Windows version, so restacking and focus checks agree
 * on what active means.
 */
#include "window_utilities.h"

#include <cstring>

#include "heap.h"

HWND ControlWindow = nullptr;
HWND ControlPanelWindow = nullptr;
HINSTANCE ServerInstance = nullptr;
char RootClassName[32] = "Quillon";
char FrameClassName[32] = "QuillonSW";
char ControlClassName[10] = "QuillonCo";
char ServerTitle[32] = "Quillon Server";

namespace {
// 0 while the windows are enabled, below 0 by the number of disables still open. Two disables take
// it 0, -1, -2, and only the first acts; two enables take it back to -1 and 0, and only the second
// acts. Each enable must follow its own disable.
int enableNesting = 0;
}

HostWindow* HostWindowOf(HWND window) {
  if (!window || !IsWindow(window)) return nullptr;
  // Slot 0 of the window's extra bytes holds the pointer, so this is meant for classes that
  // reserve that space; a slot never set reads as null.
  return reinterpret_cast<HostWindow*>(GetWindowLongPtrA(window, 0));
}

bool IsServerWindow(HWND window) {
  if (!window || !IsWindow(window)) return false;
  if (reinterpret_cast<HINSTANCE>(GetWindowLongPtrA(window, GWLP_HINSTANCE)) != ServerInstance) return false;
  // A longer class name is cut to 64 characters, which still cannot equal a name from the 32-byte
  // arrays.
  char name[65];
  if (GetClassNameA(window, name, sizeof name) == 0) return false;
  return std::strcmp(name, RootClassName) == 0 || std::strcmp(name, FrameClassName) == 0;
}

// Null and kHostWindowBottom both start at the top of the stacking order; otherwise the walk goes
// on just below the given window, which must still exist.
HostWindow* NextHostWindow(HostWindow* after) {
  HWND window = after && after != kHostWindowBottom ? GetWindow(after->window, GW_HWNDNEXT)
                                                    : GetTopWindow(nullptr);
  for (; window; window = GetWindow(window, GW_HWNDNEXT)) {
    if (window == RootWindow || !IsServerWindow(window)) continue;
    // A server window with no HostWindow stored yet is passed over rather than ending the walk.
    if (HostWindow* host = HostWindowOf(window)) return host;
  }
  return nullptr;
}

// On the NT family the high bit of GetVersion is clear, so this is false there.
bool IsWindows3x() { return (GetVersion() & 0x80000000u) != 0; }

bool IsBeforeWindows310() {
  DWORD version = GetVersion();
  // The major version is in the low byte and the minor in the next: 0x0A03 is 3.10, which gives
  // false, and 0x0003 is 3.0, which gives true.
  unsigned major = version & 0xFF, minor = (version >> 8) & 0xFF;
  return major < 3 || (major == 3 && minor < 10);
}

namespace {
// The 16-bit configuration always takes the Windows 3.x calls.
bool UsesWindows3xActivation() { return IsWindows3x() || IsSixteenBitBuild(); }
}  // namespace

HWND GetActiveTopWindow() { return UsesWindows3xActivation() ? GetActiveWindow() : GetForegroundWindow(); }

HWND ActivateTopWindow(HWND window) {
  if (UsesWindows3xActivation()) return SetActiveWindow(window);
  // Read before the switch, so that both branches return the window that was active earlier, as
  // SetActiveWindow does.
  HWND previous = GetForegroundWindow();
  SetForegroundWindow(window);
  return previous;
}

bool IsActiveHostWindow(HostWindow* host) { return host && host->window == GetActiveTopWindow(); }

void RestackHostWindow(HostWindow* host, HostWindow* after, int x, int y, int width, int height, UINT flags) {
  HWND insertAfter = !after ? HWND_TOP : after == kHostWindowBottom ? HWND_BOTTOM : after->window;
  HWND before = GetWindow(host->window, GW_HWNDPREV);
  // Sampled before SetWindowPos, which can itself change the activation.
  bool wasActive = host->window == GetActiveTopWindow();
  SetWindowPos(host->window, insertAfter, x, y, width, height, flags);
  // The same neighbour above means the stacking did not change, so the focus stays where it is.
  if (GetWindow(host->window, GW_HWNDPREV) == before) return;
  // An active window placed below another one gives activation and focus to the control window; a
  // move to the top (null after) keeps them.
  if (wasActive && after && ControlWindow) {
    ActivateTopWindow(ControlWindow);
    SetFocus(ControlWindow);
  }
}

void ShowHostWindow(HostWindow* host, int showCommand) {
  // SW_SHOWNOACTIVATE would bring a maximized window back to its normal size.
  if (showCommand == SW_SHOWNOACTIVATE && IsZoomed(host->window)) return;
  ShowWindow(host->window, showCommand);
  if (showCommand == SW_SHOWMINNOACTIVE) UpdateWindow(host->window);
}

void SetHostWindowTitle(HostWindow* host, const char* text) { SetWindowTextA(host->window, text ? text : ""); }

void ChangeHostSystemMenu(HostWindow* host, UINT command, const char* text, UINT newCommand, UINT flags) {
  // FALSE asks for this window's own copy of the system menu, so the changes do not reach other
  // windows.
  HMENU menu = GetSystemMenu(host->window, FALSE);
  if (!menu) return;
  // MF_DELETE and MF_APPEND only choose the operation here and are masked off before the call.
  // Deletion wins if both are set; with neither, the entry is changed in place.
  if (flags & MF_DELETE) {
    DeleteMenu(menu, command, flags & ~MF_DELETE);
  } else if (flags & MF_APPEND) {
    AppendMenuA(menu, flags & ~MF_APPEND, newCommand, text);
  } else {
    ModifyMenuA(menu, command, flags, newCommand, text);
  }
}

void EnableHostWindow(HostWindow* host, bool enable) { EnableWindow(host->window, enable); }

void EnableOwnWindows(bool enable) {
  if (enable) {
    if (++enableNesting != 0) return;
  } else {
    if (enableNesting-- != 0) return;
  }
  for (HostWindow* host = NextHostWindow(nullptr); host; host = NextHostWindow(host))
    EnableWindow(host->window, enable);
  if (ControlWindow) EnableWindow(ControlWindow, enable);
}

void ServerBell(UINT type) { MessageBeep(type); }

int ServerSystemMetrics(int index) { return GetSystemMetrics(index); }

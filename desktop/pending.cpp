// The smallest bodies that keep the server correct until what they stand for lands: the window manager as
// the engine calls it, and the desktop layer's calls named in pending_services.h.
#include "window_manager.h"
#include "pending_services.h"

#include <cstdlib>
#include <cstring>

#include "connection.h"
#include "desktop_settings.h"
#include "heap.h"
#include "ini.h"
#include "keyboard_input.h"
#include "keyboard_map.h"
#include "server_main.h"
#include "shell.h"

// ---- Control panel, fonts: later issues.

void OpenControlPanel(uint32_t) {}
void PrepareFontsForDialogs() {}
void SetResourceModule(HINSTANCE) {}

// ---- Program Starter menu and shell commands: Restart works; the rest has nothing to open yet.

LRESULT HandleShellCommand(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if ((wParam & 0xFFF0) == 0x1050) {
    RequestRestart();
    return 0;
  }
  return message == WM_SYSCOMMAND ? DefWindowProcA(window, message, wParam, lParam) : 0;
}

void AddSystemMenuItems(HWND) {}
void RemoveSystemMenuItems(HWND) {}
void BuildProgramStarterMenu() {}

// No clipboard bridge: nothing can be copied or pasted.
void UpdateEditMenu(HMENU menu) {
  EnableMenuItem(menu, 0x10E0, MF_BYCOMMAND | MF_GRAYED);
  EnableMenuItem(menu, 0x10F0, MF_BYCOMMAND | MF_GRAYED);
}

void FetchSelectionToClipboard(LPARAM) {}

// ---- Window manager: no managed frames exist yet; every geometry is accepted.

void WmDrainQueuedEvents() {}
void WmFrameIconified(HostWindow*, bool) {}
bool WmFrameResized(HostWindow*) { return true; }
bool WmFrameMoved(HostWindow*) { return true; }
void WmFrameScrolled(HostWindow*) {}
void WmCloseFrame(HostWindow*) {}
void WmInstallFrameColormap(HostWindow*) {}
bool FrameShowsIconWindow(HostWindow*) { return false; }

// ---- GDI back end: the screen saver.

int32_t ScreenSaverTimeMs() { return 0; }

// ---- Input devices: the test hook that replaces a device's event procedures.

void SetPendingDeviceEventProc(InputDevice* device, DeviceEventProc procedure) {
  device->processInput = device->realInputProc = procedure;
}

// ---- The window manager as the engine calls it.

void qwmInitialize() {}
void qwmShutdown() {}

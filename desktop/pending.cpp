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

// ---- GDI back end: no X windows to expose, no palettes, no splash picture.

void sysExposeFromPaint(HostWindow*, HRGN paintRegion) { DeleteObject(paintRegion); }
void sysTrackCoveredWindows(HostWindow*, int) {}
void sysPaletteFocus(HWND, HostWindow*) {}
void sysRealizeDefaultPalette() {}
void sysRealizeOwnerPalette(HWND) {}
void sysInitPalettes(HDC) {}
void sysFreePalettes() {}
void sysPaintSplash(HDC) {}
bool GdiOwnsSystemColours() { return false; }
void SetXScreenSize(int, int) {}
int32_t ScreenSaverTimeMs() { return 0; }

// ---- Input devices: a stand-in record with the on flag, the key-down bits and the modifier map, made
// ready at creation because the engine's StartInputDevices does not initialise devices yet.

struct InputDevice {
  DeviceControlProc control;
  bool on;
  DeviceEventProc events;
};

namespace {
InputDevice* coreKeyboard = nullptr;
InputDevice* corePointer = nullptr;
uint8_t keyDown[32];
uint8_t keyModifiers[256];
}  // namespace

InputDevice* CreateInputDevice(DeviceControlProc control, bool) {
  auto* device = static_cast<InputDevice*>(Xalloc(sizeof(InputDevice)));
  if (!device) return nullptr;
  *device = InputDevice{control, false, nullptr};
  if (control(device, kDeviceInit) == 0 && control(device, kDeviceOn) == 0) device->on = true;
  return device;
}

void SetCoreKeyboard(InputDevice* device) { coreKeyboard = device; }
void SetCorePointer(InputDevice* device) { corePointer = device; }
InputDevice* CoreKeyboardDevice() { return coreKeyboard; }
InputDevice* CorePointerDevice() { return corePointer; }
bool InputDeviceIsOn(InputDevice* device) { return device && device->on; }
void SetPendingDeviceEventProc(InputDevice* device, DeviceEventProc procedure) { device->events = procedure; }

void RunDeviceEventProc(InputDevice* device, WireEvent* events, int count) {
  for (int i = 0; device == coreKeyboard && i < count; ++i) {
    uint8_t code = events[i].bytes[1];
    if (events[i].bytes[0] == 2) keyDown[code >> 3] |= static_cast<uint8_t>(1u << (code & 7));
    if (events[i].bytes[0] == 3) keyDown[code >> 3] &= static_cast<uint8_t>(~(1u << (code & 7)));
  }
  if (device->events) device->events(events, device, count);
}

bool CoreKeyIsDown(uint8_t keycode) { return keyDown[keycode >> 3] & (1u << (keycode & 7)); }
uint8_t CoreKeyModifiers(uint8_t keycode) { return keyModifiers[keycode]; }

int KeyboardDeviceProc(InputDevice* device, int request) {
  if (request == kDeviceInit) {
    KeyboardMapSymbols symbols{};
    uint8_t* modifiers = nullptr;
    if (!LoadKeyboardMap(DesktopSettings.keyMap, &symbols, &modifiers) || !BuildLockKeyTable()) return -1;
    InitLockKeyState();
    std::memcpy(keyModifiers, modifiers, sizeof keyModifiers);
    std::memset(keyDown, 0, sizeof keyDown);
    FreeKeyboardMap(&symbols, &modifiers);
  } else if (request == kDeviceOn || request == kDeviceOff) {
    device->on = request == kDeviceOn;
  } else if (request == kDeviceClose) {
    FreeLockKeyTable();
  }
  return 0;
}

int PointerDeviceProc(InputDevice* device, int request) {
  if (request == kDeviceOn || request == kDeviceOff) device->on = request == kDeviceOn;
  return 0;
}

// ---- The window manager as the engine calls it.

void qwmInitialize() {}
void qwmShutdown() {}

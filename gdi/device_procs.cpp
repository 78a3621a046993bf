// The device procedures of the core keyboard and pointer, the bell, and the Windows mouse capture of
// pointer grabs. Only the desktop's input set-up reaches this file.
#include <windows.h>

#include "device_procs.h"
#include "desktop_settings.h"
#include "host_window.h"
#include "input_device.h"
#include "keyboard_input.h"
#include "keyboard_map.h"
#include "pointer_input.h"
#include "window_paint.h"
#include "window_utilities.h"

namespace {

void ServerBellProc(int, InputDevice*) { ServerBell(MB_OK); }
void IgnoreKeyboardControl(InputDevice*, KeyboardControl*) {}
void IgnorePointerControl(InputDevice*, PointerControl*) {}
int NoMotionHistory(InputDevice*, TimeCoord*, uint32_t, uint32_t, ScreenRecord*) { return 0; }

void* ShellSetCursor(void* cursor) { return SetServerCursor(static_cast<HCURSOR>(cursor)); }
void ShellDestroyCursor(void* cursor) { DestroyServerCursor(static_cast<HCURSOR>(cursor)); }
void ShellWarpPointer(int x, int y) { WarpServerPointer(RootHostWindow, x, y); }

// Falls back to RootHostWindow when the window is null, has no private record or has no host of
// its own, so both grab hooks below can pass on a null window without checking it.
HostWindow* HostOf(WindowRecord* window) {
  WindowGdiPrivate* priv = window ? sysWindowPrivate(window) : nullptr;
  return priv && priv->host ? priv->host : RootHostWindow;
}

// Runs from the init request of both device procedures. It only assigns fixed values, so the
// second run changes nothing and either device may be initialised first.
void InstallBackEndInputHooks() {
  InputHooks.grabHost = sysGrabHost;
  InputHooks.ungrabHost = sysUngrabHost;
  InputHooks.modifierAllowed = sysModifierAllowed;
  InputHooks.isForeignCapture = IsForeignCapture;
  CursorHooks = CursorShellHooks{ShellSetCursor, ShellDestroyCursor, ShellWarpPointer};
}

// True means the request was on or off and is fully handled, so the caller returns 0 at once.
// Other requests leave device->on untouched.
bool SwitchDevice(InputDevice* device, int request) {
  if (request != kDeviceOn && request != kDeviceOff) return false;
  device->on = request == kDeviceOn;
  return true;
}

}  // namespace

int sysModifierAllowed(uint8_t, InputDevice*) { return 1; }
void sysGrabHost(WindowRecord* window) { SetHostWindowCapture(HostOf(window), true); }
void sysUngrabHost(WindowRecord* window) { SetHostWindowCapture(HostOf(window), false); }

// Only a failed init returns -1; requests it does not know count as success.
int KeyboardDeviceProc(InputDevice* device, int request) {
  if (SwitchDevice(device, request)) return 0;
  if (request == kDeviceClose) {
    FreeLockKeyTable();
    return 0;
  }
  if (request != kDeviceInit) return 0;
  InstallBackEndInputHooks();
  KeyboardMapSymbols loaded{};
  uint8_t* modifiers = nullptr;
  if (!LoadKeyboardMap(DesktopSettings.keyMap, &loaded, &modifiers)) return -1;
  // The loaded map is already held here, so this failure path has to free it before leaving.
  if (!BuildLockKeyTable()) {
    FreeKeyboardMap(&loaded, &modifiers);
    return -1;
  }
  InitLockKeyState();
  KeySymbols symbols = {loaded.map, loaded.minKeycode, loaded.maxKeycode, loaded.width};
  bool made = InitKeyboardDevice(device, &symbols, modifiers, ServerBellProc, IgnoreKeyboardControl);
  // Freed whether or not the device was made. The symbols record still points into the loaded map,
  // so it must not be used past this line.
  FreeKeyboardMap(&loaded, &modifiers);
  return made ? 0 : -1;
}

int PointerDeviceProc(InputDevice* device, int request) {
  if (SwitchDevice(device, request)) return 0;
  if (request != kDeviceInit) return 0;
  InstallBackEndInputHooks();
  // Buttons count from 1, so entry 0 is a filler and three buttons need four entries; button 2,
  // for example, maps to 2.
  static const uint8_t kButtonMap[4] = {0, 1, 2, 3};
  return InitPointerDevice(device, kButtonMap, 3, NoMotionHistory, IgnorePointerControl, 0) ? 0 : -1;
}

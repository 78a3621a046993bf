// Windows key messages to X key events. Windows reports virtual keys with an extended bit; the map turns
// them into keycodes and says which keys are toggles, which follow Num Lock and which Alt combinations
// belong to Windows.
#include "keyboard_messages.h"

#include <cstring>

#include "connection.h"
#include "core_devices.h"
#include "desktop_settings.h"
#include "dispatch.h"
#include "keyboard_map.h"
#include "log.h"
#include "window_procedures.h"
#include "pointer_input.h"
#include "shell.h"

bool AltHeld = false;
uint32_t LastInputTime = 0;

namespace {

bool IsExtended(LPARAM lParam) { return (lParam >> 24) & 1; }
bool IsAutoRepeat(LPARAM lParam) { return (lParam >> 30) & 1; }
bool HasAltContext(LPARAM lParam) { return (lParam >> 29) & 1; }

// The two halves of AltGr reach the queue one after the other (each is a call of its own into the system,
// and a busy machine can run us between the two): a Control with no keyboard message behind it waits for
// one until this long after its own time. A Control pressed alone costs at most that once per press and
// release.
constexpr DWORD kAltGrPartnerMs = 60;

bool PeekNextKeyboardMessage(MSG* next, HWND window, DWORD controlTime) {
  for (;;) {
    if (PeekMessageA(next, window, WM_KEYFIRST, WM_KEYLAST, PM_NOREMOVE | PM_NOYIELD)) return true;
    DWORD waited = GetTickCount() - controlTime;
    if (waited >= kAltGrPartnerMs) return false;
    if (MsgWaitForMultipleObjectsEx(0, nullptr, kAltGrPartnerMs - waited, QS_KEY | QS_POSTMESSAGE, 0) == WAIT_TIMEOUT)
      return PeekMessageA(next, window, WM_KEYFIRST, WM_KEYLAST, PM_NOREMOVE | PM_NOYIELD) != FALSE;
  }
}

// Windows reports AltGr as Control followed at once by the extended Alt key. When that Alt message is next
// in the queue it is taken out, and the pair becomes the map's AltGr keycode.
bool TakeAltGrPartner(HWND window, UINT partner, UINT otherPartner, DWORD controlTime) {
  auto isPartner = [&](const MSG& m) {
    return (m.message == partner || m.message == otherPartner) && m.wParam == VK_MENU && IsExtended(m.lParam);
  };
  MSG next;
  if (PeekWithLookahead(&next, window, PM_NOREMOVE) && next.message >= WM_KEYFIRST && next.message <= WM_KEYLAST) {
    if (!isPartner(next)) return false;
    PeekWithLookahead(&next, window, PM_REMOVE);
    return true;
  }
  // Only keyboard messages count as next: one that Wine posts between the two halves must not split the pair.
  if (!PeekNextKeyboardMessage(&next, window, controlTime) || !isPartner(next)) return false;
  PeekMessageA(&next, window, WM_KEYFIRST, WM_KEYLAST, PM_REMOVE);
  return true;
}

uint8_t KeycodeOf(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  uint8_t keycode = KeycodeOfVirtualKey(static_cast<unsigned>(wParam), IsExtended(lParam));
  if (wParam != VK_CONTROL || !KeyboardMap.altGrKeycode) return keycode;
  // Read before any peek: a peek makes the message it finds the current one.
  DWORD controlTime = static_cast<DWORD>(GetMessageTime());
  bool taken = message == WM_KEYDOWN ? TakeAltGrPartner(window, WM_KEYDOWN, WM_SYSKEYDOWN, controlTime)
                                     : TakeAltGrPartner(window, WM_KEYUP, WM_SYSKEYUP, controlTime);
  return taken ? static_cast<uint8_t>(KeyboardMap.altGrKeycode) : keycode;
}

void ForceWindowsToggle(unsigned virtualKey, bool on) {
  BYTE state[256];
  if (!GetKeyboardState(state)) return;
  BYTE wanted = static_cast<BYTE>(on ? state[virtualKey] | 1 : state[virtualKey] & ~1);
  if (wanted == state[virtualKey]) return;
  state[virtualKey] = wanted;
  SetKeyboardState(state);
}

void PutLe16(uint8_t* p, int value) {
  p[0] = static_cast<uint8_t>(value);
  p[1] = static_cast<uint8_t>(value >> 8);
}

void PutLe32(uint8_t* p, uint32_t value) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(value >> (8 * i));
}

bool HandleKeyDown(HWND window, WPARAM wParam, LPARAM lParam) {
  uint8_t keycode = KeycodeOf(window, WM_KEYDOWN, wParam, lParam);
  if (IsAutoRepeat(lParam) && CoreKeyModifiers(keycode)) return true;  // one press per held modifier
  uint8_t flags = KeycodeFlags(keycode);
  if (flags & kKeyToggle) {
    LetWindowsSeeKey(WM_KEYDOWN, window, wParam, lParam);
    InjectKey((GetKeyState(static_cast<int>(wParam)) & 1) ? WM_KEYDOWN : WM_KEYUP, keycode);
    return true;
  }
  if (flags & (kKeyToggleKeptOff | kKeyToggleKeptOn)) {
    ForceWindowsToggle(static_cast<unsigned>(wParam), (flags & kKeyToggleKeptOn) != 0);
    LetWindowsSeeKey(WM_KEYDOWN, window, wParam, lParam);
  }
  InjectKey(WM_KEYDOWN, TranslateNumLockKey(keycode));
  return true;
}

bool HandleKeyUp(HWND window, WPARAM wParam, LPARAM lParam) {
  uint8_t keycode = KeycodeOf(window, WM_KEYUP, wParam, lParam);
  if (KeycodeFlags(keycode) & kKeyToggle) {
    LetWindowsSeeKey(WM_KEYUP, window, wParam, lParam);
    return true;
  }
  InjectKey(WM_KEYUP, TranslateNumLockKey(keycode));
  return true;
}

bool HandleSysKey(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  uint8_t keycode = KeycodeOfVirtualKey(static_cast<unsigned>(wParam), IsExtended(lParam));
  bool down = message == WM_SYSKEYDOWN;
  if ((DesktopSettings.windowManagementOptions & kWmShortCutKeys) && HasAltContext(lParam) &&
      (KeycodeFlags(keycode) & kKeyShortcutToWindows)) {
    if (!down && KeyboardMap.altKeycode) InjectKey(WM_KEYUP, static_cast<uint8_t>(KeyboardMap.altKeycode));
    LetWindowsSeeKey(message, window, wParam, lParam);
    return false;  // Alt+Tab and the like belong to Windows
  }
  keycode = KeycodeOf(window, down ? WM_KEYDOWN : WM_KEYUP, wParam, lParam);
  // Alt held down repeats as WM_SYSKEYDOWN: like any modifier it is pressed once.
  if (down && IsAutoRepeat(lParam) && CoreKeyModifiers(keycode)) return true;
  InjectKey(down ? WM_KEYDOWN : WM_KEYUP, keycode);
  return true;  // not to DefWindowProc: Alt and F10 must not open the Windows menu
}

}  // namespace

uint8_t TranslateNumLockKey(uint8_t keycode) {
  if (DesktopSettings.localNumLockMode == 0 && (KeycodeFlags(keycode) & kKeyNumLockDependent))
    return AlternateKeycode(keycode);
  return keycode;
}

void LetWindowsSeeKey(UINT message, HWND window, WPARAM wParam, LPARAM lParam) {
  MSG msg{};
  msg.hwnd = window;
  msg.message = message;
  msg.wParam = wParam;
  msg.lParam = lParam;
  msg.time = static_cast<DWORD>(GetMessageTime());
  DWORD pos = GetMessagePos();
  msg.pt.x = static_cast<short>(LOWORD(pos));
  msg.pt.y = static_cast<short>(HIWORD(pos));
  TranslateMessage(&msg);
}

void ReleaseStaleAlt() {
  if (!AltHeld || (GetKeyState(VK_MENU) & 0x8000)) return;
  AltHeld = false;
  if (KeyboardMap.altKeycode) InjectKeyEvent(static_cast<uint8_t>(KeyboardMap.altKeycode), WM_KEYUP);
}

void InjectKey(unsigned message, uint8_t keycode) {
  if (keycode == 0 || !ServerRunning || !KeyboardMap.altKeycode) return;
  if (keycode == KeyboardMap.altKeycode) {
    AltHeld = message == WM_KEYDOWN;
  } else {
    ReleaseStaleAlt();
  }
  InjectKeyEvent(keycode, message);
}

void InjectKeyEvent(uint8_t keycode, unsigned message) {
  if (message != WM_KEYDOWN && message != WM_KEYUP) return;
  InputDevice* keyboard = CoreKeyboardDevice();
  if (!keyboard || !InputDeviceIsOn(keyboard)) return;
  WireEvent event;
  std::memset(&event, 0, sizeof event);
  event.bytes[0] = message == WM_KEYDOWN ? 2 : 3;  // KeyPress, KeyRelease
  event.bytes[1] = keycode;
  LastInputTime = MillisecondClock();
  PutLe32(event.bytes + 4, LastInputTime);
  PutLe16(event.bytes + 20, LastPointerPosition.x);
  PutLe16(event.bytes + 22, LastPointerPosition.y);
  RunDeviceEventProc(keyboard, &event, 1);
}

bool HandleKeyMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_KEYDOWN && wParam == VK_ESCAPE) DropServerCapture();
  if (!ServerRunning) return false;
  if (DesktopSettings.localNumLockMode == 1 && wParam == VK_NUMLOCK &&
      (message == WM_KEYDOWN || message == WM_KEYUP)) {
    LetWindowsSeeKey(message, window, wParam, lParam);
    return true;
  }
  switch (message) {
    case WM_KEYDOWN:
      return HandleKeyDown(window, wParam, lParam);
    case WM_KEYUP:
      return HandleKeyUp(window, wParam, lParam);
    case WM_SYSKEYDOWN:
    case WM_SYSKEYUP:
      return HandleSysKey(window, message, wParam, lParam);
    default:
      return false;
  }
}

namespace {
volatile uint32_t noInputWord = 0;
}

void InitInput(int, char**) {
  InputDevice* pointer = CreateInputDevice(PointerDeviceProc, true);
  InputDevice* keyboard = CreateInputDevice(KeyboardDeviceProc, true);
  if (!pointer || !keyboard) FatalServerError("failed to create input devices in InitInput");
  SetCorePointer(pointer);
  SetCoreKeyboard(keyboard);
  SetInputCheckWords(&noInputWord, &WindowsInputPending);
}

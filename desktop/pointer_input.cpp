/*
 * Turns Windows mouse messages into X pointer events and looks after the capture, the cursor and
 * pointer warps. HandleMouseMessage routes a message, MouseToX converts its client position to X
 * screen coordinates, and InjectPointerEvent builds the event for the core pointer. A lone left or
 * right press is first held back, so that the other button, arriving in time, can turn the two
 * into a middle button. The held press goes out when the message pump finds it due or when a
 * release arrives.
 */
#include "pointer_input.h"

#include <cstring>

#include "core_devices.h"
#include "desktop_settings.h"
#include "host_window_ops.h"
#include "keyboard_input.h"
#include "log.h"
#include "server_main.h"
#include "shell.h"
#include "window_utilities.h"

uint32_t CaptureReasons = 0;
// The buttons of a running chord that are still down, 1 for left and 2 for right. These equal
// MK_LBUTTON and MK_RBUTTON, so a key state can be masked straight into it.
uint16_t ChordState = 0;
// Bit n stands for X button n as last reported: buttons 1 and 3 down give 2 + 8 = 10.
uint32_t ButtonsDown = 0;
PointerPosition LastPointerPosition = {0, 0};
HCURSOR CurrentXCursor = nullptr;

namespace {

struct HeldPress {
  bool held;
  HWND window;
  UINT message;
  WPARAM keyState;
  LPARAM lParam;
  DWORD tick;
} heldPress;

constexpr WPARAM kLeftRight = MK_LBUTTON | MK_RBUTTON;

void PutLe16(uint8_t* p, int value) {
  p[0] = static_cast<uint8_t>(value);
  p[1] = static_cast<uint8_t>(value >> 8);
}

void SendHeldPress() {
  if (!heldPress.held) return;
  heldPress.held = false;
  MouseToX(heldPress.window, heldPress.message, heldPress.lParam);
}

void HoldPress(HWND window, UINT message, WPARAM keyState, LPARAM lParam) {
  heldPress = HeldPress{true, window, message, keyState, lParam, GetTickCount()};
}

// Left alone arrives with key state 1 and is held. If right follows with key state 3 during the
// hold, the held press is dropped, ChordState becomes 3 and one middle press goes out. If the
// first press has already been sent, the second goes out as itself.
void HandleLeftOrRightDown(HWND window, UINT message, WPARAM keyState, LPARAM lParam) {
  CaptureMouse(window, false);
  if (ChordState == 0) {
    bool bothDown = (keyState & kLeftRight) == kLeftRight;
    if (!bothDown) {
      HoldPress(window, message, keyState, lParam);
      return;
    }
    if (heldPress.held) {
      heldPress.held = false;
      ChordState = 3;
      MouseToX(window, WM_MBUTTONDOWN, lParam);
      return;
    }
  }
  MouseToX(window, message, lParam);
}

// After a chord, releasing left with right still down cuts ChordState from 3 to 2 and sends
// nothing; releasing right then makes it 0 and sends the middle release.
void HandleLeftOrRightUp(HWND window, UINT message, WPARAM keyState, LPARAM lParam) {
  ReleaseMouse(false, keyState);
  uint16_t bit = message == WM_LBUTTONUP ? 1 : 2;
  if (ChordState & bit) {
    ChordState &= static_cast<uint16_t>(keyState & kLeftRight);
    if (ChordState == 0) MouseToX(window, WM_MBUTTONUP, lParam);
    return;
  }
  // A quick click ends before its press is due. The press must go first, else InjectPointerEvent
  // drops the release as unmatched and the late press leaves the button down.
  SendHeldPress();
  MouseToX(window, message, lParam);
}

int ButtonOf(UINT message, bool* press) {
  switch (message) {
    case WM_LBUTTONDOWN: *press = true; return 1;
    case WM_LBUTTONUP: *press = false; return 1;
    case WM_MBUTTONDOWN: *press = true; return 2;
    case WM_MBUTTONUP: *press = false; return 2;
    case WM_RBUTTONDOWN: *press = true; return 3;
    case WM_RBUTTONUP: *press = false; return 3;
    default: return 0;
  }
}

bool WindowIsOurs(HWND window) {
  return window && reinterpret_cast<HINSTANCE>(GetWindowLongPtrA(window, GWLP_HINSTANCE)) == ServerInstance;
}

}  // namespace

// The capture is taken only with the focus in a server window and no capture already held. Once a
// reason is recorded, a further one is just added and the capture stays with the first window.
void CaptureMouse(HWND window, bool grab) {
  uint32_t reason = grab ? kCaptureForGrab : kCaptureForButton;
  if (CaptureReasons) {
    CaptureReasons |= reason;
    return;
  }
  if (!IsServerWindow(GetFocus())) return;
  if (!MultipleWindowMode && RootWindow && IsIconic(RootWindow)) return;
  if (GetCapture()) return;
  SetCapture(window);
  CaptureReasons |= reason;
}

void ReleaseMouse(bool grab, WPARAM keyState) {
  if (!CaptureReasons) return;
  if (grab) {
    CaptureReasons &= ~kCaptureForGrab;
  } else if (!(keyState & (MK_LBUTTON | MK_RBUTTON | MK_MBUTTON))) {
    // The button reason lasts until the key state shows all three buttons up, so releasing one of
    // two keeps the capture.
    CaptureReasons &= ~kCaptureForButton;
  }
  if (!CaptureReasons) ReleaseCapture();
}

void DropServerCapture() {
  if (!CaptureReasons) return;
  ReleaseCapture();
  CaptureReasons = 0;
}

void MouseToX(HWND window, UINT message, LPARAM lParam) {
  if (!ServerRunning) return;
  ReleaseStaleAlt();
  HostWindow* host = HostWindowOf(window);
  // Read as signed, because a captured mouse can be left of or above the client area: 0xFFFF is
  // -1. In an unscrolled frame with its origin at 100,50, client 10,20 becomes 110,70.
  int x = static_cast<short>(LOWORD(lParam));
  int y = static_cast<short>(HIWORD(lParam));
  if (host) {
    x += host->scrollX;
    y += host->scrollY;
    // Frames (and the desktop-sized root) place their client area at its screen position; the root of
    // single-window mode shows the X screen from its own client origin.
    if (MultipleWindowMode || host != RootHostWindow) {
      x += host->originX;
      y += host->originY;
    }
  }
  InjectPointerEvent(message, x, y);
}

void InjectPointerEvent(UINT message, int x, int y) {
  InputDevice* pointer = CorePointerDevice();
  if (!pointer || !InputDeviceIsOn(pointer)) return;
  WireEvent event;
  std::memset(&event, 0, sizeof event);
  if (message == WM_MOUSEMOVE) {
    if (x == LastPointerPosition.x && y == LastPointerPosition.y) return;
    event.bytes[0] = 6;  // MotionNotify
  } else {
    bool press;
    int button = ButtonOf(message, &press);
    if (!button) return;
    uint32_t bit = 1u << button;
    if (press == ((ButtonsDown & bit) != 0)) return;  // never two presses or releases in a row
    ButtonsDown ^= bit;
    event.bytes[0] = press ? 4 : 5;  // ButtonPress, ButtonRelease
    event.bytes[1] = static_cast<uint8_t>(button);
  }
  LastInputTime = MillisecondClock();
  // Core event layout: time in bytes 4 to 7, root x at 20 and root y at 22, low byte first.
  for (int i = 0; i < 4; ++i) event.bytes[4 + i] = static_cast<uint8_t>(LastInputTime >> (8 * i));
  PutLe16(event.bytes + 20, x);
  PutLe16(event.bytes + 22, y);
  LastPointerPosition = {x, y};
  RunDeviceEventProc(pointer, &event, 1);
}

void NoteUserActivity() { LastInputTime = MillisecondClock(); }

bool HandleMouseMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_MOUSEMOVE:
      if (DesktopSettings.windowManagementOptions & kWmPanning) {
        POINT point{static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))};
        PanAtScreenEdge(window, point);
      }
      MouseToX(window, message, lParam);
      return true;
    case WM_LBUTTONDOWN:
    case WM_RBUTTONDOWN:
      if (wParam & (message == WM_LBUTTONDOWN ? MK_LBUTTON : MK_RBUTTON))
        HandleLeftOrRightDown(window, message, wParam, lParam);
      return true;
    case WM_LBUTTONUP:
    case WM_RBUTTONUP:
      HandleLeftOrRightUp(window, message, wParam, lParam);
      return true;
    case WM_MBUTTONDOWN:
      if (wParam & MK_MBUTTON) {
        CaptureMouse(window, false);
        MouseToX(window, message, lParam);
      }
      return true;
    case WM_MBUTTONUP:
      ReleaseMouse(false, wParam);
      MouseToX(window, message, lParam);
      return true;
    default:
      return false;  // double clicks are not passed on
  }
}

bool HeldPressIsDue() {
  // Unsigned subtraction stays right when the tick count wraps: held at 0xFFFFFFF0 and asked at
  // 0x10 gives 32 ms.
  return heldPress.held &&
         GetTickCount() - heldPress.tick >= static_cast<DWORD>(DesktopSettings.middleButtonSpeed);
}

void SendHeldPressIfDue() {
  if (HeldPressIsDue()) SendHeldPress();
}

void DropHeldPressOf(HWND window) {
  if (heldPress.held && heldPress.window == window) heldPress.held = false;
}

void SetHostWindowCapture(HostWindow* host, bool on) {
  if (on) {
    CaptureMouse(host ? host->window : RootWindow, true);
    if (CurrentXCursor) SetServerCursor(CurrentXCursor);
  } else {
    ReleaseMouse(true, 0);
  }
}

bool IsForeignCapture() {
  HWND capture = GetCapture();
  return capture && !WindowIsOurs(capture);
}

HCURSOR CreateServerCursor(int hotX, int hotY, int width, int height, const void* andPlane, const void* xorPlane) {
  if (width <= 0 || height <= 0) return nullptr;
  return CreateCursor(ServerInstance, hotX, hotY, width, height, andPlane, xorPlane);
}

void DestroyServerCursor(HCURSOR cursor) {
  if (!cursor) return;
  // A cursor in use is replaced by the arrow before it is destroyed, and CurrentXCursor must not
  // keep the dead handle.
  if (cursor == GetCursor() || cursor == CurrentXCursor) {
    SetCursor(LoadCursor(nullptr, IDC_ARROW));
    CurrentXCursor = nullptr;
  }
  DestroyCursor(cursor);
}

// The cursor is remembered even when it cannot be shown now, and SetHostWindowCapture applies it
// again when a grab starts. Null comes back when the capture window, or else the window under the
// pointer, is not ours.
HCURSOR SetServerCursor(HCURSOR cursor) {
  CurrentXCursor = cursor;
  if (!cursor) return nullptr;
  HWND target = GetCapture();
  if (!target) {
    POINT at;
    GetCursorPos(&at);
    target = WindowFromPoint(at);
  }
  if (!WindowIsOurs(target)) return nullptr;
  return SetCursor(cursor);
}

HCURSOR SetStandardCursor(const char* name) { return SetServerCursor(LoadCursorA(nullptr, name)); }

// Moves the pointer only if it is over a server window now. In single-window mode the scroll
// offset comes off first: X column 300 with scrollX 100 is client column 200.
void WarpServerPointer(HostWindow* host, int x, int y) {
  if (!MultipleWindowMode && RootWindow && IsIconic(RootWindow)) return;
  POINT at;
  GetCursorPos(&at);
  HWND capture = GetCapture();
  if (capture && !IsServerWindow(capture)) return;
  if (!IsServerWindow(WindowFromPoint(at))) return;
  POINT target{x, y};
  if (!MultipleWindowMode) {
    HostWindow* root = host ? host : RootHostWindow;
    target.x -= root ? root->scrollX : 0;
    target.y -= root ? root->scrollY : 0;
    ClientToScreen(RootWindow, &target);
  }
  SetCursorPos(target.x, target.y);
}

// The screen saver's device side: a black top-most window over the X screen while it is blanked, taken away
// again by the first input that reaches it or by an X client's reset.
#include <windows.h>

#include "device_procs.h"
#include "host_window.h"
#include "log.h"
#include "server_main.h"

uint32_t ScreenSaverLastActivity = 0;

namespace {

const char kBlankClassName[] = "QuillonScreenSaver";
HWND blankWindow = nullptr;
HWND activeBeforeBlank = nullptr;
POINT pointerWhenBlanked{};

void ShowScreenAgain() {
  if (!blankWindow) return;
  HWND window = blankWindow;
  blankWindow = nullptr;
  DestroyWindow(window);
  if (activeBeforeBlank && IsWindow(activeBeforeBlank)) SetForegroundWindow(activeBeforeBlank);
  activeBeforeBlank = nullptr;
}

// Windows sends a move when a window appears under the pointer: only a pointer that really moved counts.
bool PointerMovedSinceBlank() {
  POINT now{};
  GetCursorPos(&now);
  return now.x != pointerWhenBlanked.x || now.y != pointerWhenBlanked.y;
}

// Ends of presses bring the screen back, so that no key or button goes up in an X window that never saw it
// go down.
LRESULT CALLBACK BlankWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_MOUSEMOVE:
      if (!PointerMovedSinceBlank()) return 0;
      sysScreenSaverControl(nullptr, kScreenSaverReset);
      return 0;
    case WM_KEYUP:
    case WM_SYSKEYUP:
    case WM_LBUTTONUP:
    case WM_MBUTTONUP:
    case WM_RBUTTONUP:
    case WM_MOUSEWHEEL:
      sysScreenSaverControl(nullptr, kScreenSaverReset);
      return 0;
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN:
    case WM_LBUTTONDOWN:
    case WM_MBUTTONDOWN:
    case WM_RBUTTONDOWN:
      return 0;
    case WM_SETCURSOR:
      SetCursor(nullptr);
      return TRUE;
    default:
      return DefWindowProcA(window, message, wParam, lParam);
  }
}

bool RegisterBlankClass() {
  static bool registered = false;
  if (registered) return true;
  WNDCLASSA wc{};
  wc.lpfnWndProc = BlankWindowProc;
  wc.hInstance = GetModuleHandleA(nullptr);
  wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
  wc.lpszClassName = kBlankClassName;
  registered = RegisterClassA(&wc) != 0;
  return registered;
}

// Where the X screen shows on the Windows screen: the root window's client area, or the whole Windows
// screen when the root has no window of its own there.
RECT XScreenOnWindows() {
  RECT r{GetSystemMetrics(SM_XVIRTUALSCREEN), GetSystemMetrics(SM_YVIRTUALSCREEN), 0, 0};
  r.right = r.left + GetSystemMetrics(SM_CXVIRTUALSCREEN);
  r.bottom = r.top + GetSystemMetrics(SM_CYVIRTUALSCREEN);
  HWND root = RootHostWindow ? RootHostWindow->window : nullptr;
  if (!root || !IsWindowVisible(root)) return r;
  RECT client{};
  GetClientRect(root, &client);
  POINT origin{0, 0};
  ClientToScreen(root, &origin);
  return RECT{origin.x, origin.y, origin.x + client.right, origin.y + client.bottom};
}

void BlankScreen() {
  if (blankWindow || !RegisterBlankClass()) return;
  RECT r = XScreenOnWindows();
  activeBeforeBlank = GetForegroundWindow();
  GetCursorPos(&pointerWhenBlanked);
  blankWindow = CreateWindowExA(WS_EX_TOPMOST | WS_EX_TOOLWINDOW, kBlankClassName, "", WS_POPUP, r.left, r.top,
                                r.right - r.left, r.bottom - r.top, nullptr, nullptr, GetModuleHandleA(nullptr),
                                nullptr);
  if (!blankWindow) {
    WriteLog("Screen saver: no blank window (error %lu)\n", GetLastError());
    return;
  }
  ShowWindow(blankWindow, SW_SHOW);
  SetForegroundWindow(blankWindow);
}

}  // namespace

int32_t ScreenSaverTimeMs() { return SaverTimeout > 0x7FFFFFFFu ? 0x7FFFFFFF : static_cast<int32_t>(SaverTimeout); }

bool ScreenIsBlanked() { return blankWindow != nullptr; }

int sysScreenSaverControl(ScreenRecord*, int kind) {
  switch (kind) {
    case kScreenSaverOn:
      BlankScreen();
      return 1;
    case kScreenSaverOff:
      ShowScreenAgain();
      return 1;
    case kScreenSaverReset:
      ScreenSaverLastActivity = MillisecondClock();
      ShowScreenAgain();
      return 1;
    default:
      return 0;
  }
}

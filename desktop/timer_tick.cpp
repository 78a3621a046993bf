// The root window's 1-second tick, the wakeup hook after network activity, and the deferred calls of the
// desktop layer itself.
#include <windows.h>

#include <math.h>

#include <cstring>

#include "font_substitution_dialog.h"
#include "deferred_calls.h"
#include "device_procs.h"
#include "display_setup.h"
#include "resource_cache.h"
#include "desktop_settings.h"
#include "host_window_ops.h"
#include "keyboard_input.h"
#include "log.h"
#include "message_boxes.h"
#include "window_procedures.h"
#include "config_dialog.h"
#include "pending_services.h"
#include "pointer_input.h"
#include "server_main.h"
#include "shell.h"
#include "shell_hooks.h"
#include "shell_windows.h"
#include "palettes.h"
#include "window_paint.h"
#include "window_utilities.h"

namespace {

POINT lastSyntheticMotion{-1, -1};

void KeepRootAtBottom() {
  if (!MultipleWindowMode || !(DesktopSettings.windowManagementOptions & kWmRootVisible) || !RootWindow) return;
  if (GetWindow(RootWindow, GW_HWNDNEXT))
    SetWindowPos(RootWindow, HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
}

// Keeps the X pointer position current while the pointer moves over other applications' windows.
void SendSyntheticMotion() {
  if (!RootWindow || GetCapture()) return;
  POINT at;
  if (!GetCursorPos(&at)) return;
  if (at.x == lastSyntheticMotion.x && at.y == lastSyntheticMotion.y) return;
  if (IsServerWindow(WindowFromPoint(at))) return;
  POINT position = at;
  if (!MultipleWindowMode) ScreenToClient(RootWindow, &position);
  PostUserMessage(RootWindow, WM_MOUSEMOVE, 0xFFFF, MAKELPARAM(position.x, position.y));
  lastSyntheticMotion = at;
}

bool ModuleNameEndsWith(HWND window, const char* ending) {
  HINSTANCE module = reinterpret_cast<HINSTANCE>(GetWindowLongPtrA(window, GWLP_HINSTANCE));
  char name[MAX_PATH];
  DWORD length = GetModuleFileNameA(module, name, sizeof name);
  size_t endingLength = std::strlen(ending);
  return endingLength && length >= endingLength && lstrcmpiA(name + length - endingLength, ending) == 0;
}

bool AnyKeyPressed() {
  for (int vk = 1; vk < 256; ++vk)
    if (GetAsyncKeyState(vk) & 0x8000) return true;
  return false;
}

int ServerMathError(struct _exception*) { return 1; }  // domain and range errors give no messages

int ShowMessageBoxSlot(const char* text, unsigned style) { return ShowMessage(nullptr, text, style); }

void ScheduleSlot(uint32_t delayMs, int id, DeferredFunction function, void* argument) {
  ScheduleDeferredCall(static_cast<int32_t>(delayMs), static_cast<uint16_t>(id), function, argument);
}

void CancelSlot(int id) { CancelDeferredCalls(static_cast<uint16_t>(id)); }

OsPlatformOps desktopPlatform;

BOOL CALLBACK UpdateIfHostWindow(HWND window, LPARAM) {
  if (HostWindowOf(window)) UpdateWindow(window);
  return TRUE;
}

}  // namespace

void OnSecondTick() {
  RunTickDeferredCalls();
  KeepRootAtBottom();
  SendSyntheticMotion();
}

// Only a poll that found sockets ready is network activity: a failed poll (-1) restarting the countdown
// would keep the pump from ever waiting while the failure lasts.
void ServerWakeupHook(void*, void*, int activity) {
  if (activity > 0) {
    InputCountdown = 5;
    sysRealizeDefaultPalette();
  }
  RunWakeupDeferredCall();
}

namespace {

void NoteActivityOutsideTheServer() {
  if (GetCapture()) {
    NoteUserActivity();
    return;
  }
  HWND active = GetActiveTopWindow();
  if (active && IsServerWindow(active)) return;
  if ((active && ModuleNameEndsWith(active, DesktopSettings.oldAppName)) || AnyKeyPressed()) NoteUserActivity();
}

// The shortest of the times since input reached an X window, since a client reset the saver, and since
// Windows last saw input anywhere (a user busy in another program is not idle).
uint32_t IdleMs() {
  uint32_t now = MillisecondClock();
  uint32_t idle = now - LastInputTime;
  if (now - ScreenSaverLastActivity < idle) idle = now - ScreenSaverLastActivity;
  LASTINPUTINFO input{sizeof input, 0};
  if (GetLastInputInfo(&input) && GetTickCount() - input.dwTime < idle) idle = GetTickCount() - input.dwTime;
  return idle;
}

}  // namespace

void ScreenSaverPoll(void*) {
  int32_t saverMs = ScreenSaverTimeMs();
  ScheduleDeferredCall(saverMs > 0 ? (saverMs / 2 + 1 < 5000 ? saverMs / 2 + 1 : 5000) : 5000, 0, ScreenSaverPoll,
                       nullptr);
  if (saverMs <= 0) return;
  NoteActivityOutsideTheServer();
  if (!ScreenIsBlanked() && IdleMs() >= static_cast<uint32_t>(saverMs))
    sysScreenSaverControl(OutputInfo.screens[0], kScreenSaverOn);
}

void FastBackingStoreCallback(void* argument) {
  auto* host = static_cast<HostWindow*>(argument);
  if (GetCapture()) {
    ScheduleDeferredCall(DesktopSettings.fastBackingStoreDelay * 1000, 0, FastBackingStoreCallback, host);
    return;
  }
  sysTrackCoveredWindows(host, 0);
}

void InstallIconColormapCallback(void* argument) {
  auto* host = static_cast<HostWindow*>(argument);
  if (!MultipleWindowMode || host == RootHostWindow || !IsIconic(host->window) || !FrameShowsIconWindow(host)) return;
  qwmInstallColormap(host, true);
  sysPaletteFocus(host->window, host);
}

void InstallDesktopPlatform() {
  desktopPlatform = *OsPlatform;
  desktopPlatform.ShowMessageBox = ShowMessageBoxSlot;
  desktopPlatform.ScheduleDeferredCall = ScheduleSlot;
  desktopPlatform.CancelDeferredCalls = CancelSlot;
  desktopPlatform.PeriodicCacheTrim = PeriodicCacheTrim;
  desktopPlatform.EmergencyTeardown = [] {
    // The system colours a plain palette changed go back before anything else can fail.
    sysRestoreSystemColours();
    sysAbort();
    ShutdownConnections();
  };
  SetOsPlatform(&desktopPlatform);
  // Network activity must restart the pump's input countdown, or the pump sleeps in WaitMessage while
  // clients still hold buffered requests.
  ShellHooks.wakeup = [](int activity) { ServerWakeupHook(nullptr, nullptr, activity); };
  ShellHooks.isServerWindow = IsServerWindow;
  ShellHooks.stopServerPainting = [] { ServerRunning = false; };
  ShellHooks.abortShell = [] {
    if (ControlWindow) DestroyWindow(ControlWindow);
    if (RootWindow) DestroyWindow(RootWindow);
    ShutdownShell();
  };
  WindowPaintHooks.isActiveHostWindow = IsActiveHostWindow;
  WindowPaintHooks.revealDesktop = RevealDesktop;
  PaletteHooks.frameShowsIconWindow = FrameShowsIconWindow;
  PaletteHooks.updateHostWindows = [] {
    EnumThreadWindows(GetCurrentThreadId(), UpdateIfHostWindow, 0);
    if (RootWindow) UpdateWindow(RootWindow);
  };
  InstallDesktopSettingsReceivers();
  InstallBackEndSettingsReceivers();
  InstallPanelSettingsReceivers();
  InstallFontSubstitutionDialog();
  __setusermatherr(ServerMathError);
}

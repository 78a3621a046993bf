// The program entry of the 32-bit server: shell options, the application, the server's generations (or
// only the control panel), the end of the run and an optional restart.
#include <windows.h>

#include <cstdlib>

#include "deferred_calls.h"
#include "desktop_settings.h"
#include "desktop_texts.h"
#include "font_resource_install.h"
#include "host_window_ops.h"
#include "ini.h"
#include "message_boxes.h"
#include "window_procedures.h"
#include "config_dialog.h"
#include "pending_services.h"
#include "server_main.h"
#include "shell.h"
#include "shell_windows.h"
#include "window_utilities.h"

int WINAPI WinMain(HINSTANCE instance, HINSTANCE previous, LPSTR, int showCommand) {
  int argc = __argc;
  char** argv = __argv;
  InstallDesktopPlatform();
  ShellFlags = ParseShellOptions(argc, argv, &ShellStartPage);
  if (!InitApplication(instance, previous, showCommand, argc, argv)) {
    if (ControlWindow && ControlWindow != RootWindow) DestroyWindow(ControlWindow);
    if (RootWindow) DestroyWindow(RootWindow);
    return -1;
  }
  SetTimer(RootWindow, kRootTimerId, kRootTimerPeriod, nullptr);
  if (DesktopSettings.debugOptions != 0 && DesktopSettings.debugOptions != 32)
    WarningBox(GetActiveTopWindow(), TextById(kTextDiagnosticsNote));
  SetResourceModule(instance);
  if (ShellFlags & kShellConfig) {
    if (ShellStartPage) {
      RunConfigurationDialog((ShellStartPage - kStartPageBias) << 8);
    } else {
      OpenControlPanel(ShellFlags);
    }
  } else {
    ServerMain(argc, argv);
  }
  // The new instance starts before this one takes its windows down: under Wine a process can end on an X
  // error while its windows go, and the restart would end with it. "-restart" skips the instance check, and
  // the listeners are closed already.
  if (RestartRequested) StartRestartedInstance(argc, argv);
  HWND control = ControlWindow != RootWindow ? ControlWindow : nullptr;
  DestroyHostWindow(RootHostWindow);
  if (control) DestroyServerWindow(control);
  if (ControlPanelWindow) DestroyServerWindow(ControlPanelWindow);
  while (DispatchOneMessage() != 3) {
    if (!GetQueueStatus(QS_ALLINPUT)) WaitMessage();
  }
  ShutdownShell();
  return ExitCode;
}

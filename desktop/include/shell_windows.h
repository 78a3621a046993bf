// The Windows side of the application shell: start-up, the instance check, the window classes, the root
// and control windows, the registered messages and the end of the run.
#pragma once
#include <windows.h>

#include "ctl3d.h"

extern char HelpFileName[256];
extern HMENU ClientsPopupMenu;
extern HMENU EditPopupMenu;
extern bool Ctl3dRegistered;

bool InitApplication(HINSTANCE instance, HINSTANCE previous, int showCommand, int argc, char** argv);
struct RunningInstance {
  HWND root;
  UINT flags;
};
// The root window and shell flags of another running instance; root is null when there is none.
RunningInstance FindRunningInstance();
LRESULT CALLBACK ProbeWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
bool RegisterServerClasses(HINSTANCE instance, int argc, char** argv);
bool CreateRootWindows(int showCommand);
void CreateShellMenus();
void FreeShellMenus();
void ShutdownShell();
// Starts the program again after a restart request (Windows NT: the module with " -restart" and this
// run's X options).
void StartRestartedInstance(int argc, char** argv);

LRESULT HandleQuillonMessage(HWND window, WPARAM code, LPARAM lParam);
LRESULT HandleDesktopMessage(HWND window, WPARAM code, LPARAM lParam);

// The 1-second timer of the root window.
constexpr UINT_PTR kRootTimerId = 0;
constexpr UINT kRootTimerPeriod = 1000;

// The deferred calls of the desktop layer itself.
void ScreenSaverPoll(void* unused);
void FastBackingStoreCallback(void* host);
void InstallIconColormapCallback(void* host);

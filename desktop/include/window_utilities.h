// Small operations on the server's Windows windows, for the X layer and the window manager.
#pragma once
#include <windows.h>

#include "host_window.h"

// NextHostWindow's and RestackHostWindow's "after" value that means the bottom of the z-order.
#define kHostWindowBottom (reinterpret_cast<HostWindow*>(1))

// One of the server's own windows: the root or a frame of this instance (the control window is not).
bool IsServerWindow(HWND window);
HostWindow* NextHostWindow(HostWindow* after);
HWND GetActiveTopWindow();
HWND ActivateTopWindow(HWND window);
bool IsActiveHostWindow(HostWindow* host);
void RestackHostWindow(HostWindow* host, HostWindow* after, int x, int y, int width, int height, UINT flags);
void ShowHostWindow(HostWindow* host, int showCommand);
void SetHostWindowTitle(HostWindow* host, const char* text);
void ChangeHostSystemMenu(HostWindow* host, UINT command, const char* text, UINT newCommand, UINT flags);
void EnableHostWindow(HostWindow* host, bool enable);
// Nesting: two disables need two enables before the windows work again.
void EnableOwnWindows(bool enable);
void ServerBell(UINT type);
bool IsBeforeWindows310();
// Windows 3.x or Win32s (GetVersion's high bit), as opposed to Windows NT.
bool IsWindows3x();
int ServerSystemMetrics(int index);
// The host record of a server window (window data 0), or none.
HostWindow* HostWindowOf(HWND window);

extern HWND ControlWindow;
extern HWND ControlPanelWindow;
extern HINSTANCE ServerInstance;
extern char RootClassName[32];
extern char FrameClassName[32];
extern char ControlClassName[10];
extern char ServerTitle[32];

// What the back end asks of the desktop shell, a layer above it: the shell fills the table when it starts;
// until then every entry does nothing (no shell windows exist for it to act on).
#pragma once
#include <windows.h>

struct GdiShellHooks {
  bool (*isServerWindow)(HWND window);
  void (*stopServerPainting)();  // ServerRunning cleared at screen shutdown
  void (*wakeup)(int activity);  // the screen's wakeup hook: ServerWakeupHook
  void (*abortShell)();  // on a fatal error: root host window, control windows, ShutdownShell
};

extern GdiShellHooks ShellHooks;

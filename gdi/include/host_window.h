// The record of a Windows window that shows X content, as the GDI back end reads it. The desktop shell
// makes, lays out and scrolls these windows; the back end only reads their geometry and device context.
#pragma once
#include <windows.h>

#include <cstdint>

#include "window.h"

struct DcRecord;

enum : uint32_t { kHostHasScrollBars = 4, kHostMinimised = 0x20 };

struct HostWindow {
  uint32_t flags;
  int32_t horizontalStep, verticalStep;
  int32_t virtualHeight, virtualWidth;
  int32_t scrollX, scrollY;
  int32_t clientHeight, clientWidth;
  HWND window;
  HICON icon;
  DcRecord* dc;
  WindowRecord* xWindow;
  int32_t originX, originY;
  RECT pendingExposure;
};

// The root host window (null until the shell makes it) and its Windows window.
extern HostWindow* RootHostWindow;
extern HWND RootWindow;

// The window manager's DC record of the whole display, through which IncludeInferiors drawing on the root
// reaches over the frames (null while it does not run), and its count of frame moves in progress, during
// which backing store sees the X window move together with its saved contents.
extern DcRecord* WindowManagerDisplayDc;
extern int ManagedFrameMoveCount;

// Where root coordinates start in a host's client area, as GDI clip regions need it: frames (and the
// desktop-sized root of multiple-window mode) sit at their screen position, while the root of
// single-window mode shows the X screen from its own client origin whatever its screen position.
int HostClipOriginX(const HostWindow* host);
int HostClipOriginY(const HostWindow* host);

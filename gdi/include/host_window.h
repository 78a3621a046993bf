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
